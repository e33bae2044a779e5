// runtime::run_parallel: every item runs once, on the caller's thread and the pool's, and an item
// that throws ends only itself; the caller gets the exception once all have finished.
#include "platform/runtime/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace orvendix {
namespace {

TEST(RunParallel, EveryItemRunsOnceAndAThrowEndsOnlyItsItem) {
  runtime::Runtime runtime({2, 4});
  for (std::size_t thrower : {0u, 5u, 19u}) {  // the caller's first item, and helpers' items
    std::vector<std::atomic<int>> runs(20);
    EXPECT_THROW(runtime::run_parallel(runs.size(), 4,
                                       [&](std::size_t i) {
                                         runs[i]++;
                                         std::this_thread::yield();
                                         if (i == thrower) throw std::runtime_error("item failed");
                                       },
                                       runtime),
                 std::runtime_error)
        << thrower;
    for (auto& r : runs) EXPECT_EQ(r.load(), 1) << thrower;
  }
  std::atomic<int> sum{0};
  runtime::run_parallel(10, 3, [&](std::size_t i) { sum += int(i); }, runtime);
  EXPECT_EQ(sum.load(), 45);
}

}  // namespace
}  // namespace orvendix
