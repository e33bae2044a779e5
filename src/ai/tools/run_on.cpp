/*
 * Looks a tool's name up in a fixed table and runs the matching function against one target on one
 * connection. Some tools build BSON and go to the server through the pool; others hand the
 * connection id and the shared AppState to the command areas. Errors that come back as a Result, a
 * command outcome or a driver error are turned into ToolError by take, command and fail, so the
 * tool bodies read straight through. The target's database and collection are optional: need_db,
 * need_coll or need_both has to run before a helper that dereferences them.
 */
#include "ai/tools/run_on.h"

#include "commands/aggregation/runner.h"
#include "commands/analyze/analyze_command.h"
#include "commands/database/database.h"
#include "commands/documents/writes.h"
#include "commands/metrics/fetch.h"
#include "commands/metrics/monitor.h"
#include "commands/schema/analyze.h"
#include "commands/schema/commands.h"
#include "commands/common.h"
#include "ejson.h"
#include "shell_parser.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>

namespace orvendix::ai::tools {

namespace json = boost::json;
namespace agg = commands::aggregation;

namespace {

using Runner = std::string (*)(const json::value&, const Target&, mongo::ClientPool&, const AppState&);

// The returned reference points into the Target and is good only as long as the Target lives. The
// same holds for need_coll.
const std::string& need_db(const Target& t) {
  if (!t.database) throw ToolError("Pass 'database' (the user has no database open).");
  return *t.database;
}
const std::string& need_coll(const Target& t) {
  if (!t.collection) throw ToolError("Pass 'collection' (the user has no collection open).");
  return *t.collection;
}
// Database, then collection.
void need_both(const Target& t) {
  need_db(t);
  need_coll(t);
}

// Being noreturn, it can end a failure branch without a dummy return value; the code after the
// check may then rely on success.
[[noreturn]] void fail(const AppError& e) { throw ToolError(e.to_string()); }

// Unwraps a command area's Result: the value is moved out, an error leaves as ToolError. The
// Result is taken by value, so a temporary can be passed straight in.
template <class T>
T take(Result<T> r) {
  if (!r) fail(r.error());
  return std::move(*r);
}

// A number at a path as a JSON double, null when absent or not a number.
json::value num(const bson_t& doc, std::string_view path) {
  // Integers come out as doubles too, so a reader of the JSON sees one number type whichever BSON
  // type the server chose.
  auto v = ejson::get_path_f64(doc, path);
  return v ? json::value(*v) : json::value(nullptr);
}

// A command's reply, or its failure thrown.
commands::CommandOutcome command(mongo::ClientPool& pool, std::string_view db, const bson_t& cmd) {
  auto out = commands::run_command(pool, db, cmd);
  if (!out.ok) fail(out.app_error());
  return out;
}

// The collection a tool names (a language model writes the names): names the driver cannot take
// whole end the tool with that error.
mongo::Collection collection_of(mongo::ClientPool& pool, const Target& t) {
  // Both names are dereferenced unchecked, so the caller must have run need_both first.
  bson_error_t error;
  auto coll = pool.collection(*t.database, *t.collection, &error);
  if (!coll) fail(AppError::from(error));
  return std::move(*coll);
}

// Looks only at the top level, unlike num, which follows a dotted path. A member that is absent or
// not a document gives null, so the key still appears in the tool's result.
json::value relaxed_member(const bson_t& doc, const char* key) {
  bson_iter_t it;
  if (bson_iter_init_find(&it, &doc, key) && BSON_ITER_HOLDS_DOCUMENT(&it)) return ejson::bson_to_relaxed(it);
  return nullptr;
}

// Needs need_both beforehand, through collection_of. A null opts means no options, and so no time
// limit from here; an error from the server ends the tool.
std::vector<mongo::Bson> aggregate(mongo::ClientPool& pool, const Target& t, const std::vector<mongo::Bson>& stages,
                                   const bson_t* opts) {
  auto coll = collection_of(pool, t);
  return take(agg::aggregate(coll, stages, opts));
}

// Makes a one-field stage such as {"$collStats": body}. The append copies the body, so the caller
// may pass a temporary, as list_indexes does.
mongo::Bson stage(const char* op, const bson_t& body) {
  mongo::Bson s = mongo::make_bson();
  BSON_APPEND_DOCUMENT(s.get(), op, &body);
  return s;
}

// Shared by the aggregate and explain tools, so both put a pipeline through the same write-stage
// check before anything is sent to the server.
std::vector<mongo::Bson> parse_stages(std::string_view text) {
  auto stages = take(shell_parser::parse_pipeline(text));
  reject_write_stages(stages);
  return stages;
}

// ---- read tools -------------------------------------------------------------------------------

std::string list_databases(const json::value&, const Target& t, mongo::ClientPool&, const AppState& state) {
  // Goes through AppState and the connection id, not the pool, and needs neither a database nor a
  // collection.
  return pretty(take(commands::database::list_databases(state, t.connection_id)));
}

// Cuts each listed entry down to its name and its kind, which the result calls "type". The lookups
// with at() throw if an entry lacks one of the two.
std::string list_collections(const json::value&, const Target& t, mongo::ClientPool&, const AppState& state) {
  json::value listed = take(commands::database::list_collections(state, t.connection_id, need_db(t)));
  json::array out;
  for (const auto& c : listed.as_array())
    out.push_back(json::object{{"name", c.at("name")}, {"type", c.at("kind")}});
  return pretty(out);
}

// Runs a pipeline of one $collStats stage and picks a fixed set of figures from its storageStats
// document. When there is no such document, stats stays empty: the figures become null and
// "capped" false, and the tool still answers.
std::string collection_stats(const json::value&, const Target& t, mongo::ClientPool& pool, const AppState&) {
  need_both(t);
  mongo::Bson body = mongo::make_bson();
  mongo::Bson storage = mongo::make_bson();
  BSON_APPEND_DOCUMENT(body.get(), "storageStats", storage.get());
  std::vector<mongo::Bson> stages;
  stages.push_back(stage("$collStats", *body));
  auto docs = aggregate(pool, t, stages, nullptr);
  mongo::Bson stats = mongo::make_bson();
  if (!docs.empty()) {
    bson_iter_t it;
    if (bson_iter_init_find(&it, docs.front().get(), "storageStats") && BSON_ITER_HOLDS_DOCUMENT(&it)) {
      std::uint32_t len;
      const std::uint8_t* data;
      bson_iter_document(&it, &len, &data);
      // bson_iter_document only points into the buffer of docs.front(); bson_new_from_data copies
      // those bytes, so stats owns its own document.
      stats = mongo::Bson(bson_new_from_data(data, len));
    }
  }
  // A "capped" that is missing or not a boolean counts as false, so the result holds a plain true
  // or false.
  bson_iter_t capped;
  bool is_capped = bson_iter_init_find(&capped, stats.get(), "capped") && BSON_ITER_HOLDS_BOOL(&capped) &&
                   bson_iter_bool(&capped);
  json::object o;
  o["ns"] = t.ns();
  for (const char* key : {"count", "size", "avgObjSize", "storageSize", "nindexes", "totalIndexSize"})
    o[key] = num(*stats, key);
  o["indexSizes"] = relaxed_member(*stats, "indexSizes");
  o["capped"] = is_capped;
  return pretty(o);
}

// Joins two sources: the index definitions from the listIndexes command, whose failure ends the
// tool, and the usage counters from $indexStats, whose failure leaves "usage" empty.
std::string list_indexes(const json::value&, const Target& t, mongo::ClientPool& pool, const AppState&) {
  need_both(t);
  mongo::Bson cmd = mongo::make_bson();
  BSON_APPEND_UTF8(cmd.get(), "listIndexes", t.collection->c_str());
  auto reply = command(pool, *t.database, *cmd);
  json::array indexes;
  // The iterator points into the reply's buffer, so reply has to outlive the loop. Each definition
  // is converted to JSON on the spot, which leaves nothing pointing there afterwards.
  if (auto batch = ejson::get_path(reply.doc(), "cursor.firstBatch"); batch && BSON_ITER_HOLDS_ARRAY(&*batch)) {
    bson_iter_t child;
    if (bson_iter_recurse(&*batch, &child))
      while (bson_iter_next(&child)) indexes.push_back(ejson::bson_to_relaxed(child));
  }
  json::array usage;
  std::vector<mongo::Bson> stages;
  stages.push_back(stage("$indexStats", *mongo::make_bson()));
  // Calls agg::aggregate directly because the local aggregate helper would throw on an error, and
  // the index list would be lost with it.
  auto coll = collection_of(pool, t);
  if (auto docs = agg::aggregate(coll, stages, nullptr)) {  // not every server or user may: then no usage
    for (const auto& d : *docs) {
      bson_iter_t name;
      bool has_name = bson_iter_init_find(&name, d.get(), "name") && BSON_ITER_HOLDS_UTF8(&name);
      usage.push_back(json::object{{"name", has_name ? bson_iter_utf8(&name, nullptr) : ""},
                                   {"ops", num(*d, "accesses.ops")}});
    }
  }
  return pretty(json::object{{"indexes", std::move(indexes)}, {"usage", std::move(usage)}});
}

// Samples documents that match the filter, or the whole collection without one, and derives the
// fields from that sample alone. "sampled" is the number of documents really read, which may be
// below the size asked for.
std::string sample_schema(const json::value& args, const Target& t, mongo::ClientPool& pool, const AppState&) {
  need_both(t);
  mongo::Bson filter = arg_doc(args, "filter").value_or(mongo::make_bson());
  auto coll = collection_of(pool, t);
  // The schema view's sample: the first documents where the server has no $sample.
  const auto size = arg_int(args, "sample_size", 200, 1000);
  auto sample = take(commands::schema::sample_documents(coll, *filter, size, nullptr));
  json::array fields;
  for (const auto& f : commands::schema::analyze(sample.docs)) fields.push_back(commands::schema::to_json(f));
  // How the sample was drawn travels with the result, since the first documents may not represent
  // the collection; the longer note is added only in that case.
  json::object out{{"sampled", sample.docs.size()}, {"sampleMethod", sample.random ? "random" : "first"}};
  if (!sample.random)
    out["sampledFrom"] = "the first documents in natural order (the server has no $sample), not a random sample";
  out["fields"] = std::move(fields);
  return pretty(out);
}

// Collects the whole result in memory before printing it; the limit, which goes into the options
// on every call, keeps that list short.
std::string find(const json::value& args, const Target& t, mongo::ClientPool& pool, const AppState&) {
  need_both(t);
  mongo::Bson filter = arg_doc(args, "filter").value_or(mongo::make_bson());
  mongo::Bson opts = mongo::make_bson();
  BSON_APPEND_INT64(opts.get(), "limit", arg_int(args, "limit", 20, 100));
  BSON_APPEND_INT64(opts.get(), "maxTimeMS", kFindTimeMs);
  if (auto projection = arg_doc(args, "projection")) BSON_APPEND_DOCUMENT(opts.get(), "projection", projection->get());
  if (auto sort = arg_doc(args, "sort")) BSON_APPEND_DOCUMENT(opts.get(), "sort", sort->get());
  const auto* o = args.if_object();
  // A skip that is negative or not an integer is left out, so the query starts at the first match:
  // -5 and 2.5 both act like no skip. Boost.JSON's parser yields uint64 only for integers above
  // INT64_MAX, which BSON's int64 cannot hold; those are clamped to INT64_MAX.
  if (const json::value* skip = o ? o->if_contains("skip") : nullptr) {
    if (skip->is_int64() && skip->get_int64() >= 0) BSON_APPEND_INT64(opts.get(), "skip", skip->get_int64());
    else if (skip->is_uint64()) BSON_APPEND_INT64(opts.get(), "skip", INT64_MAX);
  }
  auto coll = collection_of(pool, t);
  auto cursor = coll.find(*filter, opts.get());
  std::vector<mongo::Bson> docs;
  // The driver owns the document and may reuse its memory at the following next(), hence the copy
  // of each one.
  const bson_t* doc;
  while (cursor->next(&doc)) docs.push_back(mongo::copy_bson(*doc));
  // next() returns false both at the end of the results and on an error, so only this check after
  // the loop tells a complete list from one cut short, for instance by the time limit. The reply
  // belongs to the cursor and is read while the cursor lives.
  bson_error_t error;
  const bson_t* reply = nullptr;
  if (cursor->failed(&error, &reply)) fail(AppError::from(error, reply));
  return pretty(docs_json(docs));
}

// Counts the matching documents on the server instead of using the collection's metadata, so the
// figure is exact but may need a scan; hence the time limit.
std::string count(const json::value& args, const Target& t, mongo::ClientPool& pool, const AppState&) {
  need_both(t);
  mongo::Bson filter = arg_doc(args, "filter").value_or(mongo::make_bson());
  mongo::Bson opts = mongo::make_bson();
  BSON_APPEND_INT64(opts.get(), "maxTimeMS", kFindTimeMs);
  auto coll = collection_of(pool, t);
  bson_error_t error;
  mongo::Reply reply;
  // The driver reports failure as -1, so a count of 0 is a valid answer and only negative values
  // are errors.
  std::int64_t n = mongoc_collection_count_documents(coll.get(), filter.get(), opts.get(), nullptr, reply.get(), &error);
  if (n < 0) fail(AppError::from(error, reply.ptr()));
  return json::serialize(json::object{{"ns", t.ns()}, {"count", n}});
}

// Runs the caller's pipeline with one more stage at its end and with a longer time limit than
// find.
std::string aggregate_tool(const json::value& args, const Target& t, mongo::ClientPool& pool, const AppState&) {
  need_both(t);
  auto stages = parse_stages(arg_text(args, "pipeline").value_or(""));
  // Placed after the caller's stages, the $limit caps the output without changing what they
  // compute. With 50 here, a pipeline ending in $limit 500 returns at most 50 documents and one
  // ending in $limit 10 still at most 10.
  mongo::Bson limit = mongo::make_bson();
  BSON_APPEND_INT64(limit.get(), "$limit", arg_int(args, "limit", 50, 100));
  stages.push_back(std::move(limit));
  mongo::Bson opts = mongo::make_bson();
  BSON_APPEND_INT64(opts.get(), "maxTimeMS", kAggregateTimeMs);
  // Lets large sorts and groups spill to temporary files on the server instead of failing at the
  // memory limit.
  BSON_APPEND_BOOL(opts.get(), "allowDiskUse", true);
  return pretty(docs_json(aggregate(pool, t, stages, opts.get())));
}

// Explains a pipeline when one with text is given, and then ignores filter, sort and projection;
// otherwise it explains a find made from those three. The inner command is built first and then
// wrapped whole in the explain command.
std::string explain(const json::value& args, const Target& t, mongo::ClientPool& pool, const AppState&) {
  need_both(t);
  mongo::Bson inner = mongo::make_bson();
  auto text = arg_text(args, "pipeline");
  if (text && !blank(*text)) {
    auto stages = parse_stages(*text);
    // The server takes a command's name from its first field, so "aggregate" has to be appended
    // before the rest; "find" and "explain" below follow the same rule.
    BSON_APPEND_UTF8(inner.get(), "aggregate", t.collection->c_str());
    bson_t array;
    // A BSON array is a document whose keys are "0", "1", "2" and so on, hence the index as key.
    // The child must be closed with bson_append_array_end before inner takes another field.
    BSON_APPEND_ARRAY_BEGIN(inner.get(), "pipeline", &array);
    for (std::size_t i = 0; i < stages.size(); ++i)
      BSON_APPEND_DOCUMENT(&array, std::to_string(i).c_str(), stages[i].get());
    bson_append_array_end(inner.get(), &array);
    // The aggregate command requires a cursor document; an empty one asks for the default batch
    // size.
    BSON_APPEND_DOCUMENT(inner.get(), "cursor", mongo::make_bson().get());
    BSON_APPEND_INT64(inner.get(), "maxTimeMS", kAggregateTimeMs);
  } else {
    mongo::Bson filter = arg_doc(args, "filter").value_or(mongo::make_bson());
    auto sort = arg_doc(args, "sort");
    auto projection = arg_doc(args, "projection");
    BSON_APPEND_UTF8(inner.get(), "find", t.collection->c_str());
    BSON_APPEND_DOCUMENT(inner.get(), "filter", filter.get());
    if (sort) BSON_APPEND_DOCUMENT(inner.get(), "sort", sort->get());
    if (projection) BSON_APPEND_DOCUMENT(inner.get(), "projection", projection->get());
    BSON_APPEND_INT64(inner.get(), "maxTimeMS", kFindTimeMs);
  }
  mongo::Bson cmd = mongo::make_bson();
  BSON_APPEND_DOCUMENT(cmd.get(), "explain", inner.get());
  // At this verbosity the server really executes the winning plan to gather its figures, so an
  // explain can take as long as the query itself; the maxTimeMS in the inner command bounds it.
  BSON_APPEND_UTF8(cmd.get(), "verbosity", "executionStats");
  return pretty(ejson::bson_to_relaxed(command(pool, *t.database, *cmd).doc()));
}

// ---- server and analysis tools ------------------------------------------------------------------

std::string server_status(const json::value&, const Target&, mongo::ClientPool& pool, const AppState&) {
  // Runs against admin whatever the target says, then picks a small set of figures out of a large
  // reply. A figure the server does not report, such as the cache sizes under another storage
  // engine, turns into null instead of ending the tool.
  mongo::Bson cmd = mongo::make_bson();
  BSON_APPEND_INT32(cmd.get(), "serverStatus", 1);
  BSON_APPEND_INT32(cmd.get(), "repl", 1);
  // Leaves the bulky lock section out of the reply, as nothing below reads it.
  BSON_APPEND_INT32(cmd.get(), "locks", 0);
  auto out = command(pool, "admin", *cmd);
  const bson_t& r = out.doc();
  // A missing text becomes an empty string, while a missing number becomes null through num.
  auto text = [&](const char* key) -> json::value {
    bson_iter_t it;
    return bson_iter_init_find(&it, &r, key) && BSON_ITER_HOLDS_UTF8(&it) ? json::value(bson_iter_utf8(&it, nullptr))
                                                                           : json::value("");
  };
  // Stays null when the reply has no repl section, as on a standalone server. Inside the section,
  // each of the two members falls back to null by itself.
  json::value repl = nullptr;
  if (auto rp = ejson::get_path(r, "repl"); rp && BSON_ITER_HOLDS_DOCUMENT(&*rp)) {
    auto set_name = ejson::get_path(r, "repl.setName");
    auto primary = ejson::get_path(r, "repl.isWritablePrimary");
    repl = json::object{
        {"setName", set_name && BSON_ITER_HOLDS_UTF8(&*set_name) ? json::value(bson_iter_utf8(&*set_name, nullptr))
                                                                  : json::value(nullptr)},
        {"isWritablePrimary",
         primary && BSON_ITER_HOLDS_BOOL(&*primary) ? json::value(bson_iter_bool(&*primary)) : json::value(nullptr)}};
  }
  json::object o;
  o["host"] = text("host");
  o["version"] = text("version");
  o["uptimeSecs"] = num(r, "uptime");
  o["connections"] = json::object{{"current", num(r, "connections.current")},
                                  {"available", num(r, "connections.available")},
                                  {"active", num(r, "connections.active")}};
  o["opcounters"] = relaxed_member(r, "opcounters");
  o["memMB"] = json::object{{"resident", num(r, "mem.resident")}, {"virtual", num(r, "mem.virtual")}};
  o["wiredTigerCache"] = json::object{{"bytesInCache", num(r, "wiredTiger.cache.bytes currently in the cache")},
                                      {"maxBytes", num(r, "wiredTiger.cache.maximum bytes configured")},
                                      {"dirtyBytes", num(r, "wiredTiger.cache.tracked dirty bytes in the cache")}};
  o["queues"] = json::object{{"readers", num(r, "globalLock.currentQueue.readers")},
                             {"writers", num(r, "globalLock.currentQueue.writers")}};
  o["opLatenciesUs"] = relaxed_member(r, "opLatencies");
  o["repl"] = std::move(repl);
  return pretty(o);
}

std::string current_ops(const json::value&, const Target&, mongo::ClientPool& pool, const AppState&) {
  return pretty(commands::metrics::to_json(take(commands::metrics::fetch_ops(pool, false))));
}

// Takes the operations the connection's monitor has already gathered and asks the server only when
// there is no monitor or its list is empty.
std::string slow_operations(const json::value& args, const Target& t, mongo::ClientPool& pool, const AppState& state) {
  auto limit = static_cast<std::size_t>(arg_int(args, "limit", 30, 100));
  std::vector<commands::metrics::SlowOp> ops;
  if (auto monitor = state.monitor(t.connection_id)) ops = monitor->recent_slow();
  if (ops.empty())
    for (auto& [id, op] : take(commands::metrics::fetch_slow(pool))) ops.push_back(std::move(op));
  // Reversing comes before cutting, so the entries kept are those from the end of the list: a, b,
  // c with a limit of 2 gives c, b.
  std::reverse(ops.begin(), ops.end());
  if (ops.size() > limit) ops.resize(limit);
  return pretty(commands::metrics::to_json(ops));
}

// Parses the logged command, works out its collection and passes both on with the figures from the
// log. Those figures come from the arguments and are not measured here.
std::string analyze_query(const json::value& args, const Target& t, mongo::ClientPool& pool, const AppState&) {
  mongo::Bson cmd = take(shell_parser::parse_document(arg_text(args, "command").value_or("")));
  std::string coll = t.collection.value_or("");
  bson_iter_t first;
  // In a command such as {find: "orders"} the first field's value names the collection, and it
  // wins over the target's. When that value is not a string, as in {getMore: 5}, the target's
  // collection stays.
  if (bson_iter_init(&first, cmd.get()) && bson_iter_next(&first) && BSON_ITER_HOLDS_UTF8(&first))
    coll = bson_iter_utf8(&first, nullptr);
  const std::string& db = need_db(t);
  commands::analyze::LoggedStats stats;
  stats.docs_examined = arg_number(args, "docs_examined");
  stats.keys_examined = arg_number(args, "keys_examined");
  stats.nreturned = arg_number(args, "returned");
  if (const auto* o = args.if_object())
    if (const json::value* p = o->if_contains("plan_summary"); p && p->is_string())
      stats.plan_summary = std::string(p->get_string());
  stats.has_sort_stage = arg_flag(args, "has_sort_stage");
  auto analysis = take(commands::analyze::analyze_with(pool, db, coll, ejson::bson_to_relaxed(*cmd), stats));
  return pretty(analysis.to_value());
}

// The read commands that can scan a collection get the time limit of a find.
bool scans(std::string_view name) {
  // The sizes are compared first because std::equal reads as many characters from name as s has.
  // Case is ignored, so "datasize" matches "dataSize".
  for (std::string_view s : {"count", "distinct", "dataSize"})
    if (s.size() == name.size() &&
        std::equal(s.begin(), s.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
      return true;
  return false;
}

// Sends the parsed command as written, apart from a time limit that may be added, and runs it on
// admin when the target has no database.
std::string run_read_command(const json::value& args, const Target& t, mongo::ClientPool& pool, const AppState&) {
  mongo::Bson cmd = take(shell_parser::parse_document(arg_text(args, "command").value_or("")));
  bson_iter_t it;
  // Only the first key, the command's name, decides. {count: "orders"} gains maxTimeMS 30000; a
  // command that brings its own maxTimeMS keeps it, since a second field of that name would be a
  // duplicate.
  if (bson_iter_init(&it, cmd.get()) && bson_iter_next(&it) && scans(bson_iter_key(&it)) &&
      !bson_has_field(cmd.get(), "maxTimeMS"))
    BSON_APPEND_INT64(cmd.get(), "maxTimeMS", kFindTimeMs);
  return pretty(ejson::bson_to_relaxed(command(pool, t.database.value_or("admin"), *cmd).doc()));
}

// ---- write tools --------------------------------------------------------------------------------

std::string insert_documents(const json::value& args, const Target& t, mongo::ClientPool&, const AppState& state) {
  // The insert returns the new ids as the text of a JSON array; the message gives only their
  // number.
  need_both(t);
  std::string ids = take(commands::documents::insert_documents(state, t.connection_id, *t.database, *t.collection,
                                                               arg_text(args, "documents").value_or("")));
  json::parse_options deep;
  // Boost.JSON stops at a depth of 32 by default. By now the documents are already written, so a
  // parse error here would make a successful insert end in an exception.
  deep.max_depth = 1000;  // an _id may be a nested document
  std::size_t n = json::parse(ids, {}, deep).as_array().size();
  return std::to_string(n) + " document(s) inserted into " + t.ns() + ".";
}

// Accepts an operator document or a pipeline and changes one matching document, or all of them
// with 'multi'. Without a filter the empty one is used, which matches every document in the
// collection.
std::string update_documents(const json::value& args, const Target& t, mongo::ClientPool& pool, const AppState&) {
  need_both(t);
  mongo::Bson filter = arg_doc(args, "filter").value_or(mongo::make_bson());
  std::string text = arg_text(args, "update").value_or("");
  bool multi = arg_flag(args, "multi");
  // Parsed once just to learn the type, then again by the parser for that type. Any type other
  // than array or document is refused before the server is contacted.
  auto value = take(shell_parser::parse_value(text));
  mongo::Bson update;
  if (value.type() == BSON_TYPE_ARRAY) {
    auto stages = take(shell_parser::parse_pipeline(text));
    // The driver takes the update as one bson_t and recognises a pipeline by its array-style keys
    // "0", "1" and so on.
    update = mongo::make_bson();
    for (std::size_t i = 0; i < stages.size(); ++i)
      BSON_APPEND_DOCUMENT(update.get(), std::to_string(i).c_str(), stages[i].get());
  } else if (value.type() == BSON_TYPE_DOCUMENT) {
    update = take(shell_parser::parse_document(text));
  } else {
    throw ToolError("'update' must be an operator document or a pipeline");
  }
  auto coll = collection_of(pool, t);
  mongo::Reply reply;
  bson_error_t error;
  bool ok = multi ? mongoc_collection_update_many(coll.get(), filter.get(), update.get(), nullptr, reply.get(), &error)
                  : mongoc_collection_update_one(coll.get(), filter.get(), update.get(), nullptr, reply.get(), &error);
  if (!ok) fail(AppError::from(error, reply.ptr()));
  // Reads a counter from the reply by way of a double; a missing one counts as 0.
  auto n = [&](const char* key) { return static_cast<std::int64_t>(ejson::get_path_f64(*reply, key).value_or(0)); };
  return std::to_string(n("matchedCount")) + " matched, " + std::to_string(n("modifiedCount")) + " modified in " +
         t.ns() + ".";
}

// `base` followed by the members of `extra`; a name both have keeps its place in `base` and takes
// `extra`'s value.
mongo::Bson merged(const bson_t& base, const bson_t& extra) {
  // Keeping the fields of `base` in front matters for create_collection, where "create" must stay
  // the first field of the command. For example {key: K, name: "a"} with {name: "b", unique: true}
  // gives {key: K, name: "b", unique: true}.
  mongo::Bson out = mongo::make_bson();
  bson_iter_t it, found;
  if (bson_iter_init(&it, &base))
    while (bson_iter_next(&it)) {
      const char* key = bson_iter_key(&it);
      bool replaced = bson_iter_init_find(&found, &extra, key);
      bson_append_iter(out.get(), key, -1, replaced ? &found : &it);
    }
  // Second pass: only names that `base` lacks are added, as the first pass has already placed the
  // shared ones.
  if (bson_iter_init(&it, &extra))
    while (bson_iter_next(&it))
      if (!bson_has_field(&base, bson_iter_key(&it))) bson_append_iter(out.get(), bson_iter_key(&it), -1, &it);
  return out;
}

// field_value joined by "_", each value as the codec prints it, double quotes removed.
std::string index_name(const bson_t& keys) {
  // {a: 1, b: -1} gives a_1_b_-1, and {loc: "2dsphere"} gives loc_2dsphere once the quotes of the
  // JSON string are gone. Empty keys give an empty name.
  std::string name;
  bson_iter_t it;
  if (!bson_iter_init(&it, &keys)) return name;
  while (bson_iter_next(&it)) {
    std::string value = json::serialize(ejson::bson_to_relaxed(it));
    value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
    if (!name.empty()) name += "_";
    name += std::string(bson_iter_key(&it)) + "_" + value;
  }
  return name;
}

// Builds the index specification from the keys and the options, then sends it as the single entry
// of a createIndexes command. Arguments are checked before the target, so a missing 'keys' is
// reported ahead of a missing collection.
std::string create_index(const json::value& args, const Target& t, mongo::ClientPool& pool, const AppState&) {
  auto keys = arg_doc(args, "keys");
  if (!keys) throw ToolError("Pass 'keys'");
  mongo::Bson spec = mongo::make_bson();
  BSON_APPEND_DOCUMENT(spec.get(), "key", keys->get());
  if (auto options = arg_doc(args, "options")) {
    // The keys and the collection are the ones the user approved (the name is made from the keys).
    for (std::string_view key : {"key", "ns"})
      if (bson_has_field(options->get(), std::string(key).c_str()))
        throw ToolError("'options' cannot hold '" + std::string(key) + "': pass 'keys' and 'collection'");
    // merged lets the options win on a shared name, so without the refusal above a "key" among
    // them would replace the approved keys.
    spec = merged(*spec, **options);
  }
  // Comes after the merge so that a name given in the options is kept; createIndexes needs one for
  // every index.
  if (!bson_has_field(spec.get(), "name")) BSON_APPEND_UTF8(spec.get(), "name", index_name(**keys).c_str());
  need_both(t);
  mongo::Bson cmd = mongo::make_bson();
  BSON_APPEND_UTF8(cmd.get(), "createIndexes", t.collection->c_str());
  bson_t array;
  BSON_APPEND_ARRAY_BEGIN(cmd.get(), "indexes", &array);
  BSON_APPEND_DOCUMENT(&array, "0", spec.get());
  bson_append_array_end(cmd.get(), &array);
  command(pool, *t.database, *cmd);
  bson_iter_t name;
  std::string index = bson_iter_init_find(&name, spec.get(), "name") && BSON_ITER_HOLDS_UTF8(&name)
                          ? bson_iter_utf8(&name, nullptr)
                          : "";
  return "Index '" + index + "' created on " + t.ns() + ".";
}

// Follows the same pattern as create_index: refuse the reserved names, merge the options, then run
// the command.
std::string create_collection(const json::value& args, const Target& t, mongo::ClientPool& pool, const AppState&) {
  const std::string& coll = need_coll(t);
  mongo::Bson cmd = mongo::make_bson();
  BSON_APPEND_UTF8(cmd.get(), "create", coll.c_str());
  if (auto options = arg_doc(args, "options")) {
    // The collection and the database are the resolved target's, the one the user approved.
    for (std::string_view key : {"create", "$db"})
      if (bson_has_field(options->get(), std::string(key).c_str()))
        throw ToolError("'options' cannot hold '" + std::string(key) + "': pass 'collection' and 'database'");
    // The refused names protect the target: the merge would let a "create" in the options replace
    // the collection's name.
    cmd = merged(*cmd, **options);
  }
  const std::string& db = need_db(t);
  command(pool, db, *cmd);
  return "Collection " + t.ns() + " created.";
}

// Pairs the name callers use with its function. The two may differ: "aggregate" runs
// aggregate_tool, because aggregate is the helper above.
struct Entry {
  std::string_view name;
  Runner run;
};
// A tool can be reached only through its row here, and every function in it must have the Runner
// signature.
constexpr Entry kTools[] = {
    {"list_databases", list_databases},     {"list_collections", list_collections},
    {"collection_stats", collection_stats}, {"list_indexes", list_indexes},
    {"sample_schema", sample_schema},       {"find", find},
    {"count", count},                       {"aggregate", aggregate_tool},
    {"explain", explain},                   {"server_status", server_status},
    {"current_ops", current_ops},           {"slow_operations", slow_operations},
    {"analyze_query", analyze_query},       {"run_read_command", run_read_command},
    {"insert_documents", insert_documents}, {"update_documents", update_documents},
    {"create_index", create_index},         {"create_collection", create_collection},
};

}  // namespace

// Names are compared exactly, with case, and the first matching row runs. Whatever the tool throws
// passes through to the caller unchanged.
std::string run_on(std::string_view name, const json::value& args, const Target& target, mongo::ClientPool& pool,
                   const AppState& state) {
  for (const auto& tool : kTools)
    if (tool.name == name) return tool.run(args, target, pool, state);
  throw ToolError("Unknown tool: " + std::string(name));
}

}  // namespace orvendix::ai::tools
