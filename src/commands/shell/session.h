// Shell sessions: `mongosh` in a pseudo-terminal, joined to a terminal tab through a message
// channel. Each session has three threads of its own (docs/threads.md): a reader that turns the
// terminal's output into "output" events and types the stored password at the shell's prompt, a
// writer that writes typed input, and a waiter that collects the child's exit code. The last
// event of every session is "closed" with that code. A stored password the prompt cannot take is
// not typed: a "notice" event carries the error "shell.passwordNotTyped" once the prompt shows.
#pragma once

#include "commands/shell/launch_plan.h"
#include "error.h"
#include "platform/desktop/app.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orvendix::shell {

class ShellSession;

// Terminal sizes are kept within 1..1000.
std::uint16_t clamp_size(std::uint32_t n);

// Every open session by id. The map's lock is held only for map operations and the quick steps
// done under it (queueing input, a resize, signalling a child); it is taken before any
// session's own locks.
class ShellState : public std::enable_shared_from_this<ShellState> {
 public:
  ShellState();
  ~ShellState();

  // Starts `program` with the plan's connection string and "--quiet" in a terminal of cols x
  // rows and returns the new session's id; events go to `channel`, which is closed after
  // "closed". Blocks (starts a process and threads): call it on the blocking pool. The session
  // is in the map before its threads start. "shell.pty", "shell.spawn" {path} or "io".
  Result<std::string> open(const std::filesystem::path& program, LaunchPlan plan, std::uint32_t cols,
                           std::uint32_t rows, std::shared_ptr<desktop::ChannelSender> channel);
  // Queues input; an Enter (CR) or a line feed in it disarms the password. Never blocks. `data`
  // is wiped.
  void write(std::string_view id, std::string& data);
  void resize(std::string_view id, std::uint32_t cols, std::uint32_t rows);
  // Ends the session: the child gets SIGHUP, and SIGKILL 3 s later if it is still there.
  void close(std::string_view id);
  // Ends every session (the program is closing).
  void close_all();
  bool contains(std::string_view id) const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::unique_ptr<ShellSession>, Hash, std::equal_to<>> sessions_;
};

}  // namespace orvendix::shell
