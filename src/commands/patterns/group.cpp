/*
 * Folds observed operations into query patterns, so that operations with the same normalized op,
 * collection and shape become one entry, whichever connection or database they came from. A first
 * pass resolves each operation's command, normalizes it to a key and adds its figures to that
 * key's accumulator. Once the total time over all groups is known, a second pass derives reasons,
 * kind, averages and an index suggestion from each accumulator, and the result is sorted by total
 * time. The JSON writers turn the finished patterns into report values. No state outlives a call.
 */
#include "commands/patterns/group.h"

#include "commands/analyze/analyze_command.h"
#include "commands/analyze/keys.h"
#include "commands/analyze/shape.h"
#include "commands/patterns/normalize.h"
#include "ejson.h"

#include <boost/json/serialize.hpp>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <map>
#include <set>
#include <unordered_map>

namespace orvendix::commands::patterns {

namespace json = boost::json;

// existingIndex is written as null when there is none, so the key is present either way.
json::value PatternDb::to_value() const {
  return json::object{{"connId", conn_id},
                      {"server", server},
                      {"db", db},
                      {"executions", executions},
                      {"totalMs", total_ms},
                      {"existingIndex", existing_index ? json::value(*existing_index) : json::value(nullptr)},
                      {"indexCheckFailed", index_check_failed}};
}

namespace {
json::array texts(const std::vector<std::string>& v) {
  json::array a;
  for (const auto& s : v) a.emplace_back(s);
  return a;
}
}  // namespace

json::value QueryPattern::to_value() const {
  json::array dbs;
  for (const auto& d : databases) dbs.push_back(d.to_value());
  json::value sug = nullptr;
  if (suggestion) sug = json::object{{"keys", suggestion->keys}, {"keysText", suggestion->keys_text}, {"name", suggestion->name}};
  return json::object{{"id", id},
                      {"op", op},
                      {"coll", coll},
                      {"shape", shape},
                      {"kind", kind},
                      {"reasons", texts(reasons)},
                      {"executions", executions},
                      {"slowExecutions", slow_executions},
                      {"totalMs", total_ms},
                      {"avgMs", avg_ms},
                      {"maxMs", max_ms},
                      {"docsExamined", docs_examined},
                      {"keysExamined", keys_examined},
                      {"returned", returned},
                      {"databases", std::move(dbs)},
                      {"dbCount", std::uint64_t(databases.size())},
                      {"serverCount", server_count},
                      {"apps", texts(apps)},
                      {"hosts", texts(hosts)},
                      {"plans", texts(plans)},
                      {"suggestion", std::move(sug)},
                      {"sample", sample},
                      {"sampleConnId", sample_conn_id}};
}

// 64-bit FNV-1a: the XOR comes before the multiplication, and swapping the two would change the
// ids built from it. Overflow wraps, as unsigned arithmetic defines.
std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char b : bytes) {
    h ^= b;
    h *= 0x100000001b3ULL;
  }
  return h;
}

// The zero bytes keep the parts apart: without them "ab" + "c" and "a" + "bc" would hash alike.
// The buffer holds 16 zero-padded hex digits and the terminator.
std::string pattern_id(std::string_view op, std::string_view coll, std::string_view shape) {
  std::string bytes;
  bytes.reserve(op.size() + coll.size() + shape.size() + 2);
  bytes.append(op).push_back('\0');
  bytes.append(coll).push_back('\0');
  bytes.append(shape);
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(fnv1a64(bytes)));
  return buf;
}

std::string client_host(std::string_view client) {
  if (client.starts_with('[')) {
    auto rest = client.substr(1);
    return std::string(rest.substr(0, rest.find(']')));
  }
  auto colon = client.rfind(':');
  if (colon != std::string_view::npos) {
    auto port = client.substr(colon + 1);
    auto host = client.substr(0, colon);
    if (std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        host.find(':') == std::string_view::npos)
      return std::string(host);
  }
  return std::string(client);
}

