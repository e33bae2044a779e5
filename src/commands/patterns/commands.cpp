#include "commands/patterns/commands.h"

#include "commands/analyze/analyze_command.h"
#include "commands/patterns/index_many.h"
#include "commands/patterns/report.h"

#include <boost/json/value_to.hpp>

#include <mutex>

namespace orvendix::commands::patterns {

namespace json = boost::json;

namespace {

MonitorAccess no_monitors() {
  return MonitorAccess{
      [](AppState&, std::string_view) { return std::optional<LiveMonitor>(); },
      [](AppState&) { return std::vector<LiveMonitor>(); },
  };
}

std::mutex access_mutex;
MonitorAccess& access_slot() {
  static MonitorAccess access = no_monitors();
  return access;
}

}  // namespace

void set_monitor_access(MonitorAccess access) {
  std::lock_guard lock(access_mutex);
  access_slot() = std::move(access);
}

MonitorAccess monitor_access() {
  std::lock_guard lock(access_mutex);
  return access_slot();
}

json::value query_patterns(AppState& state) {
  const MonitorAccess access = monitor_access();
  std::map<std::string, OpenConnection> connections;
  for (auto& c : state.open_connections()) connections.emplace(c.id, std::move(c));
  std::vector<MonitorView> views;
  for (const auto& m : access.live(state)) {
    auto conn = connections.find(m.conn_id);
    if (conn == connections.end()) continue;  // closed but still registered: contributes nothing
    MonitorView v;
    v.conn_id = m.conn_id;
    v.name = conn->second.name;
    v.baseline_ms = m.baseline_ms();
    v.ops = m.samples();
    v.capture_until_ms = m.capture.slot->until_ms();
    v.restore_failure = m.capture.slot->restore_failure();
    views.push_back(std::move(v));
  }
  return build_report(views, [&](const std::string& conn_id, const std::string& db, const std::string& coll)
                                 -> std::optional<analyze::IndexList> {
    auto conn = connections.find(conn_id);
    if (conn == connections.end()) return std::nullopt;
    return analyze::list_index_keys(*conn->second.client, db, coll);
  });
}

void register_patterns_commands(CommandTable& table) {
  table.add("pattern_capture_start", Runs::blocking, [](Invocation& inv) -> Reply {
    auto& state = inv.state<AppState>("state");
    auto conn_id = inv.arg<std::string>("connId");
    auto seconds = inv.arg<std::uint64_t>("seconds");
    auto rate = inv.arg<double>("sampleRate");
    auto monitor = monitor_access().find(state, conn_id);
    if (!monitor) return AppError("patterns.noMonitor");
    auto info = start_capture(monitor->capture, state.client(conn_id), seconds, rate);
    if (!info) return std::move(info).error();
    return info->to_value();
  });
  table.add("pattern_capture_stop", Runs::async, [](Invocation& inv) -> Reply {
    auto& state = inv.state<AppState>("state");
    auto conn_id = inv.arg<std::string>("connId");
    if (auto monitor = monitor_access().find(state, conn_id)) stop_capture(monitor->capture);
    return json::value(nullptr);
  });
  table.add("query_patterns", Runs::blocking, [](Invocation& inv) -> Reply {
    return query_patterns(inv.state<AppState>("state"));
  });
  table.add("query_patterns_clear", Runs::async, [](Invocation& inv) -> Reply {
    auto& state = inv.state<AppState>("state");
    for (const auto& m : monitor_access().live(state)) m.clear_samples();
    return json::value(nullptr);
  });
  table.add("create_index_many", Runs::blocking, [](Invocation& inv) -> Reply {
    auto& state = inv.state<AppState>("state");
    auto targets = inv.arg<std::vector<IndexTarget>>("targets");
    auto coll = inv.arg<std::string>("coll");
    auto keys = inv.arg<std::string>("keys");
    auto name = inv.arg<std::string>("name");
    auto results = create_index_many(state, targets, coll, keys, name);
    if (!results) return std::move(results).error();
    json::array out;
    for (const auto& r : *results) out.push_back(r.to_value());
    return json::value(std::move(out));
  });
}

}  // namespace orvendix::commands::patterns
