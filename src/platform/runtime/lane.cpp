#include "platform/runtime/lane.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace orvendix::runtime {

namespace {

// An idle thread waits this long for more work before it ends.
constexpr auto kLinger = std::chrono::seconds(5);

// Every lane and every lane thread, for the stop at exit.
struct Registry {
  std::mutex mutex;
  std::condition_variable ended;
  std::vector<Lane*> lanes;
  std::size_t threads = 0;
  std::atomic<bool> stopping{false};
};
Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: lane threads may outlive statics
  return *r;
}

thread_local Lane* current_lane = nullptr;

}  // namespace

std::shared_ptr<Lane> Lane::make(std::size_t width) {
  auto lane = std::make_shared<Lane>(Token{}, width);
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.lanes.push_back(lane.get());
  return lane;
}

Lane::Lane(Token, std::size_t width) : width_(std::max<std::size_t>(1, width)) {}

Lane::~Lane() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase(r.lanes, this);
}

Lane* Lane::current() { return current_lane; }

void Lane::post(std::function<void()> task) {
  Registry& r = registry();
  std::unique_lock lock(mutex_);
  if (r.stopping) return;
  queue_.push_back(std::move(task));
  // Each idle thread takes one queued task; a thread more is started while tasks outnumber them.
  if (queue_.size() <= idle_) {
    work_cv_.notify_one();
    return;
  }
  if (threads_ >= width_) return;
  ++threads_;
  lock.unlock();
  {
    std::lock_guard reg(r.mutex);
    ++r.threads;
  }
  std::thread([self = shared_from_this()] {
    self->work();
    Registry& r = registry();
    std::lock_guard reg(r.mutex);
    --r.threads;
    r.ended.notify_all();
  }).detach();
}

void Lane::work() {
  current_lane = this;
  Registry& r = registry();
  std::deque<std::function<void()>> dropped;  // released after the lock
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      ++idle_;
      const bool woken = work_cv_.wait_for(lock, kLinger, [&] { return !queue_.empty() || r.stopping; });
      --idle_;
      if (!woken) break;
    }
    if (r.stopping) {
      dropped.swap(queue_);
      break;
    }
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
      // Nothing is left to tell: the task's caller is answered by the task itself.
    }
    task = nullptr;  // what the task holds is released outside the lock
    lock.lock();
  }
  --threads_;
  current_lane = nullptr;
}

void Lane::wake_all() {
  std::lock_guard lock(mutex_);
  work_cv_.notify_all();
}

bool shutdown_lanes(std::chrono::milliseconds limit) {
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  r.stopping = true;
  for (Lane* lane : r.lanes) lane->wake_all();
  return r.ended.wait_for(lock, limit, [&] { return r.threads == 0; });
}

}  // namespace orvendix::runtime
