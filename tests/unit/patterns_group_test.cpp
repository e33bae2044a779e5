// Pattern grouping, the patterns report over fake monitors and index listings, and the capture
// slot's state rules.
#include "commands/patterns/capture.h"
#include "commands/patterns/group.h"
#include "commands/patterns/report.h"

#include "unit/analysis_fixtures.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

using namespace orvendix;
using namespace orvendix::commands::patterns;
namespace json = boost::json;

namespace {

// A slow operation in its JSON form; `command` in relaxed Extended JSON.
json::object slow_op(const std::string& command, double ms, const std::string& extra = "") {
  // The caller's JSON is pasted in as raw text, so the command can be any JSON value: the tests
  // pass arrays and null as well as objects. Milliseconds go through std::to_string, so 5 is
  // written as 5.000000 and parsed back as a double.
  std::string text = R"({"ns":"shop.orders","op":"find","durationMs":)" + std::to_string(ms) +
                     R"(,"planSummary":"","docsExamined":null,"keysExamined":null,"nreturned":null,"appName":"",)"
                     R"("client":"","command":)" + command + R"(,"hasSortStage":false,"originatingCommand":null)";
  // The closing brace is added only here, because the text above ends after originatingCommand.
  json::object o = json::parse(text + "}").as_object();
  // Members of the extra object replace defaults of the same name and add new ones, so a test can
  // change ns or planSummary, or attach a marker such as t. An empty string leaves the defaults
  // alone.
  if (!extra.empty()) {
    json::value more = json::parse(extra);
    for (auto& [k, v] : more.as_object()) o[k] = v;
  }
  return o;
}

// Wraps an operation with its source: the connection id, a server label derived from it, and the
// slow threshold that this one operation is measured against.
Observed seen(json::object op, std::string conn = "c1", double slow_ms = 100) {
  return Observed{std::move(op), conn, "server " + conn, slow_ms};
}

// The two commands differ only in the filter's value, so they must fall into one pattern with the
// shape { a: ? }.
const char* kFindA1 = R"({"find":"orders","filter":{"a":1}})";
const char* kFindA2 = R"({"find":"orders","filter":{"a":2}})";

TEST(Fnv1a, PublishedVectorsAndPatternIds) {
  // With no input bytes the hash is its starting value, the FNV-1a offset basis.
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ULL);
  // The id hashes op, collection and shape with a zero byte between them and is written as 16
  // lowercase hex digits, padded with zeros. The explicit length 14 is 6 + 1 + 6 + 1; without it
  // the string_view would stop at the first zero byte.
  EXPECT_EQ(pattern_id("insert", "orders", ""), [] {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx",
                  static_cast<unsigned long long>(fnv1a64(std::string_view("insert\0orders\0", 14))));
    return std::string(buf);
  }());
  EXPECT_EQ(pattern_id("", "", "").size(), 16u);
  // Joined without separators, both triples would hash the same text, abc, and two different
  // patterns would share an id.
  EXPECT_NE(pattern_id("ab", "c", ""), pattern_id("a", "bc", ""));  // the separators count
}

// A port is cut off only when the part after the colon is empty or numeric, so db1:abc stays
// whole. An unbracketed address with several colons also stays whole: the last group of fe80::1
// must not be taken for a port. An opening bracket is removed even if its partner is missing.
TEST(ClientHost, PortsAndBrackets) {
  struct Case {
    const char* client;
    const char* host;
  } cases[] = {{"10.0.0.5:51234", "10.0.0.5"}, {"[fe80::1]:27017", "fe80::1"}, {"[::1", "::1"},
               {"db1:abc", "db1:abc"},         {"fe80::1", "fe80::1"},         {"db1:", "db1"},
               {"db1", "db1"}};
  for (const auto& c : cases) EXPECT_EQ(client_host(c.client), c.host) << c.client;
}

