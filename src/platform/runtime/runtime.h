// The asynchronous runtime: two pools with different promises.
//  - compute: about one thread per core, for work that never waits on the outside world
//    (conversions, parsing, timers, serving assets, quick commands);
//  - blocking: a larger, bounded pool for everything that can wait on a server, a network peer,
//    a file or a child process (driver calls, HTTP, the secret service, key derivations).
// Keeping them apart means a handful of slow servers can never delay a quick answer.
#pragma once

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <cstddef>
#include <utility>

namespace orvendix::runtime {

struct PoolSizes {
  std::size_t compute;
  std::size_t blocking;
};
PoolSizes default_pool_sizes();

class Runtime {
 public:
  explicit Runtime(PoolSizes sizes = default_pool_sizes());
  // Joins both pools without a limit.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The process-wide runtime, created on first use. It is never destroyed: the program ends it
  // with shutdown().
  static Runtime& get();

  boost::asio::thread_pool& compute() { return compute_; }
  boost::asio::thread_pool& blocking() { return blocking_; }
  const PoolSizes& sizes() const { return sizes_; }

  template <class F>
  void spawn(F&& f) { boost::asio::post(compute_, std::forward<F>(f)); }
  template <class F>
  void spawn_blocking(F&& f) { boost::asio::post(blocking_, std::forward<F>(f)); }

  // Stops both pools: queued work that has not started is dropped, running work finishes.
  // Waits at most `limit` for the running work; true when every thread has ended. After false,
  // some threads are still inside a call that did not return in time (a server that does not
  // answer), and the caller must end the process without running destructors.
  bool shutdown(std::chrono::milliseconds limit);

 private:
  PoolSizes sizes_;
  boost::asio::thread_pool compute_;
  boost::asio::thread_pool blocking_;
};

}  // namespace orvendix::runtime
