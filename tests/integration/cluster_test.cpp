// The cluster commands. Replica sets, routers, refusals and dbStats timing come from scripted
// wire replies (MockupDB: the test server has no replication, sharding or users); the overview,
// database sizes and the standalone path run against the test server (FerretDB).
#include "state.h"
#include "support/command_call.h"
#include "support/fake_app.h"
#include "support/mongo_mock.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace orvendix;
namespace json = boost::json;
using test_support::MongoMock;

namespace {

// An app with one open connection, "c1", to whatever server the address names. `pool` is kept so
// that a test can write data without going through a command.
struct Fixture {
  std::shared_ptr<test_support::FakeApp> app = std::make_shared<test_support::FakeApp>();
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::shared_ptr<mongo::ClientPool> pool;
  explicit Fixture(const std::string& uri) {
    app->manage(state);
    bson_error_t error;
    pool = mongo::ClientPool::open(uri, &error);
    // Not fatal, as GoogleTest's ASSERT macros cannot be used in a constructor.
    EXPECT_TRUE(pool) << error.message;
    state->add_connection("c1", ActiveConnection{"test", uri, pool});
  }
  std::pair<bool, json::value> run(const std::string& name, json::object args = {}) {
    // emplace adds the key only when it is absent, so a connId given by the test would win over
    // "c1".
    args.emplace("connId", "c1");
    return test_support::call(app, name, std::move(args));
  }
};

// An extended JSON date. The milliseconds are written as a string inside $numberLong, so
// date(8500) gives {"$date": {"$numberLong": "8500"}}.
std::string date(long long ms) { return R"({"$date": {"$numberLong": ")" + std::to_string(ms) + R"("}})"; }

// A complete rule, for use inside a rule list. The secondary's last operation is 1500 ms behind
// the primary's, and the arbiter reports no optimeDate at all because it holds no data.
const std::string kReplSetStatus = R"({"command": "replSetGetStatus", "reply": {"set": "rs0", "myState": 1,
    "date": )" + date(1700000000000) + R"(, "members": [
      {"_id": 0, "name": "a:27017", "state": 1, "stateStr": "PRIMARY", "optimeDate": )" + date(10000) + R"(},
      {"_id": 1, "name": "b:27017", "state": 2, "stateStr": "SECONDARY", "optimeDate": )" + date(8500) + R"(},
      {"_id": 2, "name": "c:27017", "state": 7, "stateStr": "ARBITER"}], "ok": 1}})";
// Only a reply, not a rule, so it can stand behind any command and also inside a list of replies.
const std::string kRefused = R"({"ok": 0, "code": 13, "codeName": "Unauthorized", "errmsg": "not authorized on admin"})";

