// Server status: one parsed serverStatus reply (StatusSnapshot) and the per-second sample derived
// from two of them (PerfSample). Pure; the fetch lives in fetch.h.
#pragma once

#include <bson/bson.h>
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace orvendix::commands::metrics {

struct StatusSnapshot {
  std::int64_t timestamp_ms = 0;
  std::string host, version, process;
  double uptime_secs = 0;
  std::optional<std::string> set_name;
  std::optional<bool> is_primary;
  std::optional<double> cache_max_bytes;

  // Cumulative or instantaneous counters, never serialised; 0 when absent.
  struct Counters {
    double insert = 0, query = 0, update = 0, del = 0, getmore = 0, command = 0;
    double connections = 0, active_connections = 0;
    double net_in = 0, net_out = 0;
    double resident = 0, virt = 0, cache = 0, dirty = 0;
    double queued_readers = 0, queued_writers = 0, active_readers = 0, active_writers = 0;
    double read_latency = 0, read_ops = 0, write_latency = 0, write_ops = 0;
    double command_latency = 0, command_ops = 0;
  } counters;
};

struct PerfSample {
  double t = 0;
  double insert = 0, query = 0, update = 0, del = 0, getmore = 0, command = 0;
  double connections = 0, active_connections = 0;
  double net_in = 0, net_out = 0;
  double resident = 0, virt = 0, cache = 0, dirty = 0;
  double queued_readers = 0, queued_writers = 0, active_readers = 0, active_writers = 0;
  double read_latency = 0, write_latency = 0, command_latency = 0;
};

// Reads a serverStatus reply received at `timestamp_ms`; missing or mistyped fields become
// empty, null or 0, never an error.
StatusSnapshot read_status(const bson_t& reply, std::int64_t timestamp_ms);

// The sample between `previous` and `current`: rates per second (0 when the counter went down
// or no time passed), gauges from `current`, latencies in ms per operation.
PerfSample derive_sample(const StatusSnapshot& current, const StatusSnapshot& previous);

boost::json::value to_json(const StatusSnapshot& s);
boost::json::value to_json(const PerfSample& s);

}  // namespace orvendix::commands::metrics
