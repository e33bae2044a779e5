/*
 * Turns a currentOp reply into a short list for the page, and an operation id from the page into a
 * killOp command. read_ops filters, copies, sorts and then cuts the list, and to_json moves the
 * records into the page's form. The id goes out as relaxed JSON and comes back through
 * kill_op_command, which has to restore a BSON type the server can match.
 */
#include "commands/metrics/ops.h"
#include "commands/total_order.h"

#include "ejson.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace orvendix::commands::metrics {

namespace json = boost::json;

namespace {

// A missing field and one of another type both give an empty string. The explicit length keeps
// text after an embedded NUL.
std::string text_of(const bson_t& doc, const char* key) {
  bson_iter_t it;
  if (!bson_iter_init_find(&it, &doc, key) || !BSON_ITER_HOLDS_UTF8(&it)) return {};
  std::uint32_t len = 0;
  const char* s = bson_iter_utf8(&it, &len);
  return std::string(s, len);
}

// A missing or non-numeric field counts as 0, so such an operation sorts as if it had just
// started.
double num_of(const bson_t& doc, const char* key) {
  bson_iter_t it;
  if (!bson_iter_init_find(&it, &doc, key)) return 0;
  return ejson::bson_f64(it).value_or(0);
}

// An internal server thread: a "desc" that does not name a client connection.
bool internal_thread(const bson_t& op) {
  bson_iter_t it;
  // An operation without a "desc" text is kept, since nothing shows it to be internal.
  if (!bson_iter_init_find(&it, &op, "desc") || !BSON_ITER_HOLDS_UTF8(&it)) return false;
  return !std::string_view(bson_iter_utf8(&it, nullptr)).starts_with("conn");
}

// The comparison is case-sensitive, hence both spellings of isMaster.
constexpr const char* kMonitoringCommands[] = {"currentOp", "serverStatus", "top", "hello", "isMaster", "ismaster"};

bool monitoring_command(const bson_t& op) {
  bson_iter_t it, cmd;
  if (!bson_iter_init_find(&it, &op, "command") || !BSON_ITER_HOLDS_DOCUMENT(&it) || !bson_iter_recurse(&it, &cmd))
    return false;
  while (bson_iter_next(&cmd)) {
    std::string_view key(bson_iter_key(&cmd), bson_iter_key_len(&cmd));
    for (const char* name : kMonitoringCommands)
      if (key == name) return true;
  }
  return false;
}

}  // namespace

mongo::Bson current_op_command(bool include_idle) {
  auto cmd = mongo::make_bson();
  BSON_APPEND_INT32(cmd.get(), "currentOp", 1);
  // The filter is left out, not set to false: active: false would select the idle operations
  // alone.
  if (!include_idle) BSON_APPEND_BOOL(cmd.get(), "active", true);
  return cmd;
}

std::vector<CurrentOp> read_ops(const bson_t& reply) {
  std::vector<CurrentOp> ops;
  bson_iter_t it, list;
  if (!bson_iter_init_find(&it, &reply, "inprog") || !BSON_ITER_HOLDS_ARRAY(&it) || !bson_iter_recurse(&it, &list))
    return ops;
  while (bson_iter_next(&list)) {
    if (!BSON_ITER_HOLDS_DOCUMENT(&list)) continue;
    std::uint32_t len = 0;
    const std::uint8_t* data = nullptr;
    bson_iter_document(&list, &len, &data);
    bson_t op;
    // op is a view into the reply's bytes, not a copy, so what outlives this pass has to be copied
    // into c.
    if (!bson_init_static(&op, data, len)) continue;
    if (internal_thread(op) || monitoring_command(op)) continue;
    CurrentOp c;
    bson_iter_t f;
    // A missing opid becomes JSON null, so the record still has the field.
    c.opid = bson_iter_init_find(&f, &op, "opid") ? ejson::bson_to_relaxed(f) : json::value(nullptr);
    c.op = text_of(op, "op");
    c.ns = text_of(op, "ns");
    c.secs_running = num_of(op, "secs_running");
    c.microsecs_running = num_of(op, "microsecs_running");
    c.client = text_of(op, "client");
    c.app_name = text_of(op, "appName");
    c.desc = text_of(op, "desc");
    c.plan_summary = text_of(op, "planSummary");
    c.waiting_for_lock = bson_iter_init_find(&f, &op, "waitingForLock") && BSON_ITER_HOLDS_BOOL(&f) && bson_iter_bool(&f);
    c.raw = ejson::bson_to_relaxed(op);
    ops.push_back(std::move(c));
  }
  // Stable, so operations with equal times keep the server's order. A plain > on doubles would
  // break the ordering the sort requires if a NaN came in.
  std::stable_sort(ops.begin(), ops.end(), [](const CurrentOp& a, const CurrentOp& b) {
    return total_greater(a.microsecs_running, b.microsecs_running);
  });
  // The cut has to follow the sort: before it, the longest-running operations could be among those
  // dropped.
  if (ops.size() > 25) ops.erase(ops.begin() + 25, ops.end());
  return ops;
}