TEST(ReplStatusScripted, Kinds) {
  // Both router cases also refuse replSetGetStatus, once with code 13 and once with 76, and still
  // expect "mongos": the isdbgrid answer to hello decides. Without it, 13 gives
  // cluster.unauthorized and 76 gives standalone.
  struct Case {
    const char* name;
    std::string rules;
    bool ok;
    // The expected kind when `ok` is true, otherwise the expected error code.
    const char* kind_or_code;
  } cases[] = {
      {"replica set", "[" + kReplSetStatus + R"(, {"command": "replSetGetConfig", "reply": {"config": {"members": [
           {"_id": 1, "host": "b:27017", "priority": 0, "hidden": true}]}, "ok": 1}}])", true, "replicaSet"},
      {"replica set, configuration refused", "[" + kReplSetStatus + R"(, {"command": "replSetGetConfig", "reply": )" +
           kRefused + "}]", true, "replicaSet"},
      {"router", R"([{"command": "hello", "reply": {"msg": "isdbgrid"}},
           {"command": "replSetGetStatus", "reply": {"ok": 0, "code": 13, "errmsg": "no"}},
           {"command": "listShards", "reply": {"shards": [{"_id": "s0", "host": "rs0/a:1", "state": 1}], "ok": 1}},
           {"command": "balancerStatus", "reply": {"mode": "full", "ok": 1}}])", true, "mongos"},
      {"router, shards refused", R"([{"command": "hello", "reply": {"msg": "isdbgrid"}},
           {"command": "replSetGetStatus", "reply": {"ok": 0, "code": 76, "errmsg": "no"}},
           {"command": "listShards", "reply": )" + kRefused + R"(},
           {"command": "balancerStatus", "reply": {"mode": "off", "ok": 1}}])", true, "mongos"},
      {"standalone", R"([{"command": "replSetGetStatus", "reply": {"ok": 0, "code": 76, "codeName": "NoReplicationEnabled",
           "errmsg": "not running with --replSet"}}])", true, "standalone"},
      {"uninitialized", R"([{"command": "replSetGetStatus", "reply": {"ok": 0, "code": 94, "codeName": "NotYetInitialized",
           "errmsg": "no replset config has been received"}}])", true, "uninitialized"},
      {"unauthorized", R"([{"command": "replSetGetStatus", "reply": )" + kRefused + "}]", false, "cluster.unauthorized"},
      {"other code", R"([{"command": "replSetGetStatus", "reply": {"ok": 0, "code": 2, "codeName": "BadValue",
           "errmsg": "bad"}}])", false, "mongo.command"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own server and connection, so no reply or state carries over to the next.
    MongoMock mock(c.rules);
    ASSERT_TRUE(mock.started());
    Fixture f(mock.uri());
    auto [ok, r] = f.run("cluster_repl_status");
    // Fatal, because the fields read below differ between an answer and an error.
    ASSERT_EQ(ok, c.ok) << json::serialize(r);
    if (!ok) {
      EXPECT_EQ(r.at("code"), c.kind_or_code);
      continue;
    }
    EXPECT_EQ(r.at("kind"), c.kind_or_code);
    EXPECT_GT(r.at("fetchedAtMs").as_int64(), 0);
    EXPECT_GE(r.at("elapsedMs").as_double(), 0);
    // Copied into a string so that the comparisons below look at the text and not at pointers.
    const std::string name = c.name;
    if (name == "replica set") {
      EXPECT_EQ(r.at("primary"), "a:27017");
      // (10000 - 8500) ms is 1.5 seconds behind the primary.
      EXPECT_EQ(r.at("members").at(1).at("lagSecs"), 1.5);
      // The configuration lists only b, so its entry has to be joined to the second member of the
      // status and not simply to the first. Boost.JSON does not treat an integer and a double as
      // equal, so 0.0 also checks that the number is a double.
      EXPECT_EQ(r.at("members").at(1).at("priority"), 0.0);
      EXPECT_EQ(r.at("members").at(1).at("hidden"), true);
      // Without an optimeDate the lag is unknown, which is null and not zero. The maximum below
      // comes from the secondary alone.
      EXPECT_TRUE(r.at("members").at(2).at("lagSecs").is_null());
      EXPECT_EQ(r.at("maxLagSecs"), 1.5);
      EXPECT_EQ(r.at("raw").at("set"), "rs0");
    } else if (name == "replica set, configuration refused") {
      // A refused configuration does not fail the command. The priority becomes unknown, while
      // hidden falls back to false.
      EXPECT_TRUE(r.at("members").at(1).at("priority").is_null());
      EXPECT_EQ(r.at("members").at(1).at("hidden"), false);
    } else if (name == "router") {
      EXPECT_EQ(r.at("shards").at(0).at("id"), "s0");
      EXPECT_EQ(r.at("balancerMode"), "full");
      EXPECT_TRUE(r.at("partialError").is_null());
      EXPECT_EQ(r.at("raw").at("shards").at(0).at("host"), "rs0/a:1");
      EXPECT_TRUE(r.at("members").as_array().empty());
    } else if (name == "router, shards refused") {
      // Null says that the shards could not be read; an empty list would claim that there are
      // none.
      EXPECT_TRUE(r.at("shards").is_null());
      EXPECT_TRUE(r.at("raw").is_null());
      // The refusal travels inside a successful answer and names the command that was refused.
      EXPECT_EQ(json::serialize(r.at("partialError")),
                R"({"code":"cluster.unauthorized","params":{"command":"listShards"},"detail":"not authorized on admin"})");
      // The balancer is still asked after listShards has failed.
      EXPECT_EQ(r.at("balancerMode"), "off");
    } else {
      // Standalone and uninitialized servers end here: an answer with a message to show, and
      // nothing to list.
      EXPECT_FALSE(r.at("message").as_string().empty());
      EXPECT_TRUE(r.at("raw").is_null());
      EXPECT_TRUE(r.at("shards").is_null());
    }
  }
}

