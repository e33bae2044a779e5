// A bounded list, oldest first: appending to a full ring first drops its oldest entry, so it
// never holds more than its bound. Not synchronised.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace orvendix::commands::metrics {

template <class T>
class Ring {
 public:
  // `reserve` allocates the whole bound up front (rings appended to on every tick).
  explicit Ring(std::size_t bound, bool reserve = false) : bound_(bound) {
    if (reserve) items_.reserve(bound);
  }

  void push(T item) {
    if (bound_ == 0) return;
    if (items_.size() < bound_) {
      items_.push_back(std::move(item));
      return;
    }
    items_[head_] = std::move(item);
    head_ = (head_ + 1) % bound_;
  }

  std::size_t size() const { return items_.size(); }
  std::size_t bound() const { return bound_; }
  void clear() {
    items_.clear();
    head_ = 0;
  }

  // Calls f on each entry, oldest first.
  template <class F>
  void for_each(F&& f) const {
    for (std::size_t i = 0; i < items_.size(); ++i) f(items_[(head_ + i) % items_.size()]);
  }
  template <class P>
  bool any_of(P&& p) const {
    for (const auto& item : items_)
      if (p(item)) return true;
    return false;
  }
  std::vector<T> to_vector() const {
    std::vector<T> out;
    out.reserve(items_.size());
    for_each([&](const T& item) { out.push_back(item); });
    return out;
  }

 private:
  std::size_t bound_;
  std::vector<T> items_;
  std::size_t head_ = 0;  // index of the oldest entry once the ring is full
};

}  // namespace orvendix::commands::metrics