// Takes the list by value so that the strings and JSON values can be moved out instead of copied.
json::value to_json(std::vector<CurrentOp> ops) {
  json::array a;
  a.reserve(ops.size());
  for (auto& c : ops) {
    json::object o;
    o.reserve(11);
    o.emplace("opid", std::move(c.opid));
    o.emplace("op", std::move(c.op));
    o.emplace("ns", std::move(c.ns));
    o.emplace("secsRunning", c.secs_running);
    o.emplace("microsecsRunning", c.microsecs_running);
    o.emplace("client", std::move(c.client));
    o.emplace("appName", std::move(c.app_name));
    o.emplace("desc", std::move(c.desc));
    o.emplace("planSummary", std::move(c.plan_summary));
    o.emplace("waitingForLock", c.waiting_for_lock);
    o.emplace("raw", std::move(c.raw));
    a.push_back(std::move(o));
  }
  return a;
}

KillOpCommand kill_op_command(const json::value& opid) {
  auto cmd = mongo::make_bson();
  BSON_APPEND_INT32(cmd.get(), "killOp", 1);
  switch (opid.kind()) {
    case json::kind::int64:
      BSON_APPEND_INT64(cmd.get(), "op", opid.get_int64());
      return cmd;
    case json::kind::uint64:
      // The Int64 maximum itself still passes; 2^63 is the first value refused, where the cast
      // below would turn it negative.
      if (opid.get_uint64() > std::uint64_t(INT64_MAX)) return std::string("operation id out of range");
      BSON_APPEND_INT64(cmd.get(), "op", std::int64_t(opid.get_uint64()));
      return cmd;
    case json::kind::double_: {
      // 12345.0 is sent as Int64 12345, while 12.5 fails the trunc test. NaN fails it too, because
      // it never equals itself; the infinities pass it and are stopped by the bounds.
      const double d = opid.get_double();
      // [-2^63, 2^63): every double in it converts exactly.
      if (!(std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0))
        return std::string("expected an integer operation id, found " + json::serialize(opid));
      BSON_APPEND_INT64(cmd.get(), "op", std::int64_t(d));
      return cmd;
    }
    case json::kind::string: {
      const auto& s = opid.get_string();
      bson_append_utf8(cmd.get(), "op", 2, s.data(), int(s.size()));
      return cmd;
    }
    // The Extended JSON reader works on a whole document, so the value is wrapped first:
    // {"$numberLong": "42"} becomes {"op": {"$numberLong": "42"}} and is read as the Int64 42.
    // Null, booleans and arrays take this path too.
    default: {
      json::object wrapper;
      wrapper.emplace("op", opid);
      bson_error_t error;
      auto parsed = mongo::bson_from_json(json::serialize(wrapper), &error);
      if (!parsed) return AppError("other").detail(error.message);
      bson_iter_t it;
      if (!bson_iter_init_find(&it, parsed.get(), "op")) return AppError("other").detail("no operation id");
      // Copies the value with the BSON type the reader gave it.
      bson_append_iter(cmd.get(), "op", 2, &it);
      return cmd;
    }
  }
}

}  // namespace orvendix::commands::metrics
