#include "commands/patterns/commands.h"

#include "commands/analyze/analyze_command.h"
#include "commands/common.h"
#include "commands/patterns/index_many.h"
#include "commands/patterns/report.h"

#include <boost/json/value_to.hpp>

#include <chrono>
#include <future>
#include <mutex>
#include <set>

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

namespace {

// At most one index listing in flight per connection: a server that does not answer holds one
// task of its lane, however often the panel asks again.
class ListingsInFlight {
 public:
  bool try_start(const std::string& conn_id) {
    std::lock_guard lock(mutex_);
    return busy_.insert(conn_id).second;
  }
  void finish(const std::string& conn_id) {
    std::lock_guard lock(mutex_);
    busy_.erase(conn_id);
  }

 private:
  std::mutex mutex_;
  std::set<std::string> busy_;
};
ListingsInFlight& listings_in_flight() {
  static ListingsInFlight* l = new ListingsInFlight;  // never destroyed: lane tasks may outlive statics
  return *l;
}

// The index list of one collection, listed on the connection's lane. A listing that takes longer
// than its time limit (plus a margin for the network) counts as none; it ends on its lane by
// itself, and until then the report lists nothing more on that connection.
std::optional<analyze::IndexListing> list_on_lane(const OpenConnection& conn, const std::string& db,
                                                   const std::string& coll) {
  if (!conn.lane || !listings_in_flight().try_start(conn.id)) return std::nullopt;
  auto result = std::make_shared<std::promise<std::optional<analyze::IndexListing>>>();
  auto listed = result->get_future();
  conn.lane->post([pool = conn.client, id = conn.id, db, coll, result] {
    std::optional<analyze::IndexListing> listed;
    try {
      listed = analyze::list_indexes_of(*pool, db, coll);
    } catch (...) {
    }
    // Free before the answer, so the report's next listing on this connection may start.
    listings_in_flight().finish(id);
    result->set_value(std::move(listed));
  });
  if (listed.wait_for(std::chrono::milliseconds(kMetadataTimeLimitMs) + kNetworkMargin) != std::future_status::ready)
    return std::nullopt;
  return listed.get();
}

// One report at a time: callers that come while one is being made (the panel polls) share its
// answer instead of each asking every server again. A caller that comes after the operations
// were cleared is not answered by a report begun before the clear: another report is made.
class ReportFlight {
 public:
  // True when the caller must make the report (none was being made).
  bool join(std::shared_ptr<desktop::Responder> r) {
    std::lock_guard lock(mutex_);
    waiting_.push_back({std::move(r), generation_});
    return !std::exchange(running_, true);
  }
  // The operations were cleared: reports begun before now answer only the callers before now.
  void invalidate() {
    std::lock_guard lock(mutex_);
    ++generation_;
  }
  // Called before a report reads the operations; what it returns goes to `answer`.
  std::uint64_t begin() {
    std::lock_guard lock(mutex_);
    return generation_;
  }
  // Answers the callers the report begun at `made_at` serves; true when later callers are left,
  // for whom the caller must make another report.
  bool answer(std::uint64_t made_at, bool ok, const json::value& report) {
    std::vector<std::shared_ptr<desktop::Responder>> served;
    bool more;
    {
      std::lock_guard lock(mutex_);
      std::vector<Waiting> later;
      for (auto& w : waiting_) {
        if (w.generation <= made_at)
          served.push_back(std::move(w.responder));
        else
          later.push_back(std::move(w));
      }
      waiting_.swap(later);
      running_ = more = !waiting_.empty();
    }
    for (auto& r : served) {
      if (!r) continue;
      if (ok)
        r->resolve(report);
      else
        r->reject(report);
    }
    return more;
  }

 private:
  struct Waiting {
    std::shared_ptr<desktop::Responder> responder;
    std::uint64_t generation;
  };
  std::mutex mutex_;
  std::vector<Waiting> waiting_;
  std::uint64_t generation_ = 0;
  bool running_ = false;
};
ReportFlight& report_flight() {
  static ReportFlight* f = new ReportFlight;
  return *f;
}

}  // namespace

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
                                 -> std::optional<analyze::IndexListing> {
    auto conn = connections.find(conn_id);
    if (conn == connections.end()) return std::nullopt;
    return list_on_lane(conn->second, db, coll);
  });
}

void register_patterns_commands(CommandTable& table) {
  table.add("pattern_capture_start", Runs::server, [](Invocation& inv) -> Reply {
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
  table.add("query_patterns", Runs::async, [](Invocation& inv) -> Reply {
    auto state = inv.state_handle<AppState>("state");
    if (report_flight().join(inv.defer()))
      runtime::Runtime::get().spawn_blocking([state] {
        for (bool again = true; again;) {
          const std::uint64_t made_at = report_flight().begin();
          try {
            again = report_flight().answer(made_at, true, query_patterns(*state));
          } catch (const std::exception& e) {
            again = report_flight().answer(made_at, false, AppError::from(e).to_value());
          }
        }
      });
    return json::value(nullptr);
  });
  table.add("query_patterns_clear", Runs::async, [](Invocation& inv) -> Reply {
    auto& state = inv.state<AppState>("state");
    for (const auto& m : monitor_access().live(state)) m.clear_samples();
    report_flight().invalidate();  // after the clear: a report begun since reads no cleared operation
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
