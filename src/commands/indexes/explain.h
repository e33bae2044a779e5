// Explain: wraps a find or aggregate command in {explain, verbosity} and hands the server's reply
// back whole as relaxed Extended JSON. Blocking: run on the blocking pool.
#pragma once

#include "error.h"
#include "platform/mongo/bson.h"
#include "state.h"

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvendix::commands::indexes {

// {explain: command, verbosity: verbosity or "executionStats"}; the verbosity goes unchecked.
mongo::Bson explain_command(const bson_t& command, const std::optional<std::string>& verbosity);

// {aggregate: coll, pipeline: [stages], cursor: {}}.
mongo::Bson aggregate_command(std::string_view coll, const std::vector<mongo::Bson>& stages);

// Runs the explain of `command` on `db` of an open connection, without a time limit.
// "conn.notConnected", or the driver error of the refusal.
Result<boost::json::value> explain(const AppState& state, std::string_view conn_id, std::string_view db,
                                   const bson_t& command, const std::optional<std::string>& verbosity);

// explain_aggregate: parses the pipeline text first ("parse." codes even on a closed
// connection), then explains it on `db` with the stages unchanged; a pipeline holding $out or
// $merge is explained at "queryPlanner" whatever the verbosity asked, so that nothing runs.
Result<boost::json::value> explain_aggregate(const AppState& state, std::string_view conn_id, std::string_view db,
                                             std::string_view coll, std::string_view pipeline,
                                             const std::optional<std::string>& verbosity);

// The body of explain_find once its query is parsed and built: explains the given find command
// document (what the find query model's to_command builds for `coll`) on `db`.
Result<boost::json::value> explain_find_command(const AppState& state, std::string_view conn_id, std::string_view db,
                                                const bson_t& find_command, const std::optional<std::string>& verbosity);

}  // namespace orvendix::commands::indexes
