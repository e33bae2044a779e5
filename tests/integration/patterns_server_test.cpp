// The server side of query patterns against the test server: one index created on many
// databases (one target conflicting, one closed), and the report's index checks through real
// listIndexes replies. The monitors are stand-ins (the report reads them through its seam).
#include "commands/analyze/analyze_command.h"
#include "commands/patterns/commands.h"
#include "commands/patterns/index_many.h"
#include "dispatch.h"
#include "state.h"

#include "support/fake_app.h"
#include "support/print_app_error.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

using namespace orvendix;
using namespace orvendix::commands::patterns;
namespace json = boost::json;

namespace {

// Runs the index-creation and report commands against the real server named by
// ORVENDIX_TEST_MONGO_URI. SetUp opens one pool and registers it as connection "f", so a target or
// monitor naming any other id stands for a closed connection. Each test fills databases under a
// prefix of its own process, and TearDown drops them, which lets the next test start with no
// "orders" collection. Monitors are injected through set_monitor_access as callbacks over a test's
// own local variables.
class PatternsServer : public testing::Test {
 protected:
  void SetUp() override {
    const char* uri = std::getenv("ORVENDIX_TEST_MONGO_URI");
    // A skip or a failed assertion here keeps the test body from running, but TearDown still runs,
    // with pool null.
    if (!uri) GTEST_SKIP() << "ORVENDIX_TEST_MONGO_URI is not set";
    bson_error_t error;
    pool = mongo::ClientPool::open(uri, &error);
    ASSERT_TRUE(pool) << error.message;
    state_ptr->add_connection("f", ActiveConnection{"ferret", uri, pool});
    prefix = "pat" + std::to_string(getpid()) + "_";
  }
  void TearDown() override {
    // Comes before the pool check and the drops: the installed callbacks refer to locals of the
    // test body, which are gone by now.
    set_monitor_access({});
    if (!pool) return;
    for (const auto& db : {"a", "b", "c"}) run(prefix + db, R"({"dropDatabase": 1})");
  }
  bool run(const std::string& db, const char* json_text) {
    bson_error_t error;
    mongo::Bson cmd = mongo::bson_from_json(json_text, &error);
    mongo::Reply reply;
    return pool->lease()->command(db, *cmd, reply.get(), &error);
  }

  std::shared_ptr<mongo::ClientPool> pool;
  std::shared_ptr<AppState> state_ptr = std::make_shared<AppState>();
  // Bound to *state_ptr, so it has to be declared after it; members are initialised in declaration
  // order.
  AppState& state = *state_ptr;
  std::string prefix;
};

TEST_F(PatternsServer, CreatesOneIndexOnManyDatabases) {
  // c already has an index of that name on other keys: the server refuses it there only
  ASSERT_TRUE(run(prefix + "c", R"({"createIndexes": "orders", "indexes": [{"key": {"z": 1}, "name": "status_1"}]})"));
  // The order matters, since results are matched by position: the refused "c" and the unconnected
  // target sit in the middle to show that later targets still run. The last repeats the first, and
  // creating an identical index again succeeds.
  std::vector<IndexTarget> targets = {
      {"f", prefix + "a"}, {"f", prefix + "c"}, {"closed", prefix + "a"}, {"f", prefix + "b"}, {"f", prefix + "a"}};
  auto results = create_index_many(state, targets, "orders", R"({"status": 1})", "status_1");
  ASSERT_TRUE(results) << results.error().to_string();
  ASSERT_EQ(results->size(), 5u);
  std::vector<std::string> outcome;
  // Drops the process prefix so the expected text is fixed: a result for prefix + "c" with a
  // server error becomes "c:mongo.command".
  for (const auto& r : *results) outcome.push_back(r.db.substr(prefix.size()) + ":" + (r.error ? r.error->code() : "ok"));
  EXPECT_EQ(outcome, (std::vector<std::string>{"a:ok", "c:mongo.command", "a:conn.notConnected", "b:ok", "a:ok"}));
  EXPECT_EQ(json::serialize((*results)[0].to_value()),
            R"({"connId":"f","db":")" + prefix + R"(a","ok":true,"error":null})");
  EXPECT_EQ((*results)[2].to_value().at("error").at("code"), "conn.notConnected");
  auto listed = commands::analyze::list_index_keys(*pool, prefix + "b", "orders");
  // The implicit _id_ index is listed first, then the new one; the collection itself came into
  // being with the index.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1].first, "status_1");
}

TEST_F(PatternsServer, KeyTextsAreParsedBeforeAnyTarget) {
  std::vector<IndexTarget> targets = {{"f", prefix + "a"}};
  // "5" is valid JSON but no document, so the whole call fails rather than each target.
  auto number = create_index_many(state, targets, "orders", "5", "x");
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error().code(), "parse.expectedObject");
  auto broken = create_index_many(state, targets, "orders", "{a: ", "x");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().code().substr(0, 6), "parse.");
  EXPECT_TRUE(commands::analyze::list_index_keys(*pool, prefix + "a", "orders").empty());  // nothing was created
  // No targets is a success with an empty list, not an error.
  auto none = create_index_many(state, {}, "orders", "{a: 1}", "a_1");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // The explicit length 7 keeps the NUL and the "x" after it; built from the literal alone the
  // string would end at "admin". This error belongs to the target, so the call as a whole still
  // succeeds.
  auto nul = create_index_many(state, {{"f", std::string("admin\0x", 7)}}, "orders", "{a: 1}", "a_1");
  ASSERT_TRUE(nul);
  EXPECT_EQ((*nul)[0].error->code(), "mongo.invalidArgument");
}

