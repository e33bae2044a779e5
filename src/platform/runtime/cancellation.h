// A cancellation token: copies share one flag; cancelling sets it once and wakes every waiter.
// Dropping a copy never cancels.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace orvendix::runtime {

class CancellationToken {
 public:
  CancellationToken() : s_(std::make_shared<Shared>()) {}

  void cancel() const {
    std::vector<std::function<void()>> callbacks;
    {
      std::lock_guard lock(s_->mutex);
      if (s_->cancelled) return;
      s_->cancelled = true;
      callbacks.swap(s_->callbacks);
    }
    s_->cv.notify_all();
    for (auto& f : callbacks) f();
  }

  bool is_cancelled() const {
    std::lock_guard lock(s_->mutex);
    return s_->cancelled;
  }

  // Waits until cancelled or until the time-out passes; true when cancelled.
  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> timeout) const {
    std::unique_lock lock(s_->mutex);
    return s_->cv.wait_for(lock, timeout, [&] { return s_->cancelled; });
  }

  // Runs f once on cancellation (at once when already cancelled), on the cancelling thread.
  void on_cancel(std::function<void()> f) const {
    {
      std::lock_guard lock(s_->mutex);
      if (!s_->cancelled) {
        s_->callbacks.push_back(std::move(f));
        return;
      }
    }
    f();
  }

  bool same_as(const CancellationToken& other) const { return s_ == other.s_; }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    bool cancelled = false;
    std::vector<std::function<void()>> callbacks;
  };
  std::shared_ptr<Shared> s_;
};

}  // namespace orvendix::runtime