TEST(ReplStatusScripted, UnauthorizedNamesTheCommand) {
  MongoMock mock(R"([{"command": "replSetGetStatus", "reply": )" + kRefused + "}]");
  ASSERT_TRUE(mock.started());
  Fixture f(mock.uri());
  auto [ok, r] = f.run("cluster_repl_status");
  EXPECT_FALSE(ok);
  EXPECT_EQ(json::serialize(r),
            R"({"code":"cluster.unauthorized","params":{"command":"replSetGetStatus"},"detail":"not authorized on admin"})");
  // No connection "other" was ever added, so the call is refused for that reason and not for the
  // missing rights.
  auto [closed_ok, closed] = test_support::call(f.app, "cluster_repl_status", {{"connId", "other"}});
  EXPECT_FALSE(closed_ok);
  EXPECT_EQ(closed.at("code"), "conn.notConnected");
}

TEST(OverviewScripted, ServerFactsBesideARefusedStatus) {
  // In this file the tests that read mock.commands pass true as the second argument. The 5 among
  // the hosts is there on purpose, to be skipped.
  MongoMock mock(R"([
      {"command": "hello", "reply": {"setName": "rs0", "hosts": ["a:27017", 5, "b:27017"], "me": "a:27017",
                                      "primary": "a:27017", "maxWireVersion": 21}},
      {"command": "buildInfo", "reply": {"version": "7.0.5", "gitVersion": "abc", "modules": [], "ok": 1}},
      {"command": "serverStatus", "reply": )" + kRefused + R"(},
      {"command": "hostInfo", "reply": {"os": {"name": "Linux"}, "system": {"hostname": "box", "numCores": 4,
                                         "memSizeMB": 2048}, "ok": 1}}])",
                 true);
  ASSERT_TRUE(mock.started());
  Fixture f(mock.uri());
  auto [ok, o] = f.run("cluster_overview", {{"includeDatabases", false}});
  ASSERT_TRUE(ok) << json::serialize(o);
  const auto& s = o.at("server");
  EXPECT_EQ(s.at("topology"), "replicaSet");
  // serverStatus is refused, so the name comes from hostInfo, not from the "me" field of hello.
  EXPECT_EQ(s.at("host"), "box");
  EXPECT_EQ(s.at("version"), "7.0.5");
  EXPECT_EQ(s.at("os"), "Linux");
  EXPECT_EQ(s.at("memSizeMb"), 2048.0);
  // The entry that is not a string is left out and the others keep their order.
  EXPECT_EQ(json::serialize(s.at("hosts")), R"(["a:27017","b:27017"])");
  // Only the figures that need serverStatus are lost; the error itself is reported next to the
  // other facts.
  EXPECT_TRUE(s.at("connectionsCurrent").is_null());
  EXPECT_EQ(json::serialize(s.at("serverStatusError")),
            R"({"code":"cluster.unauthorized","params":{"command":"serverStatus"},"detail":"not authorized on admin"})");
  EXPECT_TRUE(o.at("databases").as_array().empty());
  EXPECT_TRUE(o.at("fsTotalSize").is_null());
  EXPECT_EQ(o.at("databasesPartial"), false);
  // A sum over no databases is zero, whereas the file system size above is unknown and therefore
  // null.
  EXPECT_EQ(o.at("totals").at("sizeOnDisk"), 0.0);
  // With includeDatabases false the list is not even requested, which spares the server the
  // dbStats calls too.
  EXPECT_TRUE(mock.commands("listDatabases").empty());
  EXPECT_TRUE(mock.commands("dbStats").empty());
  auto status = mock.commands("serverStatus");
  ASSERT_EQ(status.size(), 1u);
  // A zero leaves the large wiredTiger section out of the reply.
  EXPECT_EQ(json::serialize(status[0].at("doc").at("wiredTiger")), R"({"$numberInt":"0"})");
}

