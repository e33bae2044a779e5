// The cluster view's server requests. All go to "admin" (dbStats to its own database) on clients
// leased from the connection's pool, and block: call them on the blocking pool. Where several
// run at once the calling thread takes part (runtime::run_parallel), so a full pool cannot
// deadlock them.
#pragma once

#include "commands/cluster/overview.h"
#include "commands/cluster/repl.h"
#include "commands/common.h"
#include "error.h"

namespace orvendix::commands::cluster {

// Code 13 becomes "cluster.unauthorized" naming the command, with the server's message;
// anything else the general driver-error conversion.
AppError command_error(const CommandOutcome& failure, std::string_view command);

// hello, buildInfo, serverStatus and hostInfo at once; never fails.
ServerSummary fetch_server(mongo::ClientPool& pool);

// The databases with their dbStats, at most this many in flight.
constexpr std::size_t kDbStatsInFlight = 8;
Result<DatabaseSizes> fetch_databases(mongo::ClientPool& pool);

// The server facts and, unless `include_databases` is false, the database sizes, at once. The
// database part's failure is returned beside the facts.
struct Overview {
  ServerSummary server;
  std::optional<Result<DatabaseSizes>> databases;
};
Overview fetch_overview(mongo::ClientPool& pool, bool include_databases);

Result<ReplStatus> fetch_repl_status(mongo::ClientPool& pool);
void fetch_shards(mongo::ClientPool& pool, ReplStatus& status);

}  // namespace orvendix::commands::cluster
