/*
 * Decides on which ticks the slow log is read, and merges one tick's fetch results into the
 * monitor and a JSON payload. start_tick comes first and its answer tells the caller whether to
 * fetch the slow log; finish_tick then takes the results. Each fetch is handled on its own, so one
 * failure leaves the other parts of the payload intact.
 */
#include "commands/metrics/tick.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

namespace orvendix::commands::metrics {

namespace json = boost::json;

// Integer division: 1000 ms gives 3, 700 ms gives 4 (a read every 2.8 s). The two early returns
// keep the result at 1 or more; above 3000 the quotient would be 0, and start_tick uses it as a
// modulus.
std::uint64_t scrape_period(std::chrono::milliseconds interval) {
  const auto ms = interval.count();
  if (ms > 3000) return 1;
  if (ms <= 0) return 1;
  return std::uint64_t(3000 / ms);
}

// The count starts at 0, so the first tick reads the log. Ticks during a capture are counted as
// well.
bool TickState::start_tick(std::chrono::milliseconds interval, bool capture_running) {
  const bool scrape = ticks_ % scrape_period(interval) == 0 || capture_running;
  ++ticks_;
  return scrape;
}

// Takes the fetches by value because it moves their contents out.
json::value TickState::finish_tick(const std::string& conn_id, PerfMonitor& monitor, TickFetches fetches,
                                   std::chrono::steady_clock::time_point now) {
  json::object tick;
  tick.reserve(10);
  // Each key is placed up front with a null or empty value; the steps below overwrite those they
  // have data for.
  tick.emplace("connId", conn_id);
  tick.emplace("header", nullptr);
  tick.emplace("sample", nullptr);
  tick.emplace("hot", nullptr);
  tick.emplace("ops", fetches.ops ? to_json(std::move(*fetches.ops)) : json::array());
  tick.emplace("slow", json::array());
  tick.emplace("error", nullptr);
  // A server that refuses currentOp, top or getLog (not offered, not allowed) must not read as
  // one with no operations, no load or no slow queries.
  tick.emplace("opsError", fetches.ops ? json::value(nullptr) : fetches.ops.error().to_value());
  tick.emplace("hotError", fetches.top ? json::value(nullptr) : fetches.top.error().to_value());
  // Between slow-log reads the last outcome is kept and reported again.
  if (fetches.slow) slow_error_ = fetches.slow->ok() ? json::value(nullptr) : fetches.slow->error().to_value();
  tick.emplace("slowError", slow_error_);

  if (fetches.slow && fetches.slow->ok()) {
    const auto baseline = monitor.baseline_ms();
    std::vector<SlowOp> fresh;
    monitor.with_sample_ring([&](Ring<SlowOp>& ring) {
      for (auto& [id, op] : **fetches.slow) {
        // The log returns lines it has already given, so a known id is skipped.
        if (seen_.any_of([id = id](std::uint64_t s) { return s == id; })) continue;
        seen_.push(id);
        // With a baseline of 100 ms, a 40 ms operation is marked sampled: it enters the sample
        // ring but not the tick's slow list. One of exactly 100 ms is not marked.
        op.sampled = baseline && *baseline > op.duration_ms;
        ring.push(op);
        if (!op.sampled) fresh.push_back(std::move(op));
      }
    });
    if (!fresh.empty()) {
      monitor.push_recent(fresh);
      tick["slow"] = to_json(fresh);
    }
  }

  if (!fetches.status) {
    tick["error"] = fetches.status.error().to_value();
  } else {
    StatusSnapshot& current = *fetches.status;
    if (previous_) {
      PerfSample sample = derive_sample(current, *previous_);
      monitor.push_history(sample);
      tick["sample"] = to_json(sample);
    }
    monitor.set_header(current);
    tick["header"] = to_json(current);
    // Last, because the move empties current. After a failed fetch previous_ stays, and the next
    // sample spans the longer gap.
    previous_ = std::move(current);
  }

  if (fetches.top) {
    if (previous_top_) {
      const double seconds = std::chrono::duration<double>(now - previous_top_->second).count();
      tick["hot"] = to_json(derive_hot(*fetches.top, previous_top_->first, seconds));
    }
    // Replaced only after derive_hot has used the old totals.
    previous_top_.emplace(std::move(*fetches.top), now);
  }
  return tick;
}

}  // namespace orvendix::commands::metrics