TEST(Group, OnePatternPerShapeWithItsShares) {
  // The first four operations share a shape and add up to 120 + 80 + 30 + 50 = 280 ms, an average
  // of 70. The fifth filters on b too and forms a second pattern of 10 ms, which sorts after the
  // first.
  auto patterns = group({
      seen(slow_op(kFindA1, 120)),
      seen(slow_op(kFindA2, 80)),
      seen(slow_op(kFindA1, 30, R"({"ns":"other.orders"})")),  // another database, same connection
      seen(slow_op(kFindA1, 50), "c2"),                          // another connection
      seen(slow_op(R"({"find":"orders","filter":{"a":1,"b":2}})", 10)),
  });
  ASSERT_EQ(patterns.size(), 2u);
  const QueryPattern& p = patterns[0];
  EXPECT_EQ(p.shape, "{ a: ? }");
  EXPECT_EQ(p.executions, 4u);
  EXPECT_EQ(p.total_ms, 280);
  EXPECT_EQ(p.avg_ms, 70);
  EXPECT_EQ(p.max_ms, 120);
  EXPECT_EQ(p.slow_executions, 1u);  // 120 against 100
  // Shares are kept by connection and database together: c1/other, c1/shop and c2/shop. That makes
  // three entries but only two servers.
  ASSERT_EQ(p.databases.size(), 3u);
  EXPECT_EQ(p.server_count, 2u);
  // ordered by connection, then database
  EXPECT_EQ(p.databases[0].conn_id + "/" + p.databases[0].db, "c1/other");
  EXPECT_EQ(p.databases[1].conn_id + "/" + p.databases[1].db, "c1/shop");
  EXPECT_EQ(p.databases[1].executions, 2u);
  EXPECT_EQ(p.databases[1].total_ms, 200);
  EXPECT_EQ(p.databases[2].server, "server c2");
  EXPECT_EQ(p.id, pattern_id("find", "orders", "{ a: ? }"));
}

TEST(Group, WhichOperationsCount) {
  // Everything that must be left out, apart from the lone getMore, carries 500 ms, so an operation
  // grouped by mistake would show in the total as well as in the number of patterns.
  auto patterns = group({
      // a getMore counts toward its originating command; one without is skipped
      seen(slow_op(R"({"getMore":7,"collection":"orders"})", 40, R"({"op":"getMore","originatingCommand":)" +
                                                                     std::string(kFindA1) + "}")),
      seen(slow_op(R"({"getMore":7,"collection":"orders"})", 40, R"({"op":"getMore"})")),
      seen(slow_op(R"([1,2])", 500)),                                      // not a document
      seen(slow_op(R"({"_id":{"$oid":"zz"}})", 500)),                      // not valid Extended JSON
      seen(slow_op(R"({"aggregate":1,"pipeline":[]})", 500)),              // database level
      seen(slow_op(R"({"createIndexes":"orders"})", 500)),                 // not grouped
      seen(slow_op("null", 500)),
  });
  ASSERT_EQ(patterns.size(), 1u);
  EXPECT_EQ(patterns[0].executions, 1u);
  // The time is the getMore's own 40 ms; only op, collection and shape come from the originating
  // find.
  EXPECT_EQ(patterns[0].total_ms, 40);
}

TEST(Group, LoggedRegexOperatorsAreRead) {
  // The log writes {$regex: ...} as it was sent: beside other operators, or holding a regular
  // expression; neither is the legacy form of a regular expression.
  auto patterns = group({
      seen(slow_op(R"({"find":"orders","filter":{"email":{"$regex":"^a","$options":"i","$ne":"b"}}})", 300)),
      seen(slow_op(R"({"find":"orders","filter":{"email":{"$options":"m","$regex":"^c"}}})", 200)),
      seen(slow_op(R"({"find":"orders","filter":{"a":1,"email":{"$regex":{"$regularExpression":{"pattern":"^b","options":""}}}}})",
                   100, R"({"planSummary":"COLLSCAN"})")),
  });
  ASSERT_EQ(patterns.size(), 3u);
  // The option letters stay in the shape while the expression becomes a placeholder, so options i
  // and m give separate patterns. The operators are sorted, whatever order they were logged in.
  EXPECT_EQ(patterns[0].shape, R"({ email: { $ne: ?, $options: "i", $regex: ? } })");
  EXPECT_EQ(patterns[1].shape, R"({ email: { $options: "m", $regex: ? } })");
  EXPECT_EQ(patterns[2].shape, "{ a: ?, email: { $regex: ? } }");
  // The anchored expression reads as a range: it joins the proposed index.
  ASSERT_TRUE(patterns[2].suggestion);
  // The equality on a comes before the range on email in the proposed key.
  EXPECT_EQ(patterns[2].suggestion->keys, R"({"a":1,"email":1})");
}

