// The monitoring commands: perf_start, perf_stop, kill_op and set_slow_ms, and the hook that
// closing a connection calls to end its monitor.
#pragma once

#include "dispatch.h"
#include "state.h"

#include <string_view>

namespace orvendix::commands::metrics {

// Adds perf_start, perf_stop, kill_op and set_slow_ms (all on the blocking pool, state "state").
void register_metrics_commands(CommandTable& table);

// For disconnect: removes the connection's monitor from the registry and stops it; when a
// pattern capture is running, clears it and puts back the profiler settings the server had
// before it (best effort, through the connection's client). Then takes the connection out of the
// registry and gives its entry back (none when it had none). Both happen under the connection's
// monitor lock, so a perf_start racing the disconnect either finishes first (and its monitor is
// stopped here) or finds no connection: no monitor is left polling a closed connection.
// Blocking (the restore talks to the server): call it off the GTK thread.
std::optional<ActiveConnection> stop_monitor_and_remove(AppState& state, std::string_view conn_id);

}  // namespace orvendix::commands::metrics
