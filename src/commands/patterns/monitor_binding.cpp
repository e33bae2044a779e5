/*
 * Presents the registry's performance monitors as LiveMonitor values, whose functions call back
 * into the monitor they were made from. Both find and live leave out a monitor that has already
 * been cancelled.
 */
#include "commands/patterns/monitor_binding.h"

#include "commands/metrics/monitor.h"

namespace orvendix::commands::patterns {

namespace {

LiveMonitor live_monitor(std::string conn_id, const std::shared_ptr<PerfMonitor>& m) {
  LiveMonitor live;
  live.conn_id = std::move(conn_id);
  // Each lambda holds its own shared_ptr, so the monitor stays alive as long as any of them does,
  // even after the registry has dropped it.
  live.capture = CaptureHost{m->capture, m->cancel, [m](std::optional<double> ms) { m->set_baseline_ms(ms); }, m};
  live.baseline_ms = [m] { return m->baseline_ms(); };
  live.samples = [m] {
    std::vector<boost::json::object> out;
    for (const auto& op : m->samples()) out.push_back(std::move(metrics::to_json(op).as_object()));
    return out;
  };
  live.clear_samples = [m] { m->clear_samples(); };
  return live;
}

}  // namespace

MonitorAccess perf_monitor_access() {
  MonitorAccess access;
  access.find = [](AppState& state, std::string_view conn_id) -> std::optional<LiveMonitor> {
    auto m = state.monitor(conn_id);
    if (!m || m->cancel.is_cancelled()) return std::nullopt;
    return live_monitor(std::string(conn_id), m);
  };
  access.live = [](AppState& state) {
    std::vector<LiveMonitor> out;
    for (auto& [id, m] : state.monitors())
      if (!m->cancel.is_cancelled()) out.push_back(live_monitor(id, m));
    return out;
  };
  return access;
}

}  // namespace orvendix::commands::patterns
