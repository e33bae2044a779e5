// A bounded channel between one producing thread and one consuming thread. The producer waits
// while it is full and learns when the consumer has gone; the consumer waits for the next item,
// the producer's end, or a cancellation.
#pragma once

#include "platform/runtime/cancellation.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace orvendix::runtime {

template <class T>
class BoundedChannel : public std::enable_shared_from_this<BoundedChannel<T>> {
 public:
  explicit BoundedChannel(std::size_t capacity) : capacity_(capacity) {}

  // Waits while the channel is full; false (the item dropped) once the consumer has closed it.
  bool send(T item) {
    std::unique_lock lock(mutex_);
    not_full_.wait(lock, [&] { return items_.size() < capacity_ || receiver_closed_; });
    if (receiver_closed_) return false;
    items_.push_back(std::move(item));
    not_empty_.notify_one();
    return true;
  }
  // The producer is done: the consumer gets the queued items, then the end.
  void close_sender() {
    std::lock_guard lock(mutex_);
    sender_closed_ = true;
    not_empty_.notify_all();
  }
  // The consumer is done: a waiting or later send returns false.
  void close_receiver() {
    std::lock_guard lock(mutex_);
    receiver_closed_ = true;
    items_.clear();
    not_full_.notify_all();
  }

  // The next item; none at the end of the channel or when `token` is cancelled (ask the token).
  std::optional<T> receive(const CancellationToken& token) {
    if (!watching_) {
      watching_ = true;
      token.on_cancel([weak = this->weak_from_this()] {
        if (auto self = weak.lock()) {
          std::lock_guard lock(self->mutex_);
          self->cancelled_ = true;
          self->not_empty_.notify_all();
        }
      });
    }
    std::unique_lock lock(mutex_);
    not_empty_.wait(lock, [&] { return !items_.empty() || sender_closed_ || cancelled_; });
    if (cancelled_ || items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    not_full_.notify_one();
    return item;
  }

 private:
  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable not_full_, not_empty_;
  std::deque<T> items_;
  bool sender_closed_ = false, receiver_closed_ = false, cancelled_ = false;
  bool watching_ = false;  // consumer side only
};

}  // namespace orvendix::runtime
