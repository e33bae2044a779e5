/*
 * Asks the server how it would run, or did run, a query. Both entry points end in explain(), which
 * wraps a finished command document, runs it through the connection's pool and converts the reply
 * to JSON. The aggregate path first parses the pipeline text and picks the verbosity; the find
 * path receives its command ready built.
 */
#include "commands/indexes/explain.h"

#include "commands/aggregation/pipeline.h"
#include "commands/common.h"
#include "ejson.h"
#include "shell_parser.h"

namespace orvendix::commands::indexes {

mongo::Bson explain_command(const bson_t& command, const std::optional<std::string>& verbosity) {
  auto out = mongo::make_bson();
  // "explain" must be the first key, since the server takes a command's name from the first field.
  // The command is copied in, so the result does not depend on the caller's document.
  BSON_APPEND_DOCUMENT(out.get(), "explain", &command);
  const std::string v = verbosity.value_or("executionStats");
  bson_append_utf8(out.get(), "verbosity", -1, v.data(), static_cast<int>(v.size()));
  return out;
}

mongo::Bson aggregate_command(std::string_view coll, const std::vector<mongo::Bson>& stages) {
  auto out = mongo::make_bson();
  bson_append_utf8(out.get(), "aggregate", -1, coll.data(), static_cast<int>(coll.size()));
  auto array = aggregation::to_array(stages);
  BSON_APPEND_ARRAY(out.get(), "pipeline", array.get());
  // The server expects a cursor document on aggregate; an empty one leaves the batch size to its
  // default.
  auto cursor = mongo::make_bson();
  BSON_APPEND_DOCUMENT(out.get(), "cursor", cursor.get());
  return out;
}

Result<boost::json::value> explain(const AppState& state, std::string_view conn_id, std::string_view db,
                                   const bson_t& command, const std::optional<std::string>& verbosity) {
  auto pool = state.client(conn_id);
  if (!pool) return std::move(pool).error();
  auto cmd = explain_command(command, verbosity);
  auto outcome = run_command(**pool, db, *cmd);
  if (!outcome.ok) return outcome.app_error();
  return ejson::bson_to_relaxed(outcome.doc());
}

Result<boost::json::value> explain_aggregate(const AppState& state, std::string_view conn_id, std::string_view db,
                                             std::string_view coll, std::string_view pipeline,
                                             const std::optional<std::string>& verbosity) {
  auto stages = shell_parser::parse_pipeline(pipeline);
  if (!stages) return std::move(stages).error();
  // An executed explain of $out or $merge writes on servers before 4.2, and later ones refuse it;
  // the planner's verbosity runs nothing.
  for (const auto& stage : *stages)
    if (aggregation::is_write_stage(*stage)) return explain(state, conn_id, db, *aggregate_command(coll, *stages), "queryPlanner");
  // The temporary command document lives until the end of this full expression, and explain()
  // blocks until the reply is in, so the reference it gets stays valid.
  return explain(state, conn_id, db, *aggregate_command(coll, *stages), verbosity);
}

Result<boost::json::value> explain_find_command(const AppState& state, std::string_view conn_id, std::string_view db,
                                                const bson_t& find_command, const std::optional<std::string>& verbosity) {
  return explain(state, conn_id, db, find_command, verbosity);
}

}  // namespace orvendix::commands::indexes
