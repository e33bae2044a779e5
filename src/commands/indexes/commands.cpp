/*
 * Turns page requests about a collection's indexes into server commands. The handlers that manage
 * indexes read target and arguments from the invocation, get the connection's pool from the app
 * state, build a BSON command and run it on the target database; a refusal goes back as an
 * AppError, a success as a JSON value. Listing joins the replies of three server calls by index
 * name. The explain handlers fetch no pool, because the explain functions do so once the query is
 * parsed. The register functions at the end make the handlers reachable.
 */
#include "commands/indexes/commands.h"

#include "commands/aggregation/runner.h"
#include "commands/indexes/explain.h"
#include "commands/indexes/index_info.h"
#include "commands/common.h"
#include "state.h"

#include <boost/json/array.hpp>

#include <string>

namespace orvendix::commands::indexes {

namespace json = boost::json;

namespace {

// The length comes from the view, so `text` needs no terminating zero; `key` does, because -1
// makes libbson measure it.
void append_text(bson_t* doc, const char* key, std::string_view text) {
  bson_append_utf8(doc, key, -1, text.data(), static_cast<int>(text.size()));
}

// One stage {name: {inner}} on its own, for the statistics aggregations.
std::vector<mongo::Bson> single_stage(const char* name, const char* inner_key) {
  std::vector<mongo::Bson> stages;
  auto stage = mongo::make_bson();
  auto inner = mongo::make_bson();
  // "$collStats" with "storageStats" gives {$collStats: {storageStats: {}}}; a null inner_key
  // leaves the options empty, as in {$indexStats: {}}.
  if (inner_key) {
    auto empty = mongo::make_bson();
    BSON_APPEND_DOCUMENT(inner.get(), inner_key, empty.get());
  }
  BSON_APPEND_DOCUMENT(stage.get(), name, inner.get());
  stages.push_back(std::move(stage));
  return stages;
}

Reply list_indexes(Invocation& in) {
  auto& state = in.state<AppState>("state");
  const auto t = collection_target(in);
  auto pool = state.client(t.conn_id);
  if (!pool) return std::move(pool).error();

  auto cmd = mongo::make_bson();
  append_text(cmd.get(), "listIndexes", t.coll);
  append_time_limit(cmd.get());
  auto listed = run_command(**pool, t.db, *cmd);
  if (!listed.ok) return listed.app_error();
  const auto specs = listed_specs(listed.doc());

  // Sizes and usage are best effort: a refusal leaves their fields null.
  auto coll = (*pool)->collection(t.db, t.coll);
  // Both statistics aggregations share this options document and so run under the same time limit.
  auto limited = mongo::make_bson();
  append_time_limit(limited.get());
  SizeMap sizes;
  // The test for an empty result has to come before front(). With no document `sizes` stays empty,
  // and index_info then finds no entry for a name and writes null.
  if (auto stats = aggregation::aggregate(coll, single_stage("$collStats", "storageStats"), limited.get()); stats && !stats->empty())
    sizes = read_sizes(*stats->front());
  UsageMap usage;
  if (auto stats = aggregation::aggregate(coll, single_stage("$indexStats", nullptr), limited.get()))
    for (const auto& doc : *stats) add_usage(usage, *doc);

  json::array out;
  out.reserve(specs.size());
  // The listing decides which indexes appear and in what order; sizes and usage are only looked up
  // by name, so a statistics entry without a listed index is dropped.
  for (const auto& spec : specs) out.push_back(index_info(*spec, sizes, usage));
  return json::value(std::move(out));
}

Reply create_index(Invocation& in) {
  auto& state = in.state<AppState>("state");
  const auto t = collection_target(in);
  const auto keys = in.arg<std::string>("keys");
  const auto options = in.opt<std::string>("options").value_or("");
  // Built before the pool is asked for, so a syntax error in either text is reported even when the
  // connection is closed.
  auto spec = build_index_spec(keys, options);
  if (!spec) return std::move(spec).error();
  auto pool = state.client(t.conn_id);
  if (!pool) return std::move(pool).error();

  auto cmd = mongo::make_bson();
  append_text(cmd.get(), "createIndexes", t.coll);
  // `indexes` writes into the buffer of `cmd`: nothing may be appended to `cmd` itself until
  // bson_append_array_end closes the array. BSON arrays are keyed by position, hence "0" for the
  // single element.
  bson_t indexes;
  BSON_APPEND_ARRAY_BEGIN(cmd.get(), "indexes", &indexes);
  BSON_APPEND_DOCUMENT(&indexes, "0", spec->spec.get());
  bson_append_array_end(cmd.get(), &indexes);
  auto outcome = run_command(**pool, t.db, *cmd);
  if (!outcome.ok) return outcome.app_error();
  return json::value(json::string(spec->name));
}

Reply drop_index(Invocation& in) {
  auto& state = in.state<AppState>("state");
  const auto t = collection_target(in);
  const auto name = in.arg<std::string>("name");
  // The server reads "*" as every index but _id: dropping one index must never drop them all.
  if (name == "*") return AppError("idx.badName").with("name", name);
  auto pool = state.client(t.conn_id);
  if (!pool) return std::move(pool).error();
  auto cmd = mongo::make_bson();
  append_text(cmd.get(), "dropIndexes", t.coll);
  append_text(cmd.get(), "index", name);
  auto outcome = run_command(**pool, t.db, *cmd);
  if (!outcome.ok) return outcome.app_error();
  return json::value(nullptr);
}

Reply set_index_hidden(Invocation& in) {
  auto& state = in.state<AppState>("state");
  const auto t = collection_target(in);
  const auto name = in.arg<std::string>("name");
  // One command serves both directions: true hides the index from the query planner, false makes
  // it visible again.
  const bool hidden = in.arg<bool>("hidden");
  auto pool = state.client(t.conn_id);
  if (!pool) return std::move(pool).error();
  auto cmd = mongo::make_bson();
  append_text(cmd.get(), "collMod", t.coll);
  bson_t index;
  // As with the array in create_index, the sub-document must be closed before `cmd` is used again
  // or sent.
  BSON_APPEND_DOCUMENT_BEGIN(cmd.get(), "index", &index);
  append_text(&index, "name", name);
  BSON_APPEND_BOOL(&index, "hidden", hidden);
  bson_append_document_end(cmd.get(), &index);
  auto outcome = run_command(**pool, t.db, *cmd);
  if (!outcome.ok) return outcome.app_error();
  return json::value(nullptr);
}

Reply explain_aggregate_command(Invocation& in) {
  auto& state = in.state<AppState>("state");
  const auto t = collection_target(in);
  const auto pipeline = in.arg<std::string>("pipeline");
  const auto verbosity = in.opt<std::string>("verbosity");
  // `verbosity` is passed on still optional, because the default and the exception for writing
  // pipelines are settled in the explain functions.
  auto reply = explain_aggregate(state, t.conn_id, t.db, t.coll, pipeline, verbosity);
  if (!reply) return std::move(reply).error();
  return std::move(reply).value();
}

}  // namespace

void register_index_commands(CommandTable& table) {
  table.add("list_indexes", Runs::server, list_indexes);
  table.add("create_index", Runs::server, create_index);
  table.add("drop_index", Runs::server, drop_index);
  table.add("set_index_hidden", Runs::server, set_index_hidden);
  table.add("explain_aggregate", Runs::server, explain_aggregate_command);
}

void register_explain_find(CommandTable& table, FindCommandBuilder build) {
  // The builder is moved into the handler, which keeps it alive after this function has returned.
  table.add("explain_find", Runs::server, [build = std::move(build)](Invocation& in) -> Reply {
    auto& state = in.state<AppState>("state");
    const auto t = collection_target(in);
    const auto query = in.arg<json::value>("query");
    const auto verbosity = in.opt<std::string>("verbosity");
    auto command = build(query, t.coll);
    if (!command) return std::move(command).error();
    // `command` owns the document that is passed by reference here, so it has to stay in scope
    // until the explain has returned.
    auto reply = explain_find_command(state, t.conn_id, t.db, **command, verbosity);
    if (!reply) return std::move(reply).error();
    return std::move(reply).value();
  });
}

}  // namespace orvendix::commands::indexes