TEST(Group, SlowExecutionsAgainstEachMonitorsBaseline) {
  // All four operations form one pattern, yet each is compared with its own threshold: 100 against
  // 100 counts, 99.9 does not, 20 against 10 counts and 5 against 10 does not. One slow execution
  // is enough for the kind slow.
  auto p = group({seen(slow_op(kFindA1, 100)), seen(slow_op(kFindA1, 99.9)), seen(slow_op(kFindA1, 20), "c2", 10),
                  seen(slow_op(kFindA1, 5, R"({"sampled":true})"), "c2", 10)});
  EXPECT_EQ(p[0].slow_executions, 2u);
  EXPECT_EQ(p[0].kind, "slow");
}

TEST(Group, ReasonsKindsAndSuggestions) {
  struct Case {
    const char* name;
    std::vector<Observed> ops;
    std::vector<std::string> reasons;
    const char* kind;
    const char* suggestion;  // keys, or nullptr
  };
  // Repeats the same find n times, so the total and the examined and returned counts grow with n
  // while the group stays a single pattern.
  auto many = [](int n, double ms, const char* extra = "") {
    std::vector<Observed> v;
    for (int i = 0; i < n; ++i) v.push_back(seen(slow_op(kFindA1, ms, extra)));
    return v;
  };
  // Several rows sit on either side of a limit. Five executions examining 200 documents total
  // 1000, an average of 200, and with nothing returned that is lowSelectivity; 100 returned, or an
  // average of 99 examined, is not. Nine executions holding the whole load give no reason, ten
  // give highLoad. A reason alone does not bring a proposal: highLoad, a filter with only $ne, and
  // an insert have none.
  std::vector<Case> cases = {
      {"fast collection scans", many(2, 5, R"({"planSummary":"COLLSCAN","docsExamined":1000,"nreturned":0})"),
       {"collscan"}, "fastImprovable", R"({"a":1})"},
      {"one slow among them", [&] {
         auto v = many(2, 5, R"({"planSummary":"COLLSCAN"})");
         v.push_back(seen(slow_op(kFindA1, 150)));
         return v;
       }(),
       {"collscan"}, "slow", R"({"a":1})"},
      {"in-memory sort", many(1, 5, R"({"hasSortStage":true})"), {"inMemorySort"}, "fastImprovable", R"({"a":1})"},
      {"low selectivity: 1000 examined, 0 returned over 5", many(5, 5, R"({"docsExamined":200,"nreturned":0})"),
       {"lowSelectivity"}, "fastImprovable", R"({"a":1})"},
      {"1000 examined for 100 returned is not low", many(5, 5, R"({"docsExamined":200,"nreturned":20})"), {}, "ok",
       nullptr},
      {"average under 100", many(5, 5, R"({"docsExamined":99,"nreturned":0})"), {}, "ok", nullptr},
      {"nine executions never carry the load", many(9, 5), {}, "ok", nullptr},
      {"ten executions with the whole load: no index proposed", many(10, 5), {"highLoad"}, "fastImprovable", nullptr},
      {"no keys to suggest",
       {seen(slow_op(R"({"find":"orders","filter":{"a":{"$ne":1}}})", 5, R"({"planSummary":"COLLSCAN"})"))},
       {"collscan"}, "fastImprovable", nullptr},
      {"an insert has nothing to suggest",
       {seen(slow_op(R"({"insert":"orders","documents":[]})", 5, R"({"planSummary":"COLLSCAN"})"))}, {"collscan"},
       "fastImprovable", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = group(c.ops);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].reasons, c.reasons);
    EXPECT_EQ(p[0].kind, c.kind);
    // A missing proposal is turned into text on both sides, so one comparison covers both outcomes
    // and no empty optional is dereferenced.
    EXPECT_EQ(p[0].suggestion ? p[0].suggestion->keys : "<none>", c.suggestion ? c.suggestion : "<none>");
  }
  // The equality field leads and the sort field follows with its direction kept, so the index can
  // find the matches and return them already in order. The name joins fields and directions with
  // underscores.
  auto sorted = group({seen(slow_op(R"({"find":"orders","filter":{"s":"A"},"sort":{"t":-1}})", 5,
                                    R"({"hasSortStage":true})"))});
  ASSERT_TRUE(sorted[0].suggestion);
  EXPECT_EQ(sorted[0].suggestion->keys, R"({"s":1,"t":-1})");
  EXPECT_EQ(sorted[0].suggestion->keys_text, "{ s: 1, t: -1 }");
  EXPECT_EQ(sorted[0].suggestion->name, "s_1_t_-1");
}

