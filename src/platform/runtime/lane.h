// A lane: the work of one owner (an open connection) that waits on the outside world. At most
// `width` of its tasks run at once, each on a thread of the lane's own; the rest wait in the
// lane's queue, not in any pool, and start in the order they were posted. A task that never
// returns therefore holds up only its own lane: other lanes, the pools and the page's calls go on.
//
// What a caller may rely on:
//  - post() never blocks and never runs the task on the calling thread; it may be called from
//    any thread, a task of the same lane included;
//  - at most width() tasks of one lane run at the same time; queued tasks start in posting order;
//  - inside a task, Lane::current() is that lane (run_parallel sends its helpers there, so a
//    task's helpers count against its own lane);
//  - threads start on demand and end after a few idle seconds; an idle lane costs no thread;
//  - after shutdown_lanes() no task starts: queued and later tasks are dropped (destroyed unrun).
// A task should not throw; one that does is ended there and its lane goes on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace orvendix::runtime {

class Lane : public std::enable_shared_from_this<Lane> {
 public:
  static std::shared_ptr<Lane> make(std::size_t width);
  ~Lane();
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;

  void post(std::function<void()> task);
  std::size_t width() const { return width_; }
  // The lane whose task runs on this thread, or null.
  static Lane* current();

 private:
  struct Token {};

 public:
  Lane(Token, std::size_t width);

 private:
  friend bool shutdown_lanes(std::chrono::milliseconds limit);
  void work();
  void wake_all();

  const std::size_t width_;
  std::mutex mutex_;
  std::condition_variable work_cv_;
  std::deque<std::function<void()>> queue_;
  std::size_t threads_ = 0;  // running or idle
  std::size_t idle_ = 0;
};

// Stops every lane (no task starts any more) and waits at most `limit` for the running tasks;
// true when every lane thread has ended. Once, at exit.
bool shutdown_lanes(std::chrono::milliseconds limit);

}  // namespace orvendix::runtime
