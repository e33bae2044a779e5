// AiState: the one shared state of the AI features, registered as managed state at start-up and
// fetched by every AI command, the tool flow, the MCP server and the assistant. It owns the
// settings and their file, the approvals waiting for the user, the running assistant replies,
// the last view the page published and the MCP server's state. Each member has its own lock,
// held only for a copy, an insert, a lookup or a removal: never across a wait, a network call or
// a file write. Thread-safe; lives until the process ends.
#pragma once

#include "ai/approvals.h"
#include "ai/settings.h"
#include "error.h"
#include "platform/runtime/cancellation.h"

#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace orvendix::http {
class LoopbackServer;
}

namespace orvendix::ai {

class ChatHost;

// One running assistant reply: its stop notification and, once the reply has started, its chat
// host, through which a chat opened again shows the reply as it is now.
struct RunningReply {
  runtime::CancellationToken stop;
  std::weak_ptr<ChatHost> host;
};

namespace mcp {
// The MCP server's state (ai/mcp/server.h works on it). While `server` is set the server counts
// as running; `error` is the AppError object of the last failed start or serve; `generation` is
// bumped by every apply, so a serve failure of a replaced server is dropped.
struct ServerState {
  std::shared_ptr<http::LoopbackServer> server;
  std::optional<boost::json::value> error;
  std::uint64_t generation = 0;
};
}  // namespace mcp

class AiState {
 public:
  // Reads "ai-settings.json" of `data_dir` (defaults, with a new token, when it is missing or
  // unreadable by the strict rules) and writes it back in canonical form, ignoring a failure of
  // that write. The data folder is created when missing and made the user's alone (0700).
  // Never fails.
  static std::shared_ptr<AiState> open(const std::filesystem::path& data_dir);

  const std::filesystem::path& settings_path() const { return settings_path_; }
  // Where the chat files live ("copilot-chats" of the data folder); not created here.
  const std::filesystem::path& chats_dir() const { return chats_dir_; }

  // A copy of the current settings.
  Settings settings() const;
  // Applies `edit` to a copy of the settings, writes the result to the file (atomically, 0600,
  // flushed to disk) and only then makes it current: after a failed write ("other" with the
  // system's text) the settings in memory are as they were. Edits are serialised; readers are
  // never held up by the file write.
  Status change_settings(const std::function<void(Settings&)>& edit);
  // Writes the current settings to the file.
  Status save_settings();

  // A copy of the last view the page published; null before the first.
  boost::json::value view() const;
  void set_view(boost::json::value view);

  // The approvals waiting for the user (ai/flow.h adds them; ai_approve and ai_stop settle them;
  // ai_approvals lists the MCP endpoint's).
  Approvals& approvals() { return approvals_; }
  // How long a tool call waits for the user before it counts as denied (600 s; tests shorten it).
  std::chrono::milliseconds approval_timeout() const { return approval_timeout_.load(); }
  void set_approval_timeout(std::chrono::milliseconds t) { approval_timeout_.store(t); }

  // The running assistant replies by chat id. The assistant adds and removes entries; ai_stop
  // cancels one; ai_chat and ai_chats read them.
  std::mutex runs_mutex;
  std::unordered_map<std::string, RunningReply> runs;

  // The MCP server's state, under its mutex (ai/mcp/server.h); applying new settings is one step
  // at a time (`mcp_apply_mutex`, held across the stop and the bind, never by a reader).
  std::mutex mcp_mutex;
  mcp::ServerState mcp;
  std::mutex mcp_apply_mutex;

  explicit AiState(std::filesystem::path data_dir, Settings settings);

 private:
  std::filesystem::path settings_path_;
  std::filesystem::path chats_dir_;
  mutable std::mutex settings_mutex_;
  Settings settings_;
  std::mutex write_mutex_;  // serialises change_settings (held across the file write)
  mutable std::mutex view_mutex_;
  boost::json::value view_;
  Approvals approvals_;
  std::atomic<std::chrono::milliseconds> approval_timeout_{std::chrono::seconds(600)};
};

}  // namespace orvendix::ai