TEST(Group, HighLoadIsAShareOfWhatWasGrouped) {
  std::vector<Observed> ops;
  for (int i = 0; i < 10; ++i) ops.push_back(seen(slow_op(kFindA1, 10)));        // 100 ms
  ops.push_back(seen(slow_op(R"({"count":"orders"})", 900)));                     // 900 ms: 10 % exactly
  ops.push_back(seen(slow_op(R"({"dropDatabase":1})", 100000)));                  // not grouped, not counted
  // The find holds 100 of 1000 grouped milliseconds, and exactly 10 % is enough. If dropDatabase
  // counted, the share would be 100 of 101000 and the reason would disappear.
  auto p = group(ops);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[1].op, "find");
  EXPECT_EQ(p[1].reasons, (std::vector<std::string>{"highLoad"}));
}

TEST(Group, SampleSetsAndOrder) {
  // The sample must be the slowest operation and bring its connection id with it; at 70 ms twice,
  // the one seen first is kept. The empty appName and client add no entry to the sets.
  auto p = group({
      seen(slow_op(kFindA1, 50, R"({"appName":"b","client":"10.0.0.5:1","planSummary":"P5","t":"first"})")),
      seen(slow_op(kFindA1, 70, R"({"appName":"a","client":"[::1]:2","planSummary":"P4","t":"slowest"})"), "c9"),
      seen(slow_op(kFindA1, 70, R"({"appName":"","client":"","planSummary":"P3","t":"tie"})")),
      seen(slow_op(kFindA1, 1, R"({"planSummary":"P2"})")),
      seen(slow_op(kFindA1, 1, R"({"planSummary":"P1"})")),
      seen(slow_op(kFindA1, 1, R"({"planSummary":"P0"})")),  // a sixth distinct plan is ignored
      seen(slow_op(kFindA1, 1, R"({"planSummary":"P5"})")),
  });
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].sample.at("t").as_string(), "slowest");
  EXPECT_EQ(p[0].sample_conn_id, "c9");
  EXPECT_EQ(p[0].apps, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(p[0].hosts, (std::vector<std::string>{"10.0.0.5", "::1"}));
  // P5 to P1 are the first five plans met, which fills the set before P0 arrives. The result is
  // sorted, not in order of arrival.
  EXPECT_EQ(p[0].plans, (std::vector<std::string>{"P1", "P2", "P3", "P4", "P5"}));

  // most expensive first; equal totals by id
  std::vector<Observed> ops;
  // Four collections with 10 ms each force the tie-break, and big with 11 ms must come first.
  for (const char* coll : {"x", "y", "z", "w"}) ops.push_back(seen(slow_op(std::string(R"({"find":")") + coll + "\"}", 10)));
  ops.push_back(seen(slow_op(R"({"find":"big"})", 11)));
  auto ordered = group(ops);
  ASSERT_EQ(ordered.size(), 5u);
  EXPECT_EQ(ordered[0].coll, "big");
  // The comparison starts with entries 1 and 2, because entry 0 leads by its total and its id may
  // be larger than the others.
  for (std::size_t i = 2; i < ordered.size(); ++i) EXPECT_LT(ordered[i - 1].id, ordered[i].id);
  EXPECT_TRUE(group({}).empty());
}

