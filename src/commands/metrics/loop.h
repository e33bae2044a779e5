// The monitor's task: ticks until the monitor is cancelled. The tick's schedule and its
// derivation run on the compute pool (one strand per monitor, so its ticks never overlap);
// its server requests run on the connection's lane (the blocking pool without one). A server that
// stops answering stalls only its own monitor: the next tick waits for this one, other monitors
// go on.
#pragma once

#include "commands/metrics/monitor.h"
#include "platform/desktop/app.h"
#include "platform/mongo/client_pool.h"
#include "platform/runtime/lane.h"
#include "platform/runtime/runtime.h"

#include <memory>
#include <string>

namespace orvendix::commands::metrics {

// Starts the task detached; the first tick starts at once. The task holds the app, the pool and
// the monitor until it ends, which is at the first wait after `monitor->cancel` trips.
void run_monitor(std::shared_ptr<desktop::App> app, std::shared_ptr<mongo::ClientPool> pool,
                 std::shared_ptr<runtime::Lane> lane, std::string conn_id, std::shared_ptr<PerfMonitor> monitor,
                 runtime::Runtime& runtime = runtime::Runtime::get());

}  // namespace orvendix::commands::metrics
