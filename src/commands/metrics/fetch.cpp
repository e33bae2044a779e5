/*
 * Asks the server for the figures a monitor tick needs and reads or changes its slow-operation
 * threshold. The fetch functions follow one path: build the command, run it, hand back the error
 * if it failed, otherwise pass the reply to a reader that turns it into records. No state is kept
 * between calls, so the requests of one tick can run side by side on the same pool.
 */
#include "commands/metrics/fetch.h"

#include "commands/common.h"
#include "ejson.h"

#include <cmath>
#include <limits>

namespace orvendix::commands::metrics {

Result<StatusSnapshot> fetch_status(mongo::ClientPool& pool) {
  auto cmd = mongo::make_bson();
  BSON_APPEND_INT32(cmd.get(), "serverStatus", 1);
  BSON_APPEND_INT32(cmd.get(), "repl", 1);
  // Leaves the locks section out of the reply, which serverStatus would otherwise include.
  BSON_APPEND_INT32(cmd.get(), "locks", 0);
  append_time_limit(cmd.get());
  auto out = run_command(pool, "admin", *cmd);
  if (!out.ok) return out.app_error();
  return read_status(out.doc(), now_ms());
}

Result<TopTotals> fetch_top(mongo::ClientPool& pool) {
  auto cmd = mongo::make_bson();
  BSON_APPEND_INT32(cmd.get(), "top", 1);
  append_time_limit(cmd.get());
  auto out = run_command(pool, "admin", *cmd);
  if (!out.ok) return out.app_error();
  return read_top(out.doc());
}

Result<std::vector<CurrentOp>> fetch_ops(mongo::ClientPool& pool, bool include_idle) {
  auto out = run_command(pool, "admin", *current_op_command(include_idle));
  if (!out.ok) return out.app_error();
  return read_ops(out.doc());
}

std::vector<SlowLine> read_slow_lines(const bson_t& reply) {
  std::vector<SlowLine> lines;
  bson_iter_t it, log;
  // A reply without a "log" array gives an empty list, not an error.
  if (!bson_iter_init_find(&it, &reply, "log") || !BSON_ITER_HOLDS_ARRAY(&it) || !bson_iter_recurse(&it, &log))
    return lines;
  while (bson_iter_next(&log)) {
    if (!BSON_ITER_HOLDS_UTF8(&log)) continue;
    std::uint32_t len = 0;
    const char* s = bson_iter_utf8(&log, &len);
    std::string_view line(s, len);
    // The id is taken from the raw text, so a line that a later getLog returns again gets the same
    // id.
    if (auto op = parse_slow_line(line)) lines.emplace_back(slow_line_id(line), std::move(*op));
  }
  return lines;
}

Result<std::vector<SlowLine>> fetch_slow(mongo::ClientPool& pool) {
  auto cmd = mongo::make_bson();
  BSON_APPEND_UTF8(cmd.get(), "getLog", "global");
  auto out = run_command(pool, "admin", *cmd);
  if (!out.ok) return out.app_error();
  return read_slow_lines(out.doc());
}

std::optional<double> current_slow_ms(mongo::ClientPool& pool) {
  auto out = run_command(pool, "admin", *profile_command());
  if (!out.ok) return std::nullopt;
  return ejson::get_path_f64(out.doc(), "slowms");
}

// Unlike current_slow_ms, a refused command is an error here; an empty value means the command
// succeeded but the reply held no slowms.
Result<std::optional<double>> change_slow_ms(mongo::ClientPool& pool, std::int64_t slow_ms) {
  auto out = run_command(pool, "admin", *profile_command(slow_ms));
  if (!out.ok) return out.app_error();
  return ejson::get_path_f64(out.doc(), "slowms");
}

}  // namespace orvendix::commands::metrics
