// The approvals waiting for the user: request id -> (chat id or none, what the window is shown
// of the wait, the answer). Every entry is answered exactly once, by whichever comes first: the
// user (ai_approve), the stop of its chat's run, the time-out, or its caller going away. The
// answer runs outside the map's lock, on the thread that settled it. Thread-safe.
#pragma once

#include "ai/wire.h"

#include <boost/json/array.hpp>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvendix::ai {

class Approvals {
 public:
  using Answer = std::function<void(bool approved)>;
  // What an approval card shows: the item waiting and the details of the call.
  struct Shown {
    ToolItem item;
    ApprovalDetails details;
  };

  // Registers a wait under a fresh request id (UUID v4) and returns the id.
  std::string add(std::optional<std::string> chat_id, Answer answer, std::optional<Shown> shown = std::nullopt);
  // Answers and removes the entry; false when there is none (never issued, or already settled).
  bool settle(const std::string& request_id, bool approved);
  // Answers false to every entry of the chat; how many there were.
  std::size_t deny_chat(const std::string& chat_id);
  std::size_t size() const;
  // The waits of no chat (the MCP endpoint's) that were added with what they show, oldest
  // first, each as its "agent-approval" payload: a page that starts listening after they were
  // announced shows their cards from this. A wait settled before the call is not in it.
  boost::json::array unowned() const;

 private:
  struct Entry {
    std::optional<std::string> chat_id;
    Answer answer;
    std::optional<Shown> shown;
    std::uint64_t order = 0;
  };
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::uint64_t added_ = 0;  // under mutex_
};

}  // namespace orvendix::ai
