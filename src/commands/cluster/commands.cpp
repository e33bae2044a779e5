/*
 * Answers the two cluster commands by resolving the connection's client pool, running the blocking
 * fetch and shaping the result as JSON. A connection that cannot be resolved ends either command
 * with that error. After that, the overview reports a failed database listing inside its normal
 * answer, while the replication status returns a failed fetch as the command's error.
 */
#include "commands/cluster/commands.h"

#include "commands/cluster/fetch.h"
#include "commands/common.h"
#include "state.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <chrono>

namespace orvendix::commands::cluster {

namespace json = boost::json;

namespace {

// The steady clock keeps the duration correct when the system time is adjusted meanwhile.
double elapsed_ms(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

Reply cluster_overview(Invocation& in) {
  auto& state = in.state<AppState>("state");
  const auto conn_id = in.arg<std::string>("connId");
  const bool include_databases = in.opt<bool>("includeDatabases").value_or(true);
  auto pool = state.client(conn_id);
  if (!pool) return std::move(pool).error();
  const auto start = std::chrono::steady_clock::now();
  auto overview = fetch_overview(**pool, include_databases);

  json::array databases;
  DbTotals totals;
  json::value fs_used = nullptr, fs_total = nullptr, databases_error = nullptr;
  bool partial = false;
  // Three cases: sizes fetched, fetch failed, or not requested. The last takes neither branch and
  // leaves an empty list, zero totals and a null databasesError, so a null error alone does not
  // mean that databases were listed.
  if (overview.databases && overview.databases->ok()) {
    auto& sizes = **overview.databases;
    // Sorts the vector in place, so it must run before the loop that writes the databases to JSON
    // in that order.
    totals = sort_and_total(sizes.databases);
    for (const auto& db : sizes.databases) databases.push_back(to_json(db));
    if (sizes.fs_used) fs_used = *sizes.fs_used;
    if (sizes.fs_total) fs_total = *sizes.fs_total;
    partial = sizes.names_only;
  } else if (overview.databases) {
    // The server facts are worth showing even when no database could be listed.
    databases_error = overview.databases->error().to_value();
  }
  json::object o;
  o.reserve(9);
  o.emplace("server", to_json(overview.server));
  o.emplace("databases", std::move(databases));
  o.emplace("totals", to_json(totals));
  o.emplace("fsUsedSize", std::move(fs_used));
  o.emplace("fsTotalSize", std::move(fs_total));
  o.emplace("databasesPartial", partial);
  o.emplace("databasesError", std::move(databases_error));
  o.emplace("fetchedAtMs", now_ms());
  o.emplace("elapsedMs", elapsed_ms(start));
  return json::value(std::move(o));
}

Reply cluster_repl_status(Invocation& in) {
  auto& state = in.state<AppState>("state");
  const auto conn_id = in.arg<std::string>("connId");
  auto pool = state.client(conn_id);
  if (!pool) return std::move(pool).error();
  const auto start = std::chrono::steady_clock::now();
  auto status = fetch_repl_status(**pool);
  if (!status) return std::move(status).error();
  // Stamped after the fetch: the time marks when the data was complete, and the elapsed time
  // covers every request made for it.
  status->fetched_at_ms = now_ms();
  status->elapsed_ms = elapsed_ms(start);
  return to_json(*status);
}

}  // namespace

void register_cluster_commands(CommandTable& table) {
  table.add("cluster_overview", Runs::server, cluster_overview);
  table.add("cluster_repl_status", Runs::server, cluster_repl_status);
}

}  // namespace orvendix::commands::cluster
