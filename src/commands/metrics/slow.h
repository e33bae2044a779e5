// Slow-query log lines: one structured "Slow query" line of the server's log read into a SlowOp,
// and the line's id (SipHash-1-3, zero key, over the text and a 0xFF byte), which is the same in
// every scrape and every run so that a line returned again is recognised. Pure.
#pragma once

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvendix::commands::metrics {

struct SlowOp {
  std::string t, ns, op;
  double duration_ms = 0;
  std::string plan_summary;
  std::optional<double> docs_examined, keys_examined, nreturned;
  std::string app_name, client;
  boost::json::value command;  // null when the line has none
  bool has_sort_stage = false;
  std::optional<std::string> query_shape_hash;
  std::optional<boost::json::value> originating_command;
  bool sampled = false;
};

// Nothing when the line is not a "Slow query" line of a user connection, or logs one of the
// monitoring commands (this program's own polling and the drivers' handshakes).
std::optional<SlowOp> parse_slow_line(std::string_view line);

std::uint64_t slow_line_id(std::string_view line);

boost::json::value to_json(const SlowOp& op);
boost::json::value to_json(const std::vector<SlowOp>& ops);

}  // namespace orvendix::commands::metrics
