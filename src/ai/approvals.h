// The approvals waiting for the user: request id -> (chat id or none, the item waiting, the
// answer). Every entry is answered exactly once, by whichever comes first: the user
// (ai_approve), the stop of its chat's run, the time-out, or its caller going away. The answer
// runs outside the map's lock, on the thread that settled it. Thread-safe.
#pragma once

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

  // Registers a wait under a fresh request id (UUID v4) and returns the id.
  std::string add(std::optional<std::string> chat_id, Answer answer);
  // Answers and removes the entry; false when there is none (never issued, or already settled).
  bool settle(const std::string& request_id, bool approved);
  // Answers false to every entry of the chat; how many there were.
  std::size_t deny_chat(const std::string& chat_id);
  std::size_t size() const;

 private:
  struct Entry {
    std::optional<std::string> chat_id;
    Answer answer;
  };
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace orvendix::ai
