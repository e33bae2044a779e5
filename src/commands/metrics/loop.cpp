/*
 * Runs one monitor as a cycle: tick plans on the strand, fetch blocks on the lane or the blocking
 * pool, and finish returns to the strand to build the payload, emit it and arm the timer for the
 * next tick. Each step hands a shared handle to the next, so the Loop lives until no step or wait
 * holds one. After construction the tick state and the timer are touched on the strand alone,
 * which is why they have no lock.
 */
#include "commands/metrics/loop.h"

#include "commands/metrics/tick.h"
#include "platform/runtime/parallel.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <optional>

namespace orvendix::commands::metrics {

namespace asio = boost::asio;

namespace {

class Loop : public std::enable_shared_from_this<Loop> {
 public:
  Loop(std::shared_ptr<desktop::App> app, std::shared_ptr<mongo::ClientPool> pool, std::shared_ptr<runtime::Lane> lane,
       std::string conn_id, std::shared_ptr<PerfMonitor> monitor, runtime::Runtime& runtime)
      : app_(std::move(app)),
        pool_(std::move(pool)),
        lane_(std::move(lane)),
        conn_id_(std::move(conn_id)),
        monitor_(std::move(monitor)),
        runtime_(runtime),
        strand_(asio::make_strand(runtime.compute())),
        timer_(strand_) {}

  void start() {
    // A weak handle: the token must not keep a stopped loop alive.
    monitor_->cancel.on_cancel([weak = weak_from_this()] {
      // The timer is not thread-safe, so the cancel is posted to the strand. If it arrives while a
      // fetch is running there is no wait to end, and the check in finish stops the loop instead.
      if (auto self = weak.lock()) asio::post(self->strand_, [self] { self->timer_.cancel(); });
    });
    asio::post(strand_, [self = shared_from_this()] { self->tick(); });
  }

 private:
  // On the strand.
  void tick() {
    // One copy serves the whole tick: a set_config during the fetch changes neither this tick's
    // requests nor the wait after it.
    const PerfConfig config = monitor_->config();
    const bool scrape = state_.start_tick(config.interval, monitor_->capture_until_ms().has_value());
    auto fetch = [self = shared_from_this(), config, scrape] { self->fetch(config, scrape); };
    if (lane_)
      lane_->post(std::move(fetch));
    else
      runtime_.spawn_blocking(std::move(fetch));
  }

  // On the connection's lane: the three requests at once, then the slow log.
  void fetch(PerfConfig config, bool scrape) {
    // Each parallel branch fills its own slot, so they share nothing that needs a lock. All three
    // must be filled before they are dereferenced below.
    std::optional<Result<StatusSnapshot>> status;
    std::optional<Result<TopTotals>> top;
    std::optional<Result<std::vector<CurrentOp>>> ops;
    runtime::run_parallel(
        3, 3,
        [&](std::size_t i) {
          switch (i) {
            case 0: status.emplace(fetch_status(*pool_)); break;
            case 1: top.emplace(fetch_top(*pool_)); break;
            default: ops.emplace(fetch_ops(*pool_, config.include_idle)); break;
          }
        },
        runtime_);
    auto fetches = std::make_shared<TickFetches>(
        TickFetches{std::move(*status), std::move(*top), std::move(*ops), std::nullopt});
    // An empty slow slot tells finish_tick that the log was not read in this tick, as opposed to
    // read and failed.
    if (scrape) fetches->slow.emplace(fetch_slow(*pool_));
    asio::post(strand_, [self = shared_from_this(), fetches, config] { self->finish(std::move(*fetches), config); });
  }

  // On the strand: rings, event, then the wait.
  void finish(TickFetches fetches, PerfConfig config) {
    auto payload = state_.finish_tick(conn_id_, *monitor_, std::move(fetches), std::chrono::steady_clock::now());
    app_->emit("perf-tick", std::move(payload));
    if (monitor_->cancel.is_cancelled()) return;
    // The wait starts after the work: with a 1000 ms interval and 300 ms of requests, ticks start
    // about 1300 ms apart.
    timer_.expires_after(config.interval);
    timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      // The token is checked as well as ec, because a timer that had already expired when cancel
      // ran still delivers success.
      if (ec || self->monitor_->cancel.is_cancelled()) return;
      self->tick();
    });
  }

  std::shared_ptr<desktop::App> app_;
  std::shared_ptr<mongo::ClientPool> pool_;
  std::shared_ptr<runtime::Lane> lane_;
  std::string conn_id_;
  std::shared_ptr<PerfMonitor> monitor_;
  runtime::Runtime& runtime_;
  asio::strand<asio::thread_pool::executor_type> strand_;
  asio::steady_timer timer_;
  TickState state_;
};

}  // namespace

void run_monitor(std::shared_ptr<desktop::App> app, std::shared_ptr<mongo::ClientPool> pool,
                 std::shared_ptr<runtime::Lane> lane, std::string conn_id, std::shared_ptr<PerfMonitor> monitor,
                 runtime::Runtime& runtime) {
  std::make_shared<Loop>(std::move(app), std::move(pool), std::move(lane), std::move(conn_id), std::move(monitor), runtime)
      ->start();
}

}  // namespace orvendix::commands::metrics