TEST(Group, JsonForm) {
  auto p = group({seen(slow_op(kFindA1, 10))});
  std::string text = json::serialize(p[0].to_value());
  const char* keys[] = {"\"id\"", "\"op\"", "\"coll\"", "\"shape\"", "\"kind\"", "\"reasons\"", "\"executions\"",
                        "\"slowExecutions\"", "\"totalMs\"", "\"avgMs\"", "\"maxMs\"", "\"docsExamined\"",
                        "\"keysExamined\"", "\"returned\"", "\"databases\"", "\"dbCount\"", "\"serverCount\"",
                        "\"apps\"", "\"hosts\"", "\"plans\"", "\"suggestion\"", "\"sample\"", "\"sampleConnId\""};
  // Each search begins where the previous key was found, so the loop checks the order of the
  // members and not just their presence. The quotes in the keys keep executions from matching
  // inside slowExecutions.
  std::size_t at = 0;
  for (const char* k : keys) {
    auto found = text.find(k, at);
    ASSERT_NE(found, std::string::npos) << k;
    at = found;
  }
  // Before a report has run its index checks, a share has a null index and no failure. The total
  // is a double, which Boost.JSON writes with an exponent: 10 becomes 1E1.
  EXPECT_NE(text.find(R"("databases":[{"connId":"c1","server":"server c1","db":"shop","executions":1,"totalMs":1E1,)"
                      R"("existingIndex":null,"indexCheckFailed":false}])"),
            std::string::npos)
      << text;
}

// ---- the report ----

struct FakeIndexes {
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> by_target;  // "conn/db/coll"
  std::set<std::string> views;                                                         // "conn/db/coll"
  // Counts the listings asked for, including those that find nothing, so tests can prove that
  // listings are shared and capped.
  int calls = 0;
  // The returned function holds a pointer to this object, so the object must outlive it. It looks
  // targets up when called, which lets a test add views after other setup as long as the report
  // has not been built.
  IndexLister lister() {
    return [this](const std::string& conn, const std::string& db, const std::string& coll)
               -> std::optional<commands::analyze::IndexListing> {
      ++calls;
      if (views.count(conn + "/" + db + "/" + coll)) return commands::analyze::IndexListing{{}, true};
      auto it = by_target.find(conn + "/" + db + "/" + coll);
      if (it == by_target.end()) return commands::analyze::IndexListing{};  // the listing gave nothing
      commands::analyze::IndexListing list;
      for (auto& [name, keys] : it->second) list.indexes.emplace_back(name, test_support::doc(keys));
      return list;
    };
  }
};

// An empty baseline appears in the report as a null slowMs; the monitor's operations are still
// grouped.
MonitorView monitor(std::string conn, std::vector<json::object> ops, std::optional<double> baseline = 100) {
  MonitorView m;
  m.conn_id = conn;
  m.name = "name " + conn;
  m.baseline_ms = baseline;
  m.ops = std::move(ops);
  return m;
}

const char* kCollscan = R"({"planSummary":"COLLSCAN"})";

