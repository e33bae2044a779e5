// A slow or dead server delays only its own connection's work. Calls go through the real
// dispatcher and command table onto the real runtime; one server is scripted (it holds or delays
// its replies), the healthy one is the test server (FerretDB). Each test checks whether the calls
// of the healthy connection, the vault and the saved connections are answered while the other
// server's calls are still outstanding: an order of events, not a measured speed.
#include "commands/patterns/commands.h"
#include "dispatch.h"
#include "lib.h"
#include "state.h"
#include "vault/key_store.h"
#include "vault/manager.h"

#include "support/fake_app.h"
#include "support/mongo_mock.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>

using namespace orvendix;
using namespace std::chrono_literals;
namespace json = boost::json;
using test_support::MongoMock;

namespace {

// The answer of one call, whenever it comes.
class Pending {
 public:
  explicit Pending(std::shared_ptr<test_support::RecordingResponder> r) : r_(std::move(r)) {}
  // True when the call is answered within `limit` (a generous bound: the tests need only the
  // order of events).
  bool answered_within(std::chrono::seconds limit) { return r_->wait_for(limit); }
  bool answered() { return r_->wait_for(0s); }
  std::pair<bool, json::value> get() { return r_->get(); }

 private:
  std::shared_ptr<test_support::RecordingResponder> r_;
};

class Isolation : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* ferret = std::getenv("ORVENDIX_TEST_MONGO_URI");
    if (!ferret || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      GTEST_SKIP() << "needs the test server and the Secret Service of scripts/test-env";
    root = std::filesystem::temp_directory_path() / ("orvendix-isolation-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    app->data_folder = root / "data";
    app->manage(state);
    app->manage(std::make_shared<vault::VaultState>(vault::VaultManager::with_kdf(
        app->data_folder / "vault.bin", std::make_unique<vault::OsKeyStore>(), vault::KdfParams{64, 1, 1})));
    add("healthy", ferret);
  }
  void TearDown() override {
    commands::patterns::set_monitor_access({});
    if (!root.empty()) std::filesystem::remove_all(root);
  }

  void add(const std::string& id, const std::string& uri) {
    bson_error_t error;
    auto pool = mongo::ClientPool::open(uri, &error);
    ASSERT_TRUE(pool) << error.message;
    state->add_connection(id, ActiveConnection{id, uri, pool});
  }
  Pending send(const std::string& name, json::object args = {}) {
    auto r = std::make_shared<test_support::RecordingResponder>();
    EXPECT_TRUE(dispatch(command_table(), app, name, std::move(args), r));
    return Pending(r);
  }
  // What must answer while another server holds its calls.
  void expect_the_rest_answers() {
    auto listed = send("list_databases", {{"connId", "healthy"}});
    auto vault = send("vault_status");
    auto saved = send("list_saved_connections");
    ASSERT_TRUE(listed.answered_within(30s)) << "the healthy connection waited behind the other server";
    EXPECT_TRUE(listed.get().first) << json::serialize(listed.get().second);
    ASSERT_TRUE(vault.answered_within(30s)) << "the vault waited behind a server";
    EXPECT_TRUE(vault.get().first);
    ASSERT_TRUE(saved.answered_within(30s)) << "the saved connections waited behind a server";
    EXPECT_TRUE(saved.get().first);
  }

  std::filesystem::path root;
  std::shared_ptr<test_support::FakeApp> app = std::make_shared<test_support::FakeApp>();
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
};

// The patterns panel polls the report while one watched server never answers listIndexes.
TEST_F(Isolation, ReportsPolledAgainstAServerThatHoldsListIndexes) {
  MongoMock held(R"([{"command": "listIndexes", "hold": true}])");
  ASSERT_TRUE(held.started());
  add("held", held.uri());
  // A monitor of the held server that has seen an unindexed query: the report lists its indexes.
  const json::object op = json::parse(R"({"ns": "shop.orders", "op": "find", "durationMs": 150,
      "planSummary": "COLLSCAN", "command": {"find": "orders", "filter": {"a": 7}}})").as_object();
  commands::patterns::LiveMonitor live{"held", commands::patterns::CaptureHost{std::make_shared<commands::patterns::CaptureSlot>(), {}, nullptr, nullptr},
                                       [] { return std::optional<double>(); }, [op] { return std::vector<json::object>{op}; }, [] {}};
  commands::patterns::MonitorAccess access;
  access.find = [live](AppState&, std::string_view id) { return id == "held" ? std::optional(live) : std::nullopt; };
  access.live = [live](AppState&) { return std::vector<commands::patterns::LiveMonitor>{live}; };
  commands::patterns::set_monitor_access(access);

  std::vector<Pending> reports;
  for (int i = 0; i < 35; ++i) reports.push_back(send("query_patterns"));
  expect_the_rest_answers();
  EXPECT_FALSE(reports.back().answered()) << "the report should still be waiting for the held listing";