TEST(OverviewScripted, AtMostEightDbStatsInFlight) {
  json::array dbs;
  // Ten databases, two more than may be asked at once, with sizes from 1000 to 10000.
  for (int i = 0; i < 10; ++i)
    dbs.push_back(json::object{{"name", "db" + std::to_string(i)}, {"sizeOnDisk", 1000 * (i + 1)}, {"empty", false}});
  // The delay keeps each dbStats call open for a while, so that calls running side by side overlap
  // measurably.
  json::array rules = {
      json::object{{"command", "listDatabases"}, {"reply", json::object{{"databases", dbs}, {"ok", 1}}}},
      json::object{{"command", "dbStats"},
                   {"delay", 0.3},
                   {"reply", json::parse(R"({"dataSize": 10, "storageSize": 20, "indexSize": 5, "collections": 2,
                                 "objects": 3, "fsUsedSize": 100, "fsTotalSize": 1000, "ok": 1})")}}};
  MongoMock mock(json::serialize(rules), true);
  ASSERT_TRUE(mock.started());
  Fixture f(mock.uri());
  auto [ok, o] = f.run("cluster_overview");
  ASSERT_TRUE(ok) << json::serialize(o);
  ASSERT_EQ(o.at("databases").as_array().size(), 10u);
  EXPECT_EQ(o.at("databases").at(0).at("name"), "db9") << "largest first";
  EXPECT_EQ(o.at("databases").at(9).at("name"), "db0");
  // 1000 + 2000 + ... + 10000 = 55000, taken from the listing and not from dbStats.
  EXPECT_EQ(o.at("totals").at("sizeOnDisk"), 55000.0);
  // Ten databases with 3 objects each.
  EXPECT_EQ(o.at("totals").at("objects"), 30.0);
  // Each reply repeats the size of the same file system, so it is taken once and not summed to
  // 10000.
  EXPECT_EQ(o.at("fsTotalSize"), 1000.0);
  EXPECT_EQ(o.at("fsUsedSize"), 100.0);

  auto stats = mock.commands("dbStats");
  ASSERT_EQ(stats.size(), 10u);
  std::size_t most = 0;
  // For each call, counts the calls that are open at one moment during it. The call itself is
  // counted, so a strictly serial run would give 1.
  for (const auto& a : stats) {
    std::size_t overlapping = 0;
    // A moment after the start rather than the start itself, so that calls launched just after
    // this one are included. It lies well within the 0.3 of delay.
    const double t = a.at("start").as_double() + 0.1;  // inside a's wait
    for (const auto& b : stats)
      if (b.at("start").as_double() <= t && t < b.at("end").as_double()) ++overlapping;
    most = std::max(most, overlapping);
  }
  // Never more than eight; how many overlap below that depends on how busy the machine is.
  EXPECT_LE(most, 8u);
  EXPECT_GT(most, 1u) << "dbStats calls run side by side";
  // Scale 1 asks for plain bytes.
  EXPECT_EQ(json::serialize(stats[0].at("doc").at("scale")), R"({"$numberInt":"1"})");
}

TEST(OverviewScripted, NamesOnlyListingAndFailedDbStats) {
  // Replies in a list are given out in turn: the first listing is refused and the second answers,
  // then one dbStats call succeeds and the other is refused.
  MongoMock mock(R"([
      {"command": "listDatabases", "replies": [)" + kRefused + R"(, {"databases": [{"name": "a"}, {"name": "b"}], "ok": 1}]},
      {"command": "dbStats", "replies": [{"storageSize": 40, "indexSize": 2, "ok": 1}, )" + kRefused + R"(]}])",
                 true);
  ASSERT_TRUE(mock.started());
  Fixture f(mock.uri());
  // Null counts as not given, and the databases are then included.
  auto [ok, o] = f.run("cluster_overview", {{"includeDatabases", nullptr}});
  ASSERT_TRUE(ok) << json::serialize(o);
  EXPECT_EQ(o.at("databasesPartial"), true);
  const auto& dbs = o.at("databases").as_array();
  ASSERT_EQ(dbs.size(), 2u);
  // The database names are not checked: the dbStats calls may overlap, so either database can
  // receive the successful reply.
  EXPECT_EQ(dbs[0].at("storageSize"), 40.0);
  // A listing of names carries no sizes, so the row keeps zero.
  EXPECT_EQ(dbs[0].at("sizeOnDisk"), 0.0);
  EXPECT_TRUE(dbs[0].at("error").is_null());
  // One failed dbStats stays with its own row and leaves the rest of the overview intact.
  EXPECT_EQ(dbs[1].at("error").at("code"), "mongo.unauthorized");
  EXPECT_TRUE(dbs[1].at("storageSize").is_null());
  // With no sizes from the listing, the total falls back to storage plus indexes: 40 + 2 = 42.
  EXPECT_EQ(o.at("totals").at("sizeOnDisk"), 42.0);
  auto listings = mock.commands("listDatabases");
  // The full listing first, then a single second attempt that asks only for the names the user may
  // see.
  ASSERT_EQ(listings.size(), 2u);
  EXPECT_EQ(listings[1].at("doc").at("nameOnly"), true);
  EXPECT_EQ(listings[1].at("doc").at("authorizedDatabases"), true);
}

