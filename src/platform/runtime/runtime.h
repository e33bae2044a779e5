// The asynchronous runtime: a worker pool for command bodies, monitor loops and timers, and a
// separate pool for blocking work (pseudo-terminal start, archive extraction, file readers).
#pragma once

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <utility>

namespace orvendix::runtime {

class Runtime {
 public:
  Runtime();
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The process-wide runtime; created on first use, joined at exit.
  static Runtime& get();

  boost::asio::thread_pool& workers() { return workers_; }
  boost::asio::thread_pool& blocking() { return blocking_; }

  template <class F>
  void spawn(F&& f) { boost::asio::post(workers_, std::forward<F>(f)); }
  template <class F>
  void spawn_blocking(F&& f) { boost::asio::post(blocking_, std::forward<F>(f)); }

 private:
  boost::asio::thread_pool workers_;
  boost::asio::thread_pool blocking_;
};

}  // namespace orvendix::runtime
