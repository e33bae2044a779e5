/*
 * Puts a Lane under load and checks how many of its tasks run at once, in what order they start,
 * and where parallel work started inside a task runs. Tasks stop at a Gate until the test opens
 * it, or report to Done as they end. Both keep a counter under a mutex and notify on each change.
 * The test's own waits give up after 30 s, so a stuck lane fails an assertion there.
 */
#include "platform/runtime/lane.h"
#include "platform/runtime/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace orvendix::runtime {
namespace {

using namespace std::chrono_literals;

// A gate the tasks wait at until the test opens it.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  int waiting = 0;
  void pass() {
    std::unique_lock lock(mutex);
    ++waiting;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
  }
  bool wait_for_waiting(int n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 30s, [&] { return waiting >= n; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
};

// Counts finished tasks and lets the test wait for them.
struct Done {
  std::mutex mutex;
  std::condition_variable cv;
  int n = 0;
  void one() {
    std::lock_guard lock(mutex);
    ++n;
    cv.notify_all();
  }
  bool wait_for(int target) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 30s, [&] { return n >= target; });
  }
};

TEST(Lane, RunsAtMostItsWidthAtOnceAndQueuesTheRest) {
  auto lane = Lane::make(3);
  Gate gate;
  Done done;
  std::atomic<int> running{0}, most{0};
  for (int i = 0; i < 10; ++i)
    lane->post([&] {
      const int now = ++running;
      // Raises most to now unless another task got further: a failed exchange reloads seen, so
      // with now = 2 the loop ends once seen reads 2 or 3.
      for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      gate.pass();
      --running;
      done.one();
    });
  ASSERT_TRUE(gate.wait_for_waiting(3));
  {
    // waiting is never lowered, so it counts arrivals so far, and 3 means no fourth task got in.
    std::lock_guard lock(gate.mutex);
    EXPECT_EQ(gate.waiting, 3) << "a fourth task started beyond the lane's width";
  }
  gate.release();
  ASSERT_TRUE(done.wait_for(10));
  EXPECT_EQ(most, 3);
}

TEST(Lane, QueuedTasksStartInPostingOrderAndAThrowEndsOnlyItsTask) {
  auto lane = Lane::make(1);
  Done done;
  std::vector<int> order;
  for (int i = 0; i < 20; ++i)
    lane->post([&, i] {
      order.push_back(i);  // width 1: one task at a time
      // Reported before the throw, so task 5 still counts towards the 20.
      done.one();
      if (i == 5) throw std::runtime_error("a task's own failure");
    });
  ASSERT_TRUE(done.wait_for(20));
  std::vector<int> expected(20);
  for (int i = 0; i < 20; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
}

TEST(Lane, ParallelWorkInsideATaskStaysOnItsLane) {
  auto lane = Lane::make(4);
  Done done;
  std::mutex mutex;
  std::vector<Lane*> seen;
  lane->post([&] {
    run_parallel(16, 4, [&](std::size_t) {
      std::lock_guard lock(mutex);
      seen.push_back(Lane::current());
    });
    done.one();
  });
  ASSERT_TRUE(done.wait_for(1));
  ASSERT_EQ(seen.size(), 16u);
  for (Lane* l : seen) EXPECT_EQ(l, lane.get()) << "a helper ran off the caller's lane";
}

}  // namespace
}  // namespace orvendix::runtime
