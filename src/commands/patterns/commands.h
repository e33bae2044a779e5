// The query-pattern commands and their seam to the performance monitor.
//
// The monitor (PerfMonitor, built elsewhere) plugs in through `MonitorAccess`; until it does, no
// connection has a live monitor: a capture start fails with "patterns.noMonitor" and the report
// is empty.
#pragma once

#include "commands/patterns/capture.h"
#include "dispatch.h"
#include "platform/mongo/client_pool.h"
#include "state.h"

#include <boost/json/object.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvendix::commands::patterns {

// One live (registered, not cancelled) monitor.
struct LiveMonitor {
  std::string conn_id;
  CaptureHost capture;
  std::function<std::optional<double>()> baseline_ms;            // PerfMonitor::baseline_ms
  std::function<std::vector<boost::json::object>()> samples;      // the slow ring, oldest first, SlowOp JSON
  std::function<void()> clear_samples;                           // PerfMonitor::clear_samples
};

struct MonitorAccess {
  // The live monitor of a connection (registry lock held for the look-up only), or none.
  std::function<std::optional<LiveMonitor>(AppState&, std::string_view conn_id)> find;
  // Every live monitor, in registry order.
  std::function<std::vector<LiveMonitor>(AppState&)> live;
};

// Installed once at start-up by the monitoring code.
void set_monitor_access(MonitorAccess access);
MonitorAccess monitor_access();

// The report over the live monitors of `state`. Each connection's index listings run on its lane,
// one at a time per connection, each waited for at most its time limit: a server that does not
// answer adds no existing indexes, and no more than one stuck listing.
boost::json::value query_patterns(AppState& state);

// Adds pattern_capture_start (on the connection's lane), create_index_many (blocking),
// pattern_capture_stop, query_patterns_clear and query_patterns (async; one report is made at a
// time on the blocking pool, and callers that come meanwhile share its answer).
void register_patterns_commands(CommandTable& table);

}  // namespace orvendix::commands::patterns
