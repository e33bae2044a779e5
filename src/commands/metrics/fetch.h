// The monitor's server requests. Each sends one command to "admin" on a client leased from the
// connection's pool and blocks until it answers: call them on the blocking pool.
#pragma once

#include "commands/metrics/ops.h"
#include "commands/metrics/slow.h"
#include "commands/metrics/status.h"
#include "commands/metrics/top.h"
#include "error.h"
#include "platform/mongo/client_pool.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace orvendix::commands::metrics {

// {serverStatus: 1, repl: 1, locks: 0}, stamped with the wall clock when the reply arrived.
Result<StatusSnapshot> fetch_status(mongo::ClientPool& pool);
// {top: 1}.
Result<TopTotals> fetch_top(mongo::ClientPool& pool);
// {currentOp: 1[, active: true]}: at most 25 operations, longest-running first.
Result<std::vector<CurrentOp>> fetch_ops(mongo::ClientPool& pool, bool include_idle);

using SlowLine = std::pair<std::uint64_t, SlowOp>;  // line id, operation
// {getLog: "global"}: the slow-query lines of the log, in log order, none marked sampled.
Result<std::vector<SlowLine>> fetch_slow(mongo::ClientPool& pool);
std::vector<SlowLine> read_slow_lines(const bson_t& get_log_reply);

// The server's slowms ({profile: -1}); none when the server refuses or does not say.
std::optional<double> current_slow_ms(mongo::ClientPool& pool);

// {profile: -1, slowms: Int64, sampleRate?} leaving the level alone; the threshold in force
// before, as the server reports it.
Result<std::optional<double>> change_slow_ms(mongo::ClientPool& pool, std::int64_t slow_ms,
                                             std::optional<double> sample_rate = std::nullopt);

}  // namespace orvendix::commands::metrics