TEST(Report, ServersAndIndexChecks) {
  FakeIndexes idx;
  idx.by_target["c1/shop/orders"] = {{"_id_", "{_id: 1}"}, {"a_1_b_1", "{a: 1, b: 1}"}};
  // c2/shop/orders has no listing: its check fails alone
  std::vector<MonitorView> monitors = {
      monitor("c1", {slow_op(kFindA1, 5, kCollscan), slow_op(R"({"find":"orders","filter":{"b":1}})", 4, kCollscan)}),
      monitor("c2", {slow_op(kFindA1, 5, kCollscan)}, std::nullopt),
      monitor("c3", {}),
  };
  // The third monitor has no operations, but its capture end and its failed restore must still
  // reach the servers list.
  monitors[2].capture_until_ms = 1234;
  monitors[2].restore_failure = RestoreFailure{200, 0.5, AppError("mongo.network")};
  json::value r = build_report(monitors, idx.lister());
  const auto& servers = r.at("servers").as_array();
  ASSERT_EQ(servers.size(), 3u);
  // The whole object is compared as text, which also fixes the order of its members.
  EXPECT_EQ(json::serialize(servers[1]),
            R"({"connId":"c2","name":"name c2","slowMs":null,"captureUntilMs":null,"observed":1,"restoreFailed":null})");
  EXPECT_EQ(servers[2].at("captureUntilMs"), 1234);
  EXPECT_EQ(servers[2].at("observed"), 0);
  EXPECT_EQ(servers[2].at("restoreFailed").at("error").at("code"), "mongo.network");

  const auto& patterns = r.at("patterns").as_array();
  ASSERT_EQ(patterns.size(), 2u);
  const auto& a = patterns[0].as_object();  // {a: ?}: 10 ms
  EXPECT_EQ(a.at("shape"), "{ a: ? }");
  const auto& dbs = a.at("databases").as_array();
  ASSERT_EQ(dbs.size(), 2u);
  // An index on a and b serves the proposal {a: 1}, because a is its leading field. It cannot
  // serve {b: 1} in the same way, which is checked below.
  EXPECT_EQ(dbs[0].at("existingIndex"), "a_1_b_1");
  EXPECT_EQ(dbs[0].at("indexCheckFailed"), false);
  EXPECT_EQ(dbs[1].at("existingIndex"), nullptr);
  EXPECT_EQ(dbs[1].at("indexCheckFailed"), true);
  const auto& b = patterns[1].as_object();
  EXPECT_EQ(b.at("databases").at(0).at("existingIndex"), nullptr);  // {b: 1} is served by neither
  EXPECT_EQ(b.at("databases").at(0).at("indexCheckFailed"), false);
  // one listing per (connection, database, collection)
  EXPECT_EQ(idx.calls, 2);
}

TEST(Report, NoProposalForAView) {
  FakeIndexes idx;
  idx.by_target["c1/shop/orders"] = {{"_id_", "{_id: 1}"}, {"a_1", "{a: 1}"}};
  idx.views.insert("c1/archive/orders");  // the same name is a view in another database
  // The first two operations form one pattern over shop and archive, and the third forms another.
  // The view in archive removes the proposal for the whole first pattern, although shop.orders is
  // an ordinary collection.
  std::vector<MonitorView> monitors = {monitor(
      "c1", {slow_op(kFindA1, 5, kCollscan),
             slow_op(kFindA1, 5, R"({"planSummary":"COLLSCAN","ns":"archive.orders"})"),
             slow_op(R"({"find":"recent","filter":{"b":1}})", 1, R"({"planSummary":"COLLSCAN","ns":"shop.recent"})")})};
  idx.views.insert("c1/shop/recent");
  json::value r = build_report(monitors, idx.lister());
  const auto& patterns = r.at("patterns").as_array();
  ASSERT_EQ(patterns.size(), 2u);
  for (const auto& p : patterns) {
    SCOPED_TRACE(p.at("coll").as_string());
    EXPECT_TRUE(p.at("suggestion").is_null());
    for (const auto& d : p.at("databases").as_array()) {
      // The index a_1 in shop would have matched {a: 1}, but with the proposal gone there is
      // nothing to look for. Finding a view does not count as a failed check either.
      EXPECT_EQ(d.at("existingIndex"), nullptr);
      EXPECT_EQ(d.at("indexCheckFailed"), false);
    }
  }
}

