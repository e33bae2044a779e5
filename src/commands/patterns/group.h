// Query patterns: slow operations grouped by (op, coll, shape), with their totals, reasons, kind,
// an index proposal and a stable id, most expensive first. Pure and synchronous.
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvendix::commands::patterns {

// One logged slow operation with the facts of the monitor that kept it. `op` is the operation in
// its JSON form (the monitor's SlowOp record: t, ns, op, durationMs, planSummary, docsExamined,
// keysExamined, nreturned, appName, client, command, hasSortStage, queryShapeHash,
// originatingCommand, sampled); missing or mistyped members read as empty, 0, null or false.
struct Observed {
  boost::json::object op;
  std::string conn_id;
  std::string server;   // the connection's display name
  double slow_ms = 100;  // the monitor's baseline, or 100 without one
};

struct PatternDb {
  std::string conn_id, server, db;
  std::uint64_t executions = 0;
  double total_ms = 0;
  std::optional<std::string> existing_index;  // set by the report
  bool index_check_failed = false;            // set by the report
  boost::json::value to_value() const;
};

struct PatternSuggestion {
  std::string keys;  // compact relaxed Extended JSON
  std::string keys_text;
  std::string name;
};

struct QueryPattern {
  std::string id, op, coll, shape, kind;
  std::vector<std::string> reasons;
  std::uint64_t executions = 0, slow_executions = 0;
  double total_ms = 0, avg_ms = 0, max_ms = 0, docs_examined = 0, keys_examined = 0, returned = 0;
  std::vector<PatternDb> databases;
  std::uint64_t server_count = 0;
  std::vector<std::string> apps, hosts, plans;
  std::optional<PatternSuggestion> suggestion;
  boost::json::object sample;
  std::string sample_conn_id;
  boost::json::value to_value() const;
};

// FNV-1a, 64-bit (offset basis 0xcbf29ce484222325, prime 0x100000001b3).
std::uint64_t fnv1a64(std::string_view bytes);

// FNV-1a, 64-bit, over op, 0x00, coll, 0x00, shape; 16 lower-case hex digits.
std::string pattern_id(std::string_view op, std::string_view coll, std::string_view shape);

// The host of a client address: [::1]:27017 gives ::1, 10.0.0.5:51234 gives 10.0.0.5, anything
// without a numeric port stays whole.
std::string client_host(std::string_view client);

// Groups in one pass; ordered by totalMs descending (IEEE total order), ties by id ascending.
std::vector<QueryPattern> group(const std::vector<Observed>& ops);

}  // namespace orvendix::commands::patterns