TEST_F(PatternsServer, TheReportChecksProposalsAgainstListedIndexes) {
  // Three states for one proposal on {a: 1}: database a has an index that starts with it, b has
  // the collection but no such index, and c has no collection.
  ASSERT_TRUE(run(prefix + "a", R"({"createIndexes": "orders", "indexes": [{"key": {"a": 1, "b": 1}, "name": "ab"}]})"));
  ASSERT_TRUE(run(prefix + "b", R"({"create": "orders"})"));
  auto op = [&](const std::string& db) {
    return json::parse(R"({"ns": ")" + db + R"(.orders", "op": "find", "durationMs": 150, "planSummary": "COLLSCAN",
      "command": {"find": "orders", "filter": {"a": 7}}})").as_object();
  };
  // The same query shape on three databases, which the report must fold into one pattern with
  // three database entries.
  std::vector<json::object> ring = {op(prefix + "a"), op(prefix + "b"), op(prefix + "c")};
  auto slot = std::make_shared<CaptureSlot>();
  int cleared = 0;
  // The empty optional means no slow threshold is known: slowMs is reported as null and the
  // default applies.
  LiveMonitor live{"f", CaptureHost{slot, {}, nullptr, nullptr}, [] { return std::optional<double>(); },
                   [&] { return ring; }, [&] { ++cleared; }};
  MonitorAccess access;
  access.find = [&](AppState&, std::string_view id) { return id == "f" ? std::optional(live) : std::nullopt; };
  access.live = [&](AppState&) {
    // a monitor whose connection has closed contributes nothing
    LiveMonitor gone = live;
    // The copy shares ring and cleared with the live one, so it would double the observed count if
    // the report took it in.
    gone.conn_id = "closed";
    return std::vector<LiveMonitor>{live, gone};
  };
  set_monitor_access(access);

  json::value report = query_patterns(state);
  ASSERT_EQ(report.at("servers").as_array().size(), 1u);
  EXPECT_EQ(json::serialize(report.at("servers").at(0)),
            R"({"connId":"f","name":"ferret","slowMs":null,"captureUntilMs":null,"observed":3,"restoreFailed":null})");
  const auto& patterns = report.at("patterns").as_array();
  ASSERT_EQ(patterns.size(), 1u);
  EXPECT_EQ(patterns[0].at("kind"), "slow");  // 150 ms against the default 100
  EXPECT_EQ(patterns[0].at("suggestion").at("keys"), R"({"a":1})");
  const auto& dbs = patterns[0].at("databases").as_array();
  ASSERT_EQ(dbs.size(), 3u);
  EXPECT_EQ(dbs[0].at("existingIndex"), "ab");         // {a: 1, b: 1} serves {a: 1}
  EXPECT_EQ(dbs[1].at("existingIndex"), nullptr);      // only _id_
  EXPECT_EQ(dbs[1].at("indexCheckFailed"), false);
  EXPECT_EQ(dbs[2].at("indexCheckFailed"), true);      // no such collection: nothing listed

  // the commands through the table
  CommandTable table;
  register_patterns_commands(table);
  auto app = std::make_shared<test_support::FakeApp>();
  app->manage(state_ptr);
  // The answer's text; a rejection is prefixed "rejected: ".
  auto call = [&](const char* name, const char* args) {
    auto responder = std::make_shared<test_support::RecordingResponder>();
    run_command(*table.find(name), name, json::parse(args).as_object(), app, responder);
    auto [ok, value] = responder->get();
    return (ok ? "" : "rejected: ") + json::serialize(value);
  };
  EXPECT_EQ(call("query_patterns_clear", "{}"), "null");
  // Both monitors are cleared, the one with the closed connection included, although the report
  // left that one out.
  EXPECT_EQ(cleared, 2);
  EXPECT_EQ(call("pattern_capture_stop", R"({"connId": "nobody"})"), "null");
  auto no_monitor = call("pattern_capture_start", R"({"connId": "nobody", "seconds": 30, "sampleRate": 0.1})");
  EXPECT_NE(no_monitor.find("patterns.noMonitor"), std::string::npos) << no_monitor;
  // The target has no connId, so the arguments are rejected as a whole instead of giving a failed
  // result for that target.
  auto bad_target = call("create_index_many", R"({"targets": [{"db": "x"}], "coll": "c", "keys": "{a: 1}", "name": "a_1"})");
  EXPECT_EQ(bad_target.rfind("rejected: ", 0), 0u) << bad_target;
}