TEST(Report, CapsPatternsAndIndexChecks) {
  FakeIndexes idx;
  std::vector<json::object> ops;
  // 250 patterns, the first 70 (the most expensive) with a proposal
  for (int i = 0; i < 250; ++i) {
    std::string cmd = R"({"find":"c)" + std::to_string(i) + R"(","filter":{"a":1}})";
    // Durations fall from 1000 to 751 ms, so the report keeps the order in which the patterns were
    // made and positions 59 and 60 below are known.
    ops.push_back(slow_op(cmd, 1000 - i, i < 70 ? kCollscan : ""));
  }
  json::value r = build_report({monitor("c1", ops)}, idx.lister());
  const auto& patterns = r.at("patterns").as_array();
  ASSERT_EQ(patterns.size(), 200u);
  // Seventy proposals compete for 60 listings. The fake knows no targets, so a check that is made
  // ends as failed: the flag is true at position 59, the last one checked, and false at 60, which
  // was not tried.
  EXPECT_EQ(idx.calls, 60);
  EXPECT_EQ(patterns[59].at("databases").at(0).at("indexCheckFailed"), true);
  EXPECT_EQ(patterns[60].at("databases").at(0).at("indexCheckFailed"), false);
  EXPECT_TRUE(build_report({}, idx.lister()).at("patterns").as_array().empty());
}

// ---- the capture slot ----

TEST(CaptureSlot, InstallingIsExclusive) {
  CaptureSlot slot;
  std::atomic<int> installed{0};
  std::vector<std::thread> threads;
  // Eight threads compete for the empty slot and exactly one may win. The counter is atomic
  // because the threads add to it at the same time, and it is read only after the joins.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] { installed += slot.try_install(Capture{{}, 1, 100, 1, true}) ? 1 : 0; });
  for (auto& t : threads) t.join();
  EXPECT_EQ(installed, 1);
  EXPECT_EQ(slot.until_ms(), 1u);
}

TEST(CaptureSlot, TokensAndRestoreValues) {
  CaptureSlot slot;
  slot.cancel();  // nothing installed: nothing happens
  EXPECT_FALSE(slot.restore_values());
  // A token identifies the capture it was installed with: update_if and clear_if act only when
  // given the token the slot currently holds.
  runtime::CancellationToken first, second;
  ASSERT_TRUE(slot.try_install(Capture{first, 10, 200, 0.5, false}));
  EXPECT_FALSE(slot.restore_values());  // reserved: nothing was changed on the server yet
  slot.update_if(first, 20, 250, 0.25, "h:1");
  // The update replaced the 200 and 0.5 given at installation, and from now on there is something
  // to restore.
  EXPECT_EQ(slot.restore_values(), (std::pair{250.0, 0.25}));
  EXPECT_EQ(slot.until_ms(), 20u);
  slot.cancel();
  EXPECT_TRUE(first.is_cancelled());
  EXPECT_EQ(slot.until_ms(), 20u);  // stays until its timer clears it
  slot.clear_if(second);            // someone else's token: no effect
  EXPECT_TRUE(slot.until_ms());
  slot.set(Capture{second, 30, 1, 1, true});  // replacing does not cancel the new one
  EXPECT_FALSE(second.is_cancelled());
  // The first capture's timer can fire after a replacement. Its late clear must leave the
  // successor in place, or the new capture's restore values would be lost.
  slot.clear_if(first);
  EXPECT_EQ(slot.until_ms(), 30u);
  slot.clear_if(second);
  EXPECT_FALSE(slot.until_ms());
}

TEST(CaptureClamps, SecondsAndRates) {
  // Durations are held between 10 and 600 seconds, so a request for 0 still runs for 10.
  EXPECT_EQ(capture_seconds(0), 10u);
  EXPECT_EQ(capture_seconds(5), 10u);
  EXPECT_EQ(capture_seconds(60), 60u);
  EXPECT_EQ(capture_seconds(10000), 600u);
  // Finite rates are held between 0.01 and 1. Values that are not finite become 0.1, and that
  // includes the infinities, which are not pulled to the nearest end.
  struct Case {
    double in, out;
  } cases[] = {{0, 0.01}, {-3, 0.01}, {2.5, 1.0}, {0.25, 0.25}, {NAN, 0.1}, {INFINITY, 0.1}, {-INFINITY, 0.1}};
  for (const auto& c : cases) EXPECT_EQ(capture_rate(c.in), c.out) << c.in;
}

}  // namespace
