#include "commands/metrics/commands.h"

#include "commands/metrics/fetch.h"
#include "commands/metrics/loop.h"
#include "commands/metrics/monitor.h"
#include "commands/common.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace orvendix::commands::metrics {

namespace json = boost::json;

namespace {

// Starting, stopping and ending a connection's monitor are serialised per connection, so two
// overlapping perf_start calls never make two monitors and a stop never misses a start in
// progress. Per connection: a server that does not answer perf_start holds up only its own.
std::shared_ptr<std::mutex> monitor_lock(std::string_view conn_id) {
  static std::mutex mutex;
  static std::unordered_map<std::string, std::shared_ptr<std::mutex>> locks;
  std::lock_guard lock(mutex);
  auto& m = locks[std::string(conn_id)];
  if (!m) m = std::make_shared<std::mutex>();
  return m;
}

Reply perf_start(Invocation& in) {
  auto state = in.state_handle<AppState>("state");
  const auto conn_id = in.arg<std::string>("connId");
  const auto interval_ms = in.opt<std::uint64_t>("intervalMs");
  const bool include_idle = in.opt<bool>("includeIdle").value_or(false);
  PerfConfig config;
  config.interval = std::chrono::milliseconds(interval_ms ? std::clamp<std::uint64_t>(*interval_ms, 250, 60000) : 1000);
  config.include_idle = include_idle;

  auto guard = monitor_lock(conn_id);
  std::lock_guard lock(*guard);

  if (auto live = state->monitor(conn_id); live && !live->cancel.is_cancelled()) {
    live->set_config(config);
    auto snap = live->snapshot();
    std::optional<double> slow_ms;
    if (live->capture_until_ms()) {
      slow_ms = live->baseline_ms();
    } else {
      auto pool = state->client(conn_id);
      if (!pool) return std::move(pool).error();
      slow_ms = current_slow_ms(**pool);
    }
    json::array history;
    history.reserve(snap.history.size());
    for (const auto& s : snap.history) history.push_back(to_json(s));
    json::object reply;
    reply.emplace("history", std::move(history));
    reply.emplace("header", snap.header ? to_json(*snap.header) : json::value(nullptr));
    reply.emplace("slow", to_json(snap.recent));
    reply.emplace("slowMs", or_null(slow_ms));
    return json::value(std::move(reply));
  }

  auto pool = state->client(conn_id);
  if (!pool) return std::move(pool).error();
  auto slot = state->capture_slot(conn_id, std::make_shared<patterns::CaptureSlot>());
  if (!slot) return AppError("conn.notConnected");
  // Settings a capture under an earlier monitor could not put back go back first, before the
  // threshold is read as the server's own.
  patterns::repair_restore_failure(*slot, **pool);
  auto monitor = std::make_shared<PerfMonitor>(config, slot);
  const auto slow_ms = current_slow_ms(**pool);
  monitor->set_baseline_ms(slow_ms);
  run_monitor(in.app_handle(), *pool, state->lane(conn_id), conn_id, monitor);
  state->set_monitor(conn_id, monitor);  // a stopped monitor registered here is let go
  json::object reply;
  reply.emplace("history", json::array());
  reply.emplace("header", nullptr);
  reply.emplace("slow", json::array());
  reply.emplace("slowMs", or_null(slow_ms));
  return json::value(std::move(reply));
}

Reply perf_stop(Invocation& in) {
  auto& state = in.state<AppState>("state");
  const auto conn_id = in.arg<std::string>("connId");
  auto guard = monitor_lock(conn_id);
  std::lock_guard lock(*guard);
  if (auto removed = state.remove_monitor(conn_id)) removed->cancel.cancel();
  return json::value(nullptr);
}

Reply kill_op(Invocation& in) {
  auto& state = in.state<AppState>("state");
  const auto conn_id = in.arg<std::string>("connId");
  const auto opid = in.arg<json::value>("opid");
  auto cmd = kill_op_command(opid);
  if (auto* refusal = std::get_if<std::string>(&cmd))
    throw ArgumentError{"invalid args `opid` for command `kill_op`: " + *refusal};
  if (auto* error = std::get_if<AppError>(&cmd)) return std::move(*error);
  auto pool = state.client(conn_id);
  if (!pool) return std::move(pool).error();
  auto out = run_command(**pool, "admin", *std::get<mongo::Bson>(cmd));
  if (!out.ok) return out.app_error();
  return json::value(nullptr);
}

Reply set_slow_ms(Invocation& in) {
  auto& state = in.state<AppState>("state");
  const auto conn_id = in.arg<std::string>("connId");
  const auto slow_ms = in.arg<std::int64_t>("slowMs");
  auto monitor = state.monitor(conn_id);
  if (monitor && monitor->capture_until_ms()) return AppError("patterns.captureActive");
  auto pool = state.client(conn_id);
  if (!pool) return std::move(pool).error();
  // A capture that could not put the profiler back left the server's sample rate lowered: it goes
  // back with the new threshold, and only then is the failure's record done with. A record of
  // another member (a former primary) is not this threshold's to settle.
  auto pending = monitor ? monitor->capture->restore_failure() : std::nullopt;
  if (pending) {
    auto member = patterns::writable_member(**pool);
    if (!member || *member != pending->member) pending.reset();
  }
  auto previous = change_slow_ms(**pool, slow_ms, pending ? std::optional(pending->sample_rate) : std::nullopt);
  if (!previous) return std::move(previous).error();
  // Only a threshold the server took becomes the baseline that marks operations as sampled.
  if (monitor) {
    monitor->set_baseline_ms(double(slow_ms));
    if (pending) monitor->capture->settle_restore_failure(*pending, std::nullopt);
  }
  return or_null(*previous);
}

}  // namespace

std::optional<ActiveConnection> stop_monitor_and_remove(AppState& state, std::string_view conn_id) {
  auto guard = monitor_lock(conn_id);
  std::lock_guard lock(*guard);
  std::optional<std::pair<double, double>> restore;
  std::string member;
  if (auto monitor = state.remove_monitor(conn_id)) {
    restore = monitor->capture_restore();
    member = monitor->capture->member();
    if (restore) monitor->capture->set(std::nullopt);
    monitor->cancel.cancel();
  }
  // Best effort: the connection is closing and nobody is left to tell of a failure. Without a
  // running capture, settings an earlier one could not put back are tried once more: their
  // record goes with the connection.
  if (auto pool = state.client(conn_id); pool) {
    if (restore)
      (void)patterns::write_profile_settings(**pool, restore->first, restore->second, member);
    else if (auto slot = state.capture_slot(conn_id))
      patterns::repair_restore_failure(*slot, **pool);
  }
  return state.remove_connection(conn_id);
}

void register_metrics_commands(CommandTable& table) {
  table.add("perf_start", Runs::server, perf_start);
  table.add("perf_stop", Runs::blocking, perf_stop);
  table.add("kill_op", Runs::server, kill_op);
  table.add("set_slow_ms", Runs::server, set_slow_ms);
}

}  // namespace orvendix::commands::metrics