  // The reports share one answer once the listing's time limit has passed: the pattern is there,
  // with no existing index known on the held server.
  for (auto& r : reports) {
    ASSERT_TRUE(r.answered_within(60s));
    auto [ok, report] = r.get();
    ASSERT_TRUE(ok) << json::serialize(report);
    EXPECT_EQ(report.at("patterns").as_array().size(), 1u);
  }
  // Polling again does not pile more listings onto the held server: the stuck one is still
  // outstanding, so the next report does not wait for another.
  auto again = send("query_patterns");
  ASSERT_TRUE(again.answered_within(30s));
  EXPECT_TRUE(again.get().first);
}

// Aggregation previews against a server that answers each aggregate only after 30 s.
TEST_F(Isolation, PreviewsAgainstASlowServer) {
  MongoMock slow(R"([{"command": "aggregate", "reply": {"cursor": {"id": 0, "ns": "d.c", "firstBatch": []}, "ok": 1}, "delay": 30}])");
  ASSERT_TRUE(slow.started());
  add("slow", slow.uri());
  std::vector<Pending> previews;
  json::array stages;
  for (int k = 0; k < 10; ++k) stages.push_back(json::string("{$skip: " + std::to_string(k) + "}"));
  // Five edits of one pipeline: each supersedes the one before, whose aggregates still wait.
  for (int i = 0; i < 5; ++i)
    previews.push_back(send("preview_stages", {{"connId", "slow"}, {"db", "d"}, {"coll", "c"}, {"stages", stages}}));
  expect_the_rest_answers();
  EXPECT_FALSE(previews.back().answered()) << "the newest preview came back before its server answered: "
                                           << json::serialize(previews.back().get().second);
}

// A cancelled find answers at once, and its thread comes back to the connection: here the
// server holds every find, so only the connection's socket time-out (1.5 s, set in its string)
// ends the wait, and a full lane of cancelled finds must free up for the next call.
TEST_F(Isolation, CancelledFindsGiveTheirThreadsBack) {
  MongoMock held(R"([{"command": "find", "hold": true}])");
  ASSERT_TRUE(held.started());
  add("held", held.uri() + "&socketTimeoutMS=1500");
  std::vector<Pending> finds;
  for (std::size_t i = 0; i < kServerCallsPerConnection; ++i)
    finds.push_back(send("find_documents", {{"connId", "held"}, {"db", "d"}, {"coll", "c"}, {"query", json::object()},
                                            {"jobId", "find-" + std::to_string(i)}}));
  // Every slot of the connection holds a find; the next call waits in its lane.
  auto next = send("list_collections", {{"connId", "held"}, {"db", "d"}});
  std::this_thread::sleep_for(200ms);
  for (std::size_t i = 0; i < finds.size(); ++i) {
    auto cancelled = send("cancel_job", {{"jobId", "find-" + std::to_string(i)}});
    ASSERT_TRUE(cancelled.answered_within(30s));
    ASSERT_TRUE(finds[i].answered_within(30s)) << "the cancelled find was not answered";
    EXPECT_EQ(finds[i].get().second.at("code"), "job.cancelled");
  }
  EXPECT_TRUE(next.answered_within(30s)) << "the cancelled finds never gave their threads back";
}

}  // namespace

namespace {

// The program's own socket time-out never cuts short a longer limit a call asks for: such a call
// gets a client whose socket waits for its limit. Here the program's time-out is 0.5 s and the
// server answers after 1.5 s.
TEST(SocketTimeOut, GivesWayToALongerServerLimit) {
  MongoMock slow(R"([{"command": "find", "reply": {"cursor": {"id": 0, "ns": "d.c", "firstBatch": [{"a": 1}]}, "ok": 1}, "delay": 1.5}])");
  ASSERT_TRUE(slow.started());
  bson_error_t error;
  std::unique_ptr<mongoc_uri_t, void (*)(mongoc_uri_t*)> uri(mongoc_uri_new((slow.uri() + "&socketTimeoutMS=500").c_str()),
                                                              mongoc_uri_destroy);
  auto find_one = [](const mongo::Collection& coll) {
    auto filter = mongo::make_bson();
    auto cursor = coll.find(*filter, nullptr);
    const bson_t* doc;
    return cursor->next(&doc);
  };
  auto stretched = mongo::ClientPool::open(*uri, &error, true);
  ASSERT_TRUE(stretched) << error.message;
  EXPECT_TRUE(find_one(*stretched->collection("d", "c", 120s, nullptr))) << "a 120 s limit was cut short by the socket";
  EXPECT_FALSE(find_one(*stretched->collection("d", "c", nullptr))) << "a pooled client keeps the connection's socket time-out";
  auto users = mongo::ClientPool::open(*uri, &error, false);
  EXPECT_FALSE(find_one(*users->collection("d", "c", 120s, nullptr))) << "a time-out the connection string sets is kept";
}

}  // namespace
