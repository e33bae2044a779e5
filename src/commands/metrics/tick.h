// One monitor tick, apart from its server requests: the scrape schedule, and turning the three
// fetches (and the slow-log scrape on scrape ticks) into ring updates and the "perf-tick"
// payload. The loop that fetches and waits is in loop.h.
#pragma once

#include "commands/metrics/fetch.h"
#include "commands/metrics/monitor.h"

#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace orvendix::commands::metrics {

// Ticks between slow-log reads: about every 3 s, every tick from 3 s intervals on.
std::uint64_t scrape_period(std::chrono::milliseconds interval);

struct TickFetches {
  Result<StatusSnapshot> status;
  Result<TopTotals> top;
  Result<std::vector<CurrentOp>> ops;
  std::optional<Result<std::vector<SlowLine>>> slow;  // scrape ticks only
};

// What the loop keeps from tick to tick; owned by one loop, never shared.
class TickState {
 public:
  // Whether this tick reads the slow log; counts the tick.
  bool start_tick(std::chrono::milliseconds interval, bool capture_running);

  // Updates the monitor's rings and returns the PerfTick payload. `now` is the monotonic instant
  // at which the top counters are taken in. opsError and hotError are this tick's currentOp and
  // top failures, slowError the last slow-log read's (null when it succeeded).
  boost::json::value finish_tick(const std::string& conn_id, PerfMonitor& monitor, TickFetches fetches,
                                 std::chrono::steady_clock::time_point now);

  std::size_t seen_count() const { return seen_.size(); }

 private:
  std::uint64_t ticks_ = 0;
  std::optional<StatusSnapshot> previous_;
  std::optional<std::pair<TopTotals, std::chrono::steady_clock::time_point>> previous_top_;
  Ring<std::uint64_t> seen_{kSeenBound, true};
  boost::json::value slow_error_;
};

}  // namespace orvendix::commands::metrics
