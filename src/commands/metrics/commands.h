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
// before it (best effort). Call it before the connection leaves the registry, so that the
// restore still finds its client. Blocking (the restore talks to the server; no lock is held
// meanwhile): call it off the GTK thread. Nothing happens when the connection has no monitor.
void stop_monitor(AppState& state, std::string_view conn_id);

}  // namespace orvendix::commands::metrics