TEST(OverviewScripted, NoDatabaseListStillShowsTheServer) {
  // A single reply serves each request for the command, so the second attempt with names only is
  // refused as well.
  MongoMock mock(R"([{"command": "listDatabases", "reply": )" + kRefused + R"(},
                     {"command": "buildInfo", "reply": {"version": "6.0.1", "ok": 1}}])");
  ASSERT_TRUE(mock.started());
  Fixture f(mock.uri());
  auto [ok, o] = f.run("cluster_overview");
  ASSERT_TRUE(ok) << json::serialize(o);
  EXPECT_EQ(o.at("server").at("version"), "6.0.1");
  // Unlike a partial listing, this has no rows at all; the error takes their place and the command
  // still succeeds.
  EXPECT_EQ(o.at("databasesError").at("code"), "mongo.unauthorized");
  EXPECT_TRUE(o.at("databases").as_array().empty());
}

// The test server: a standalone server with real databases.
// mongo-java-server, like servers before MongoDB 4.4, knows the handshake only as isMaster: the
// topology comes from that.
TEST(ClusterSecondServer, TopologyFromIsMasterWhenHelloIsUnknown) {
  const char* uri = std::getenv("ORVENDIX_TEST_MONGO2_URI");
  if (!uri) GTEST_SKIP() << "ORVENDIX_TEST_MONGO2_URI is not set (run inside scripts/test-env)";
  Fixture f(uri);
  auto [ok, o] = f.run("cluster_overview", {{"includeDatabases", false}});
  ASSERT_TRUE(ok) << json::serialize(o);
  EXPECT_EQ(o.at("server").at("topology"), "standalone");
  auto [repl_ok, repl] = f.run("cluster_repl_status");
  ASSERT_TRUE(repl_ok) << json::serialize(repl);
  EXPECT_EQ(repl.at("kind"), "standalone");
}

TEST(ClusterFerretDB, OverviewSizesAndStandalone) {
  const char* uri = std::getenv("ORVENDIX_TEST_MONGO_URI");
  if (!uri) GTEST_SKIP() << "ORVENDIX_TEST_MONGO_URI is not set (run inside scripts/test-env)";
  Fixture f(uri);
  {
    // The block limits the collection handle to the inserts, so it is gone before the commands
    // run. The check for exactly five objects needs this database to be empty beforehand.
    auto coll = f.pool->collection("cluster_sizes", "items", nullptr).value();
    mongo::Failure failure;
    for (int i = 0; i < 5; ++i) {
      auto d = mongo::make_bson();
      BSON_APPEND_INT32(d.get(), "i", i);
      ASSERT_TRUE(coll.insert_one(*d, nullptr, failure)) << failure.error.message;
    }
  }
  auto [ok, o] = f.run("cluster_overview", {{"includeDatabases", true}});
  ASSERT_TRUE(ok) << json::serialize(o);
  EXPECT_EQ(o.at("server").at("topology"), "standalone");
  EXPECT_FALSE(o.at("server").at("version").is_null());
  EXPECT_TRUE(o.at("server").at("serverStatusError").is_null());
  EXPECT_FALSE(o.at("server").at("host").is_null());
  EXPECT_EQ(o.at("databasesPartial"), false);
  // Points into `o`, which lives until the end of the test. It stays null when the database is not
  // listed, and the check after the loop stops the test then.
  const json::value* mine = nullptr;
  for (const auto& db : o.at("databases").as_array())
    if (db.at("name") == "cluster_sizes") mine = &db;
  ASSERT_TRUE(mine) << json::serialize(o.at("databases"));
  EXPECT_TRUE(mine->at("error").is_null());
  EXPECT_EQ(mine->at("objects"), 5.0);
  EXPECT_EQ(mine->at("collections"), 1.0);
  // At least five, because the server may hold other databases that count towards the total.
  EXPECT_GE(o.at("totals").at("objects").as_double(), 5.0);
  EXPECT_GT(o.at("fetchedAtMs").as_int64(), 0);

  auto [repl_ok, repl] = f.run("cluster_repl_status");
  ASSERT_TRUE(repl_ok) << json::serialize(repl);
  EXPECT_EQ(repl.at("kind"), "standalone") << "FerretDB does not know replSetGetStatus (59)";
  EXPECT_FALSE(repl.at("message").as_string().empty());
  EXPECT_TRUE(repl.at("members").as_array().empty());
}

}  // namespace
