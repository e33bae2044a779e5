// Runs fn(0) .. fn(n-1) with at most `width` of them at a time, the calling thread taking part;
// the helpers run on the caller's lane when it runs on one (a connection's server calls stay
// within that connection's bound), else on the blocking pool. Returns when all have finished.
// Because the caller works through whatever no helper has picked up, this never waits on a
// queue: it cannot deadlock on a full pool or lane, even when called from a task of that same one.
#pragma once

#include "platform/runtime/lane.h"
#include "platform/runtime/runtime.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace orvendix::runtime {

inline void run_parallel(std::size_t n, std::size_t width, const std::function<void(std::size_t)>& fn,
                         Runtime& runtime = Runtime::get()) {
  if (n == 0) return;
  struct Shared {
    std::atomic<std::size_t> next{0};
    std::size_t n;
    const std::function<void(std::size_t)>* fn;
    std::mutex mutex;
    std::condition_variable cv;
    std::size_t done = 0;
    // Claims and runs items until none is left. A helper that starts after the caller has
    // returned claims nothing, so it never touches `fn`.
    void work() {
      for (std::size_t i; (i = next.fetch_add(1)) < n;) {
        (*fn)(i);
        std::lock_guard lock(mutex);
        if (++done == n) cv.notify_all();
      }
    }
  };
  auto shared = std::make_shared<Shared>();
  shared->n = n;
  shared->fn = &fn;
  const std::size_t helpers = (width < n ? width : n) - (width > 0 ? 1 : 0);
  Lane* lane = Lane::current();
  for (std::size_t i = 0; i < helpers; ++i) {
    if (lane)
      lane->post([shared] { shared->work(); });
    else
      runtime.spawn_blocking([shared] { shared->work(); });
  }
  shared->work();
  std::unique_lock lock(shared->mutex);
  shared->cv.wait(lock, [&] { return shared->done == shared->n; });
}

}  // namespace orvendix::runtime
