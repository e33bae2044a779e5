// The asynchronous runtime: three pools with different promises, beside the per-connection lanes
// (lane.h) where the calls to an open connection's server run.
//  - compute: about one thread per core, for work that never waits on the outside world
//    (conversions, parsing, timers, serving assets, quick commands);
//  - blocking: a larger, bounded pool for outside-world work that belongs to no open connection
//    (connecting, HTTP, child processes, work across several connections);
//  - local: a small pool for work on this machine that may take a while: files, the secret
//    service, key derivations. Server calls never run here, so a dead server cannot delay them.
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
  std::size_t local = 4;
};
PoolSizes default_pool_sizes();

class Runtime {
 public:
  explicit Runtime(PoolSizes sizes = default_pool_sizes());
  // Joins the pools without a limit.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The process-wide runtime, created on first use. It is never destroyed: the program ends it
  // with shutdown().
  static Runtime& get();

  boost::asio::thread_pool& compute() { return compute_; }
  boost::asio::thread_pool& blocking() { return blocking_; }
  boost::asio::thread_pool& local() { return local_; }
  const PoolSizes& sizes() const { return sizes_; }

  template <class F>
  void spawn(F&& f) { boost::asio::post(compute_, std::forward<F>(f)); }
  template <class F>
  void spawn_blocking(F&& f) { boost::asio::post(blocking_, std::forward<F>(f)); }
  template <class F>
  void spawn_local(F&& f) { boost::asio::post(local_, std::forward<F>(f)); }

  // Stops the pools and every lane: queued work that has not started is dropped, running work
  // finishes.
  // Waits at most `limit` for the running work; true when every thread has ended. After false,
  // some threads are still inside a call that did not return in time (a server that does not
  // answer), and the caller must end the process without running destructors.
  bool shutdown(std::chrono::milliseconds limit);

 private:
  PoolSizes sizes_;
  boost::asio::thread_pool compute_;
  boost::asio::thread_pool blocking_;
  boost::asio::thread_pool local_;
};

}  // namespace orvendix::runtime
