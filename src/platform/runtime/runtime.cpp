#include "platform/runtime/runtime.h"

#include <algorithm>
#include <thread>

namespace orvendix::runtime {

namespace {
std::size_t worker_count() {
  // libmongoc calls block their thread, so keep a few workers even on small machines.
  return std::max<std::size_t>(4, std::thread::hardware_concurrency());
}
}  // namespace

Runtime::Runtime() : workers_(worker_count()), blocking_(8) {}

Runtime::~Runtime() {
  workers_.join();
  blocking_.join();
}

Runtime& Runtime::get() {
  // Never destroyed: a command still waiting on a server must not hold up the exit.
  static Runtime* runtime = new Runtime;
  return *runtime;
}

}  // namespace orvendix::runtime
