/*
 * Builds the analysis of one logged operation. The JSON command is read into BSON and reduced to a
 * shape; the shape's explain command, if there is one, is run, the indexes are listed, and the
 * advisor's findings are joined with the plan read from the same explain reply. A failed explain
 * or listing does not end the analysis: the first is recorded in the result, the second leaves an
 * empty index list. An unknown connection, a NUL in the namespace or an unreadable command returns
 * an error instead. Nothing is kept between calls.
 */
#include "commands/analyze/analyze_command.h"

#include "commands/analyze/bson_read.h"
#include "commands/analyze/plan.h"
#include "commands/common.h"
#include "ejson.h"

#include <boost/json/serialize.hpp>

namespace orvendix::commands::analyze {

namespace json = boost::json;

namespace {

// libbson reads an object whose first key is "$regex" or "$options" as the legacy form of a
// regular expression. In a logged command those keys are the query operator, often beside other
// operators or holding a regular expression ({"$regex": {"$regularExpression": ...}}), which
// libbson then refuses: they are read under stand-in names and renamed back.
constexpr std::string_view kRegex = "$regex", kOptions = "$options";
constexpr std::string_view kRegexStandIn = "\x01$regex", kOptionsStandIn = "\x01$options";
// Deeper than libbson reads JSON; left as it is, the reading fails there anyway.
constexpr int kMaxStandInDepth = 200;
// The server's refusal of a command that works on collections only, given a view.
constexpr std::uint32_t kCommandNotSupportedOnView = 166;

// Renames in place at every level down to the depth limit and tells whether it renamed anything,
// which lets command_document skip the restoring copy. In {"name": {"$regex": "^a", "$options":
// "i"}} only the two inner keys change.
bool hide_regex_keys(json::value& v, int depth = 0) {
  if (depth > kMaxStandInDepth) return false;
  bool hidden = false;
  if (auto* a = v.if_array()) {
    // The |= still makes the call once hidden is true; a short-circuiting || would leave the later
    // siblings unrenamed.
    for (auto& x : *a) hidden |= hide_regex_keys(x, depth + 1);
  } else if (auto* o = v.if_object()) {
    bool here = false;
    for (auto& [k, x] : *o) {
      hidden |= hide_regex_keys(x, depth + 1);
      here |= k == kRegex || k == kOptions;
    }
    if (here) {
      // Keys of a Boost.JSON object cannot be changed in place, so the object is rebuilt in the
      // same order. Sharing the storage lets the values and the finished object be moved; with
      // different storage they would be copied.
      json::object renamed(o->storage());
      renamed.reserve(o->size());
      for (auto& [k, x] : *o)
        renamed.emplace(k == kRegex ? kRegexStandIn : k == kOptions ? kOptionsStandIn : std::string_view(k), std::move(x));
      *o = std::move(renamed);
      hidden = true;
    }
  }
  return hidden;
}

// Copies `in` into `out` with the stand-in keys named back (libbson nests at most 100 deep).
void restore_regex_keys(const bson_t& in, bson_t* out) {
  bson_iter_t it;
  if (!bson_iter_init(&it, &in)) return;
  while (bson_iter_next(&it)) {
    std::string_view key(bson_iter_key(&it), bson_iter_key_len(&it));
    if (key == kRegexStandIn) key = kRegex;
    else if (key == kOptionsStandIn) key = kOptions;
    bson_t sub, child;
    if (as_document(it, &sub)) {
      // The length is passed because the key is a view. While the child is open, out must not be
      // appended to; the matching end call writes the child's length into it.
      bson_append_document_begin(out, key.data(), static_cast<int>(key.size()), &child);
      restore_regex_keys(sub, &child);
      bson_append_document_end(out, &child);
    } else if (as_array(it, &sub)) {
      bson_append_array_begin(out, key.data(), static_cast<int>(key.size()), &child);
      restore_regex_keys(sub, &child);
      bson_append_array_end(out, &child);
    } else {
      append_iter(out, key, it);
    }
  }
}

}  // namespace

Result<mongo::Bson> command_document(const json::value& command) {
  json::value readable = command;
  const bool hidden = hide_regex_keys(readable);
  // Read inside a wrapper so that any JSON value can be read and its type checked after.
  const std::string text = "{\"v\":" + json::serialize(readable) + "}";
  bson_error_t error;
  mongo::Bson wrap = mongo::bson_from_json(text, &error);
  if (!wrap) return AppError("other").detail(error.message);
  auto v = member(*wrap, "v");
  // A view into the bytes of wrap, which is freed on return, so both ways out below build a
  // document of their own.
  bson_t doc;
  if (!v || !as_document(*v, &doc)) return AppError("an.badCommand");
  if (!hidden) return mongo::copy_bson(doc);
  mongo::Bson out = mongo::make_bson();
  restore_regex_keys(doc, out.get());
  return out;
}

// Only the first dot splits, since a collection name may hold dots itself: "shop.orders.2024"
// gives "shop" and "orders.2024".
std::pair<std::string, std::string> split_ns(std::string_view ns) {
  auto dot = ns.find('.');
  if (dot == std::string_view::npos) return {std::string(ns), std::string()};
  return {std::string(ns.substr(0, dot)), std::string(ns.substr(dot + 1))};
}

IndexListing list_indexes_of(mongo::ClientPool& pool, std::string_view db, std::string_view coll) {
  IndexListing listing;
  IndexList& out = listing.indexes;
  bson_error_t error;
  auto collection = pool.collection(db, coll, &error);
  if (!collection) return listing;
  auto opts = mongo::make_bson();
  append_time_limit(opts.get());
  mongoc_cursor_t* cursor = mongoc_collection_find_indexes_with_opts(collection->get(), opts.get());
  const bson_t* doc = nullptr;
  // The cursor owns doc and may reuse it on the next step, so the name and keys are copied out
  // within the loop.
  while (mongoc_cursor_next(cursor, &doc)) {
    std::string name;
    if (auto n = member(*doc, "name"))
      if (auto t = as_text(*n)) name = std::string(*t);
    bson_t keys;
    auto k = member(*doc, "key");
    // An index without a readable key is still listed, with an empty key document, so the list's
    // size stays the number of indexes returned.
    out.emplace_back(std::move(name), k && as_document(*k, &keys) ? mongo::copy_bson(keys) : mongo::make_bson());
  }
  // The loop ends the same way on exhaustion and on failure; only this call tells them apart, and
  // it must come before the cursor is destroyed.
  const bool failed = mongoc_cursor_error(cursor, &error);
  mongoc_cursor_destroy(cursor);
  if (failed) {
    // A listing that broke off midway is dropped whole, so that a partial list is not taken for
    // the full set.
    out.clear();
    listing.view = error.code == kCommandNotSupportedOnView;
  }
  return listing;
}

namespace {

json::value relaxed(const bson_t& doc) { return ejson::bson_to_relaxed(doc); }

}  // namespace

Result<Analysis> analyze_with(mongo::ClientPool& pool, std::string_view db, std::string_view coll,
                              const json::value& command, const LoggedStats& stats) {
  auto cmd = command_document(command);
  if (!cmd) return std::move(cmd).error();
  Analysis a;
  a.db = std::string(db);
  a.docs_examined = stats.docs_examined;
  a.keys_examined = stats.keys_examined;
  a.returned = stats.nreturned;

  auto shape = shape_of(**cmd);
  // A command without a shape is still a successful result: it keeps the logged figures and the
  // caller's collection name, and gets the verdict "na".
  if (!shape) {
    a.op = first_key(**cmd).value_or("");
    a.coll = std::string(coll);
    a.verdict = "na";
    const IndexList indexes = list_index_keys(pool, db, coll);
    a.findings.push_back(Finding("an.notAnalyzable", "info").with("op", a.op));
    // Every index may need an entry for each inserted document, so the count matters here even
    // without a filter: 6 indexes add the finding, 5 do not.
    if (a.op == "insert" && indexes.size() >= 6)
      a.findings.push_back(Finding("an.manyIndexesWrite", "info").with("n", std::uint64_t(indexes.size())));
    return a;
  }

  a.op = shape->op;
  a.coll = shape->coll.empty() ? std::string(coll) : shape->coll;
  std::optional<CommandOutcome> explained;
  if (shape->explain_cmd) {
    mongo::Bson explain = mongo::make_bson();
    // The server takes the command's name from the first key, so "explain" has to be appended
    // before the other fields.
    BSON_APPEND_DOCUMENT(explain.get(), "explain", shape->explain_cmd.get());
    BSON_APPEND_UTF8(explain.get(), "verbosity", "queryPlanner");
    append_time_limit(explain.get());
    explained = run_command(pool, db, *explain);
    if (!explained->ok) {
      // The error is taken out before the reset destroys the outcome. From here on an empty
      // explained means that there is no plan, whether the explain failed or was not run.
      a.explain_error = explained->app_error();
      explained.reset();
    }
  }
  // Uses a.coll rather than the coll argument, because the collection named by the command itself
  // takes precedence.
  const IndexListing listing = list_indexes_of(pool, db, a.coll);
  Advice advice = analyze(*shape, stats, explained ? &explained->doc() : nullptr, listing.indexes, listing.view);
  const Plan plan = explained ? plan_of(explained->doc()) : Plan{};

  a.verdict = std::move(advice.verdict);
  a.findings = std::move(advice.findings);
  a.suggestion = std::move(advice.suggestion);
  // The explained plan comes first, the logged summary is the fallback. "IXSCAN " has 7
  // characters, so "IXSCAN { a: 1 }" leaves "{ a: 1 }", the key text and not an index name.
  if (plan.index_used) {
    a.index_used = plan.index_used;
  } else if (stats.plan_summary && stats.plan_summary->size() >= 7 && stats.plan_summary->starts_with("IXSCAN ")) {
    a.index_used = stats.plan_summary->substr(7);
  }
  a.index_used_keys = plan.key_pattern ? relaxed(*plan.key_pattern) : json::value(nullptr);
  a.plan_stages = plan.stages;
  // The filter is dereferenced untested, so every shape must carry one, even if empty; only the
  // sort may be null.
  a.filter = relaxed(*shape->filter);
  a.sort = shape->sort ? relaxed(*shape->sort) : json::value(nullptr);
  a.explain = explained ? relaxed(explained->doc()) : json::value(nullptr);
  return a;
}

Result<Analysis> analyze_slow_op(const AppState& state, std::string_view conn_id, std::string_view ns,
                                 const json::value& command, const LoggedStats& stats) {
  auto pool = state.client(conn_id);
  if (!pool) return std::move(pool).error();
  // The driver takes names as C strings: a NUL would make it read another namespace.
  if (ns.find('\0') != std::string_view::npos)
    return AppError("mongo.invalidArgument").detail("namespace contains a NUL character");
  auto [db, coll] = split_ns(ns);
  return analyze_with(**pool, db, coll, command, stats);
}

void register_analyze_commands(CommandTable& table) {
  table.add("analyze_slow_op", Runs::server, [](Invocation& inv) -> Reply {
    auto& state = inv.state<AppState>("state");
    auto conn_id = inv.arg<std::string>("connId");
    auto ns = inv.arg<std::string>("ns");
    // Any JSON value, null included (it reads as no document): only a missing key is refused.
    const json::value* given = inv.args().if_contains("command");
    json::value command = given ? *given : inv.arg<json::value>("command");
    // Without stats all figures are empty and the analysis rests on the command, the plan and the
    // indexes.
    auto stats = inv.opt<LoggedStats>("stats").value_or(LoggedStats{});
    auto result = analyze_slow_op(state, conn_id, ns, command, stats);
    if (!result) return std::move(result).error();
    return result->to_value();
  });
}

}  // namespace orvendix::commands::analyze
