/*
 * Recognises slow-query lines in the server's JSON log and turns them into SlowOp records, and
 * those into JSON for the page. parse_slow_line rejects as early as it can: first by a text
 * search, then by the parsed message, then by who issued the command and which command it was.
 * What remains is stripped of session details before its fields are read. slow_line_id works on
 * the raw line and does not depend on the parse.
 */
#include "commands/metrics/slow.h"

#include "commands/common.h"
#include "commands/metrics/siphash.h"
#include "ejson.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace orvendix::commands::metrics {

namespace json = boost::json;

namespace {

constexpr std::string_view kMonitoringCommands[] = {"currentOp", "serverStatus", "top", "hello", "isMaster", "ismaster"};
// Session and routing details that say nothing about the query itself.
constexpr std::string_view kStripped[] = {"$db", "lsid", "signature", "txnNumber", "autocommit", "$clusterTime",
                                          "$readPreference"};

// Looks at the top-level keys alone: a "signature" inside a filter stays. A value that is not an
// object is left as it is.
void strip(json::value& v) {
  auto* o = v.if_object();
  if (!o) return;
  auto stripped = [](std::string_view key) {
    for (auto s : kStripped)
      if (key == s) return true;
    return false;
  };
  // The usual object without such keys is left untouched, which saves rebuilding it.
  bool any = false;
  for (const auto& kv : *o) any = any || stripped(kv.key());
  if (!any) return;
  // Rebuilt rather than erased in place: object::erase moves the last member into the gap.
  json::object kept(o->storage());
  kept.reserve(o->size());
  for (auto& kv : *o)
    if (!stripped(kv.key())) kept.emplace(kv.key(), std::move(kv.value()));
  // This replaces the object o points to, so o must not be used afterwards.
  v = std::move(kept);
}

std::string text(const json::object& attr, std::string_view key) {
  auto* v = attr.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

// None means the log did not give the number, which differs from a reported 0.
std::optional<double> number(const json::value* v) {
  if (!v) return std::nullopt;
  switch (v->kind()) {
    case json::kind::int64: return double(v->get_int64());
    case json::kind::uint64: return double(v->get_uint64());
    case json::kind::double_: return v->get_double();
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<SlowOp> parse_slow_line(std::string_view line) {
  // Most lines of a getLog reply are not slow queries: reject them before parsing.
  if (line.find("Slow query") == std::string_view::npos) return std::nullopt;
  boost::system::error_code ec;
  json::parse_options options;
  options.max_depth = 256;  // the default 32 would drop queries with deeply nested filters
  json::value parsed = json::parse(line, ec, {}, options);
  if (ec) return std::nullopt;
  auto* root = parsed.if_object();
  if (!root) return std::nullopt;
  auto* msg = root->if_contains("msg");
  // The search above also passes lines that merely contain the words, for example in a filter
  // value; this exact match drops them.
  if (!msg || !msg->is_string() || msg->get_string() != "Slow query") return std::nullopt;
  auto* attr_value = root->if_contains("attr");
  if (!attr_value) return std::nullopt;
  // An "attr" that is not an object still gives a record, with empty fields; a line without "attr"
  // is dropped.
  static const json::object kEmpty;
  const json::object& attr = attr_value->is_object() ? attr_value->get_object() : kEmpty;
  // An explicit false drops the line; one without the flag is kept.
  if (auto* user = attr.if_contains("isFromUserConnection"); user && user->is_bool() && !user->get_bool())
    return std::nullopt;

  SlowOp op;
  if (auto* c = attr.if_contains("command")) op.command = *c;
  if (auto* o = op.command.if_object()) {
    // Checked before anything else is filled in, so that the monitor's own polling does not show
    // up as slow operations.
    for (auto name : kMonitoringCommands)
      if (o->contains(name)) return std::nullopt;
    strip(op.command);
  }
  if (auto* t = root->if_contains("t"); t && t->is_object())
    if (auto* d = t->get_object().if_contains("$date"); d && d->is_string()) op.t = std::string(d->get_string());
  // The command's name is its first key: {"find": "orders", "filter": {}} gives "find". This
  // relies on strip keeping the order of the members. Without a usable command, the logged type
  // stands in.
  if (auto* o = op.command.if_object(); o && !o->empty())
    op.op = std::string(o->begin()->key());
  else
    op.op = text(attr, "type");
  op.ns = text(attr, "ns");
  // A missing duration counts as 0, while the counters below stay empty when they are not logged.
  op.duration_ms = number(attr.if_contains("durationMillis")).value_or(0);
  op.plan_summary = text(attr, "planSummary");
  op.docs_examined = number(attr.if_contains("docsExamined"));
  op.keys_examined = number(attr.if_contains("keysExamined"));
  op.nreturned = number(attr.if_contains("nreturned"));
  op.app_name = text(attr, "appName");
  op.client = text(attr, "remote");
  if (auto* s = attr.if_contains("hasSortStage"); s && s->is_bool()) op.has_sort_stage = s->get_bool();
  const json::value* hash = attr.if_contains("queryShapeHash");
  // The older hash is used when queryShapeHash is absent, not when it is present with another
  // type.
  if (!hash) hash = attr.if_contains("queryHash");
  if (hash && hash->is_string()) op.query_shape_hash = std::string(hash->get_string());
  // Logged for operations that continue an earlier one, such as getMore, whose own command does
  // not show the query.
  if (auto* orig = attr.if_contains("originatingCommand")) {
    op.originating_command = *orig;
    strip(*op.originating_command);
  }
  return op;
}

// The id covers the text plus one closing byte, 0xff, which does not occur in valid UTF-8. Leaving
// the byte out would change the id of each line, so ids computed before and after would no longer
// match.
std::uint64_t slow_line_id(std::string_view line) {
  std::string bytes;
  bytes.reserve(line.size() + 1);
  bytes.append(line);
  bytes.push_back('\xff');
  return siphash13(0, 0, bytes);
}

json::value to_json(const SlowOp& op) {
  json::object o;
  // Room for the fifteen fields written each time; the two text fields at the end are added when
  // needed and may make it grow.
  o.reserve(15);
  o.emplace("t", op.t);
  o.emplace("ns", op.ns);
  o.emplace("op", op.op);
  o.emplace("durationMs", op.duration_ms);
  o.emplace("planSummary", op.plan_summary);
  o.emplace("docsExamined", or_null(op.docs_examined));
  o.emplace("keysExamined", or_null(op.keys_examined));
  o.emplace("nreturned", or_null(op.nreturned));
  o.emplace("appName", op.app_name);
  o.emplace("client", op.client);
  o.emplace("command", op.command);
  o.emplace("hasSortStage", op.has_sort_stage);
  o.emplace("queryShapeHash", or_null(op.query_shape_hash));
  // Written as null when absent, so the page finds the key in each record.
  o.emplace("originatingCommand", op.originating_command ? *op.originating_command : json::value(nullptr));
  o.emplace("sampled", op.sampled);
  // A command holding a key such as "2" comes again as text: the page's objects list it first, and
  // the analysis reads the order of a sort.
  if (ejson::has_digit_key(op.command)) o.emplace("commandText", json::serialize(op.command));
  if (op.originating_command && ejson::has_digit_key(*op.originating_command))
    o.emplace("originatingCommandText", json::serialize(*op.originating_command));
  return o;
}

// Keeps the order of the list; an empty one gives an empty array, not null.
json::value to_json(const std::vector<SlowOp>& ops) {
  json::array a;
  a.reserve(ops.size());
  for (const auto& op : ops) a.push_back(to_json(op));
  return a;
}

}  // namespace orvendix::commands::metrics
