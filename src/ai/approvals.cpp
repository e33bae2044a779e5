/*
 * Keeps callbacks that wait for a yes or no, and hands each to whoever settles it first. An entry
 * leaves the map under the mutex before its callback is called, so a second settlement finds
 * nothing, and the callback may use this object again without a deadlock.
 */
#include "ai/approvals.h"

#include "commands/connection/server_info.h"

#include <algorithm>

namespace orvendix::ai {

std::string Approvals::add(std::optional<std::string> chat_id, Answer answer, std::optional<Shown> shown) {
  std::string id = commands::connection::new_uuid();
  std::lock_guard lock(mutex_);
  // The counter goes up before it is stored, so the first entry gets order 1 and later ones sort
  // after it.
  entries_.emplace(id, Entry{std::move(chat_id), std::move(answer), std::move(shown), ++added_});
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
      // An entry without a chat id compares unequal to any string, so waits of no chat stay.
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

boost::json::array Approvals::unowned() const {
  struct Waiting {
    std::uint64_t order;
    std::string id;
    Shown shown;
  };
  std::vector<Waiting> waiting;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, e] : entries_)
      if (!e.chat_id && e.shown) waiting.push_back({e.order, id, *e.shown});
  }
  // The unordered map yields entries in no useful order; the counter stored by add() restores
  // their age.
  std::sort(waiting.begin(), waiting.end(), [](const Waiting& a, const Waiting& b) { return a.order < b.order; });
  boost::json::array out;
  for (const auto& w : waiting) out.push_back(approval_request(w.id, w.shown.item, w.shown.details));
  return out;
}

}  // namespace orvendix::ai