TEST_F(PatternsServer, AReportAskedForAfterAClearLeavesTheClearedOperationsOut) {
  // The first report reads the operations and is held there; meanwhile they are cleared and the
  // report asked for again, as the panel does after its clear.
  std::mutex mutex;
  std::vector<json::object> ring = {json::parse(R"({"ns": ")" + prefix + R"(a.orders", "op": "find", "durationMs": 150,
      "planSummary": "COLLSCAN", "command": {"find": "orders", "filter": {"a": 7}}})").as_object()};
  // read tells the test that the first report has its copy of the operations; release lets that
  // report go on.
  std::promise<void> read, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> reads{0};
  auto slot = std::make_shared<CaptureSlot>();
  LiveMonitor live{"f", CaptureHost{slot, {}, nullptr, nullptr}, [] { return std::optional<double>(); },
                   [&] {
                     std::vector<json::object> copy;
                     {
                       // The lock covers the copy only. Held through the wait below, it would
                       // block the clear, and the test releases the report only after the clear
                       // has answered.
                       std::lock_guard lock(mutex);
                       copy = ring;
                     }
                     // Only the first read stops here. A later one passes straight through, and
                     // must not set the promise again, which would throw.
                     if (reads++ == 0) {
                       read.set_value();
                       released.wait();
                     }
                     return copy;
                   },
                   [&] {
                     std::lock_guard lock(mutex);
                     ring.clear();
                   }};
  MonitorAccess access;
  access.find = [&](AppState&, std::string_view id) { return id == "f" ? std::optional(live) : std::nullopt; };
  access.live = [&](AppState&) { return std::vector<LiveMonitor>{live}; };
  set_monitor_access(access);

  CommandTable table;
  register_patterns_commands(table);
  auto app = std::make_shared<test_support::FakeApp>();
  app->manage(state_ptr);
  auto send = [&](const char* name) {
    auto responder = std::make_shared<test_support::RecordingResponder>();
    run_command(*table.find(name), name, json::object(), app, responder);
    return responder;
  };
  auto before = send("query_patterns");
  // Without this wait the clear could empty the ring before the first report had read it, and that
  // report would then show 0 patterns instead of 1.
  read.get_future().wait();
  // get() is called at once so that the clear has answered before the second report is asked for.
  EXPECT_TRUE(send("query_patterns_clear")->get().first);
  auto after = send("query_patterns");
  // Released before either report's answer is awaited, so the test cannot hang even if the second
  // report has to wait for the first to finish.
  release.set_value();
  auto [ok, report] = after->get();
  ASSERT_TRUE(ok) << json::serialize(report);
  EXPECT_EQ(report.at("patterns").as_array().size(), 0u);
  EXPECT_EQ(before->get().second.at("patterns").as_array().size(), 1u);  // asked for before the clear
}

}  // namespace
