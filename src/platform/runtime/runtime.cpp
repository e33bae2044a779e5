#include "platform/runtime/runtime.h"

#include "platform/runtime/lane.h"

#include <algorithm>
#include <future>
#include <memory>
#include <thread>

namespace orvendix::runtime {

PoolSizes default_pool_sizes() {
  std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  // Server calls of open connections run on their lanes; the blocking pool takes connects, HTTP
  // and capture timers, and bounds what a runaway page can start at once (the rest queue). Local
  // work is a few files and key derivations (64 MiB each) at a time.
  return {std::max<std::size_t>(2, cores), 32, std::clamp<std::size_t>(cores, 2, 4)};
}

Runtime::Runtime(PoolSizes sizes)
    : sizes_(sizes), compute_(sizes.compute), blocking_(sizes.blocking), local_(std::max<std::size_t>(1, sizes.local)) {}

Runtime::~Runtime() {
  compute_.join();
  blocking_.join();
  local_.join();
}

Runtime& Runtime::get() {
  static Runtime* runtime = new Runtime;
  return *runtime;
}

bool Runtime::shutdown(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  compute_.stop();
  blocking_.stop();
  local_.stop();
  auto done = std::make_shared<std::promise<void>>();
  auto joined = done->get_future();
  std::thread([this, done] {
    compute_.join();
    blocking_.join();
    local_.join();
    done->set_value();
  }).detach();
  const bool lanes_ended = shutdown_lanes(limit);
  return joined.wait_until(deadline) == std::future_status::ready && lanes_ended;
}

}  // namespace orvendix::runtime
