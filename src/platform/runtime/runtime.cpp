#include "platform/runtime/runtime.h"

#include <algorithm>
#include <future>
#include <memory>
#include <thread>

namespace orvendix::runtime {

PoolSizes default_pool_sizes() {
  std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  // Blocking threads mostly sleep in a socket read; 32 leaves room for many open connections
  // with a monitor, a capture and a few running queries each, and bounds what a runaway page
  // can start at once (the rest queue).
  return {std::max<std::size_t>(2, cores), 32};
}

Runtime::Runtime(PoolSizes sizes) : sizes_(sizes), compute_(sizes.compute), blocking_(sizes.blocking) {}

Runtime::~Runtime() {
  compute_.join();
  blocking_.join();
}

Runtime& Runtime::get() {
  static Runtime* runtime = new Runtime;
  return *runtime;
}

bool Runtime::shutdown(std::chrono::milliseconds limit) {
  compute_.stop();
  blocking_.stop();
  auto done = std::make_shared<std::promise<void>>();
  auto joined = done->get_future();
  std::thread([this, done] {
    compute_.join();
    blocking_.join();
    done->set_value();
  }).detach();
  return joined.wait_for(limit) == std::future_status::ready;
}

}  // namespace orvendix::runtime
