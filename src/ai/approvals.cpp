#include "ai/approvals.h"

#include "commands/connection/server_info.h"

namespace orvendix::ai {

std::string Approvals::add(std::optional<std::string> chat_id, Answer answer) {
  std::string id = commands::connection::new_uuid();
  std::lock_guard lock(mutex_);
  entries_.emplace(id, Entry{std::move(chat_id), std::move(answer)});
  return id;
}

bool Approvals::settle(const std::string& request_id, bool approved) {
  Answer answer;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(request_id);
    if (it == entries_.end()) return false;
    answer = std::move(it->second.answer);
    entries_.erase(it);
  }
  if (answer) answer(approved);
  return true;
}

std::size_t Approvals::deny_chat(const std::string& chat_id) {
  std::vector<Answer> answers;
  {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->second.chat_id == chat_id) {
        answers.push_back(std::move(it->second.answer));
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& a : answers)
    if (a) a(false);
  return answers.size();
}

std::size_t Approvals::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace orvendix::ai
