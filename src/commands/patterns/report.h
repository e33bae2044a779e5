// The query patterns report: the slow operations of every live monitor grouped into patterns
// (at most 200), the first 60 proposals checked against each database's existing indexes, and
// the contributing servers. Nothing in it fails: a failed index listing marks its database.
#pragma once

#include "commands/analyze/advisor.h"
#include "commands/patterns/capture.h"
#include "commands/patterns/group.h"

#include <boost/json/value.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvendix::commands::patterns {

inline constexpr std::size_t kMaxPatterns = 200;
inline constexpr std::size_t kMaxIndexChecks = 60;

// One live monitor as the report reads it (each member copied through its own accessor).
struct MonitorView {
  std::string conn_id;
  std::string name;  // the connection's display name
  std::optional<double> baseline_ms;
  std::optional<std::uint64_t> capture_until_ms;
  std::vector<boost::json::object> ops;  // the 5000-entry ring, oldest first, SlowOp JSON form
  std::optional<RestoreFailure> restore_failure;
};

// The index listing of (connId, db, coll); none when no listing was possible.
using IndexLister = std::function<std::optional<analyze::IndexListing>(const std::string& conn_id, const std::string& db,
                                                                       const std::string& coll)>;

// {patterns, servers}. Each (connection, database, collection) is listed at most once. A pattern
// whose collection is a view in any of its databases gets no proposal.
// Servers: {connId, name, slowMs, captureUntilMs, observed, restoreFailed}.
boost::json::value build_report(const std::vector<MonitorView>& monitors, const IndexLister& list_indexes);

}  // namespace orvendix::commands::patterns
