/*
 * Turns a serverStatus reply into a snapshot, two snapshots into one sample, and either of them
 * into JSON. The operation, network and latency counters accumulate on the server, so one snapshot
 * alone says nothing about current load; derive_sample subtracts an older snapshot from a newer
 * one. Nothing is kept here between calls, so the caller has to hold on to the previous snapshot
 * and pass the two in the right order.
 */
#include "commands/metrics/status.h"

#include "commands/common.h"
#include "ejson.h"

#include <boost/json/object.hpp>

#include <algorithm>

namespace orvendix::commands::metrics {

namespace json = boost::json;

namespace {

// Folds a missing path into 0, so a section the server leaves out cannot fail the whole read.
// Fields where absence must stay visible call get_path_f64 directly instead.
double num(const bson_t& doc, const char* path) { return ejson::get_path_f64(doc, path).value_or(0.0); }

// Accepts a BSON UTF-8 value and nothing else; a number or null at the path counts as absent.
std::optional<std::string> text(const bson_t& doc, const char* path) {
  auto it = ejson::get_path(doc, path);
  if (!it || !BSON_ITER_HOLDS_UTF8(&*it)) return std::nullopt;
  std::uint32_t len = 0;
  const char* s = bson_iter_utf8(&*it, &len);
  // Built with the stored length, because a BSON string may contain NUL bytes that would cut a
  // plain C string short.
  return std::string(s, len);
}

}  // namespace

// The time comes from the caller, not from the reply, and derive_sample later divides by the
// difference of two such times, so both snapshots must be stamped by the same clock.
StatusSnapshot read_status(const bson_t& reply, std::int64_t timestamp_ms) {
  StatusSnapshot s;
  s.timestamp_ms = timestamp_ms;
  s.host = text(reply, "host").value_or("");
  s.version = text(reply, "version").value_or("");
  s.process = text(reply, "process").value_or("");
  s.uptime_secs = num(reply, "uptime");
  // Stays optional, unlike the three strings above, so that a server without a replica set differs
  // from one with an empty name.
  s.set_name = text(reply, "repl.setName");
  // The type is checked before reading; on any other type is_primary stays empty, which means
  // unknown and not false.
  if (auto it = ejson::get_path(reply, "repl.isWritablePrimary"); it && BSON_ITER_HOLDS_BOOL(&*it))
    s.is_primary = bson_iter_bool(&*it);
  // Kept apart from the counters and optional: a limit of 0 would read as a real size where the
  // storage engine reports none.
  s.cache_max_bytes = ejson::get_path_f64(reply, "wiredTiger.cache.maximum bytes configured");

  auto& c = s.counters;
  c.insert = num(reply, "opcounters.insert");
  c.query = num(reply, "opcounters.query");
  c.update = num(reply, "opcounters.update");
  c.del = num(reply, "opcounters.delete");
  c.getmore = num(reply, "opcounters.getmore");
  c.command = num(reply, "opcounters.command");
  c.connections = num(reply, "connections.current");
  c.active_connections = num(reply, "connections.active");
  c.net_in = num(reply, "network.bytesIn");
  c.net_out = num(reply, "network.bytesOut");
  c.resident = num(reply, "mem.resident");
  c.virt = num(reply, "mem.virtual");
  c.cache = num(reply, "wiredTiger.cache.bytes currently in the cache");
  c.dirty = num(reply, "wiredTiger.cache.tracked dirty bytes in the cache");
  c.queued_readers = num(reply, "globalLock.currentQueue.readers");
  c.queued_writers = num(reply, "globalLock.currentQueue.writers");
  c.active_readers = num(reply, "globalLock.activeClients.readers");
  c.active_writers = num(reply, "globalLock.activeClients.writers");
  c.read_latency = num(reply, "opLatencies.reads.latency");
  c.read_ops = num(reply, "opLatencies.reads.ops");
  c.write_latency = num(reply, "opLatencies.writes.latency");
  c.write_ops = num(reply, "opLatencies.writes.ops");
  c.command_latency = num(reply, "opLatencies.commands.latency");
  c.command_ops = num(reply, "opLatencies.commands.ops");
  return s;
}

// Mixes three kinds of values: cumulative counters become rates, gauges are copied from the
// current snapshot, and latencies are averaged over the operations of the interval alone, not
// since server start.
PerfSample derive_sample(const StatusSnapshot& current, const StatusSnapshot& previous) {
  const auto& c = current.counters;
  const auto& p = previous.counters;
  const double dt = double(current.timestamp_ms - previous.timestamp_ms) / 1000.0;
  // From 1500 to 1700 in 2 s gives 100 per second. A fall from 900 to 40 would give a negative
  // rate and is raised to 0; the dt test also covers a clock that was set back.
  auto rate = [dt](double now, double before) { return dt > 0 ? std::max((now - before) / dt, 0.0) : 0.0; };
  // A latency counter that went down (the server restarted) gives 0 too, even when the operation
  // count since the restart passed the one before it.
  auto latency = [](double lat_now, double lat_before, double ops_now, double ops_before) {
    const double d_ops = ops_now - ops_before;
    const double d_lat = lat_now - lat_before;
    // Latency totals are in microseconds: 6000 more over 3 more operations is 2000 each, so 2.0
    // ms. An interval without operations gives 0 instead of dividing by zero.
    return d_ops > 0 && d_lat >= 0 ? d_lat / d_ops / 1000.0 : 0.0;
  };
  // A factor to multiply by, not a divisor: 1048576 bytes times kMiB is 1.
  constexpr double kMiB = 1.0 / 1048576.0;

  PerfSample s;
  s.t = double(current.timestamp_ms) / 1000.0;
  s.insert = rate(c.insert, p.insert);
  s.query = rate(c.query, p.query);
  s.update = rate(c.update, p.update);
  s.del = rate(c.del, p.del);
  s.getmore = rate(c.getmore, p.getmore);
  s.command = rate(c.command, p.command);
  s.connections = c.connections;
  s.active_connections = c.active_connections;
  s.net_in = rate(c.net_in, p.net_in);
  s.net_out = rate(c.net_out, p.net_out);
  s.resident = c.resident;
  s.virt = c.virt;
  // The cache figures arrive in bytes, while mem.resident and mem.virtual are already in MiB, so
  // just these two are scaled to match.
  s.cache = c.cache * kMiB;
  s.dirty = c.dirty * kMiB;
  s.queued_readers = c.queued_readers;
  s.queued_writers = c.queued_writers;
  s.active_readers = c.active_readers;
  s.active_writers = c.active_writers;
  s.read_latency = latency(c.read_latency, p.read_latency, c.read_ops, p.read_ops);
  s.write_latency = latency(c.write_latency, p.write_latency, c.write_ops, p.write_ops);
  s.command_latency = latency(c.command_latency, p.command_latency, c.command_ops, p.command_ops);
  return s;
}

// Leaves the raw counters out. The optional fields keep their key even when empty, so a reader
// finds the same eight keys each time.
json::value to_json(const StatusSnapshot& s) {
  json::object o;
  o.reserve(8);
  o.emplace("timestampMs", s.timestamp_ms);
  o.emplace("host", s.host);
  o.emplace("version", s.version);
  o.emplace("process", s.process);
  o.emplace("uptimeSecs", s.uptime_secs);
  o.emplace("setName", or_null(s.set_name));
  o.emplace("isPrimary", or_null(s.is_primary));
  o.emplace("cacheMaxBytes", or_null(s.cache_max_bytes));
  return o;
}

// The keys are the contract with the reader and differ from the field names in places: del and
// virt, so spelled because delete and virtual are C++ keywords, go out under the full words.
json::value to_json(const PerfSample& s) {
  json::object o;
  o.reserve(22);
  o.emplace("t", s.t);
  o.emplace("insert", s.insert);
  o.emplace("query", s.query);
  o.emplace("update", s.update);
  o.emplace("delete", s.del);
  o.emplace("getmore", s.getmore);
  o.emplace("command", s.command);
  o.emplace("connections", s.connections);
  o.emplace("activeConnections", s.active_connections);
  o.emplace("netIn", s.net_in);
  o.emplace("netOut", s.net_out);
  o.emplace("resident", s.resident);
  o.emplace("virtual", s.virt);
  o.emplace("cache", s.cache);
  o.emplace("dirty", s.dirty);
  o.emplace("queuedReaders", s.queued_readers);
  o.emplace("queuedWriters", s.queued_writers);
  o.emplace("activeReaders", s.active_readers);
  o.emplace("activeWriters", s.active_writers);
  o.emplace("readLatency", s.read_latency);
  o.emplace("writeLatency", s.write_latency);
  o.emplace("commandLatency", s.command_latency);
  return o;
}

}  // namespace orvendix::commands::metrics