namespace {

// This and the two readers below treat a missing field or one of another type as empty, 0 or
// false, so an incomplete operation is still counted rather than throwing.
std::string_view text_of(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && v->is_string() ? std::string_view(v->get_string()) : std::string_view();
}
double num_of(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && v->is_number() ? v->to_number<double>() : 0.0;
}
bool bool_of(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && v->is_bool() && v->get_bool();
}

// The command a slow operation stands for: a getMore's originating command when it has one.
const json::value* command_of(const json::object& op) {
  const auto* orig = op.if_contains("originatingCommand");
  if (text_of(op, "op") == "getMore" && orig && !orig->is_null()) return orig;
  return op.if_contains("command");
}

// The multipliers make the position of a part matter; with a plain XOR, equal texts in two parts
// would cancel out. It serves only the in-memory map, while the reported id comes from pattern_id.
struct KeyHash {
  std::size_t operator()(const PatternKey& k) const {
    std::hash<std::string> h;
    return h(k.op) ^ (h(k.coll) * 31) ^ (h(k.shape) * 131);
  }
};

struct Acc {
  std::string sample_conn_id;
  // Points into the vector passed to group, so it is valid only while that vector is alive and
  // unchanged; group copies the object into the pattern before returning.
  const json::object* sample = nullptr;
  double sample_ms = 0;
  std::uint64_t executions = 0, slow_executions = 0;
  double total_ms = 0, max_ms = 0, docs = 0, keys = 0, returned = 0;
  struct Share {
    std::string server;
    std::uint64_t count = 0;
    double total = 0;
  };
  // Keyed by connection id and database name, so the same database name on two connections stays
  // two entries.
  std::map<std::pair<std::string, std::string>, Share> per_db;
  std::set<std::string> apps, hosts, plans;
  bool saw_collscan = false, saw_sort = false;
};

// Key of the IEEE total order for a double.
std::int64_t total_order(double d) {
  auto bits = std::bit_cast<std::int64_t>(d);
  return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

std::optional<PatternSuggestion> suggestion_of(const json::object& sample) {
  const json::value* cmd = command_of(sample);
  if (!cmd) return std::nullopt;
  auto doc = analyze::command_document(*cmd);
  if (!doc) return std::nullopt;
  auto shape = analyze::shape_of(**doc);
  if (!shape) return std::nullopt;
  mongo::Bson keys = analyze::suggested_keys(*shape);
  if (bson_empty(keys.get())) return std::nullopt;
  return PatternSuggestion{json::serialize(ejson::bson_to_relaxed(*keys)), analyze::keys_text(*keys),
                           analyze::index_name(*keys)};
}

}  // namespace

// Operations without a usable command, or whose command does not normalize, are skipped entirely
// and add nothing to the observed total either.
std::vector<QueryPattern> group(const std::vector<Observed>& ops) {
  std::unordered_map<PatternKey, Acc, KeyHash> groups;
  for (const Observed& o : ops) {
    const json::value* cmd = command_of(o.op);
    if (!cmd) continue;
    auto doc = analyze::command_document(*cmd);
    if (!doc) continue;
    auto key = normalize_command(**doc);
    if (!key) continue;
    const std::string_view ns = text_of(o.op, "ns");
    // The database ends at the first dot, since collection names may contain dots:
    // "shop.orders.eu" gives "shop". Without a dot the whole text is taken.
    const std::string db(ns.substr(0, ns.find('.')));

    auto [it, fresh] = groups.try_emplace(std::move(*key));
    Acc& a = it->second;
    const double ms = num_of(o.op, "durationMs");
    a.executions += 1;
    // Each operation is measured against the threshold it carries, so one group can mix
    // thresholds; a duration equal to it counts as slow.
    if (ms >= o.slow_ms) a.slow_executions += 1;
    a.total_ms += ms;
    a.max_ms = std::max(a.max_ms, ms);
    a.docs += num_of(o.op, "docsExamined");
    a.keys += num_of(o.op, "keysExamined");
    a.returned += num_of(o.op, "nreturned");
    const std::string_view plan = text_of(o.op, "planSummary");
    if (plan.find("COLLSCAN") != std::string_view::npos) a.saw_collscan = true;
    if (bool_of(o.op, "hasSortStage")) a.saw_sort = true;
    auto [share, added] = a.per_db.try_emplace({o.conn_id, db});
    if (added) share->second.server = o.server;
    share->second.count += 1;
    share->second.total += ms;
    if (auto app = text_of(o.op, "appName"); !app.empty()) a.apps.emplace(app);
    if (auto client = text_of(o.op, "client"); !client.empty()) a.hosts.insert(client_host(client));
    // Keeps the first five distinct summaries met. The COLLSCAN test above runs regardless, so a
    // scan is noticed even when its summary is not kept.
    if (!plan.empty() && a.plans.size() < 5) a.plans.emplace(plan);
    // Keeps the slowest operation, and the earliest among equals. The null test lets an operation
    // of 0 ms become the sample.
    if (!a.sample || ms > a.sample_ms) {
      a.sample = &o.op;
      a.sample_ms = ms;
      a.sample_conn_id = o.conn_id;
    }
  }

  double observed_total = 0;
  for (const auto& [k, a] : groups) observed_total += a.total_ms;

  std::vector<QueryPattern> out;
  out.reserve(groups.size());
  for (auto& [k, a] : groups) {
    QueryPattern p;
    p.id = pattern_id(k.op, k.coll, k.shape);
    p.op = k.op;
    p.coll = k.coll;
    p.shape = k.shape;
    if (a.saw_collscan) p.reasons.push_back("collscan");
    if (a.saw_sort) p.reasons.push_back("inMemorySort");
    // Needs an average of 100 documents examined and over ten examined per one returned: 10 runs
    // examining 5000 and returning 100 qualify (500 on average, 5000 > 1000). Collection scans are
    // left out, as they already have their own reason.
    if (!a.saw_collscan && a.docs / double(a.executions) >= 100 && a.docs > 10 * std::max(a.returned, 1.0))
      p.reasons.push_back("lowSelectivity");
    // At least ten runs taking a tenth of all observed time: 120 ms of 1000 ms is 0.12 and
    // qualifies. The test for a positive total avoids dividing by zero.
    if (a.executions >= 10 && observed_total > 0 && a.total_ms / observed_total >= 0.1) p.reasons.push_back("highLoad");
    // One slow run is enough for "slow", whatever the reasons say.
    p.kind = a.slow_executions > 0 ? "slow" : !p.reasons.empty() ? "fastImprovable" : "ok";
    // "highLoad" alone asks for no index: it tells how often and how long a pattern runs, not that
    // its access path is poor.
    const bool wants_index = a.saw_collscan || a.saw_sort ||
                             std::find(p.reasons.begin(), p.reasons.end(), "lowSelectivity") != p.reasons.end();
    // The sample is set here, because a group is created only by an operation that at once becomes
    // its first sample. The suggestion rests on that slowest operation alone.
    if (wants_index) p.suggestion = suggestion_of(*a.sample);
    p.executions = a.executions;
    p.slow_executions = a.slow_executions;
    p.total_ms = a.total_ms;
    p.avg_ms = a.total_ms / double(a.executions);
    p.max_ms = a.max_ms;
    p.docs_examined = a.docs;
    p.keys_examined = a.keys;
    p.returned = a.returned;
    // Counts distinct connection ids, so two databases on one connection give two entries but one
    // server. The views refer to keys of per_db, which is not changed meanwhile.
    std::set<std::string_view> servers;
    for (const auto& [where, share] : a.per_db) {
      p.databases.push_back({where.first, share.server, where.second, share.count, share.total, std::nullopt, false});
      servers.insert(where.first);
    }
    p.server_count = servers.size();
    p.apps.assign(a.apps.begin(), a.apps.end());
    p.hosts.assign(a.hosts.begin(), a.hosts.end());
    p.plans.assign(a.plans.begin(), a.plans.end());
    p.sample = *a.sample;
    p.sample_conn_id = a.sample_conn_id;
    out.push_back(std::move(p));
  }
  // Heaviest pattern first. The id breaks ties, so equal totals do not fall back on the unordered
  // map's iteration order.
  std::sort(out.begin(), out.end(), [](const QueryPattern& x, const QueryPattern& y) {
    auto tx = total_order(x.total_ms), ty = total_order(y.total_ms);
    if (tx != ty) return tx > ty;
    return x.id < y.id;
  });
  return out;
}

}  // namespace orvendix::commands::patterns
