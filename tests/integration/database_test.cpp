// Database and collection commands against the test server (FerretDB), through the real command
// table. What FerretDB cannot show (a refused full database listing, views and time-series
// collections, authorisation failures) comes from the scripted server; each such test says so.
#include "support/command_fixture.h"
#include "support/mongo_mock.h"

#include <boost/json/parse.hpp>

using namespace orvendix;
using namespace orvendix::test_support;
namespace json = boost::json;

namespace {

// Each test gets its own fixture object, already connected to the test server. DatabasesScripted
// below has no such SetUp, because its tests must connect to the mock they have just started.
class Databases : public CommandFixture {
 protected:
  void SetUp() override { connect_test_server(); }

  // Keeps the order of the reply, so comparing the result with a literal list checks the command's
  // sorting as well as its content.
  std::vector<std::string> names(const json::value& list) {
    std::vector<std::string> out;
    for (const auto& e : list.as_array()) out.emplace_back(e.at("name").as_string());
    return out;
  }
};

TEST_F(Databases, CreateListRenameDrop) {
  // Options are shell syntax held in a string. The four creations after this one pass them as
  // absent, blank or null, and each of these must be accepted.
  ok("create_collection", {{"options", "{capped: true, size: 4096, max: 10}"}}, "capped");
  ok("create_collection", {}, "b");
  ok("create_collection", {{"options", "  "}}, "Zeta");
  ok("create_collection", {{"options", nullptr}}, "app2");
  ok("create_collection", {}, "app");

  json::value list = ok("list_collections", {});
  // The order is by bytes, not by creation: capital Z comes before the lower-case names, and app
  // before app2 because it is a prefix of it. The index 4 used next for the capped collection
  // depends on this order.
  EXPECT_EQ(names(list), (std::vector<std::string>{"Zeta", "app", "app2", "b", "capped"}));
  const json::value& capped = list.at(4);
  EXPECT_EQ(capped.at("kind"), "collection");
  EXPECT_EQ(capped.at("readOnly"), false);
  EXPECT_EQ(capped.at("options").at("capped"), true);
  EXPECT_EQ(capped.at("options").at("size"), 4096);
  EXPECT_EQ(capped.at("options").at("max"), 10);
  EXPECT_EQ(ok("collection_stats", {}, "capped").at("capped"), true);

  // on() hands back the answer without expecting success. b exists since the second creation, so
  // the server refuses, and its own name for the error must reach the caller as the codeName
  // parameter.
  Answer exists = on("create_collection", {}, "b");
  EXPECT_EQ(exists.code(), "mongo.command") << exists;
  EXPECT_EQ(exists.param("codeName"), "NamespaceExists");

  EXPECT_EQ(call("rename_collection", {{"from", "b"}, {"to", "c"}}).value, nullptr);
  // A rename never replaces an existing collection.
  Answer onto = call("rename_collection", {{"from", "c"}, {"to", "app"}});
  EXPECT_EQ(onto.code(), "mongo.command") << onto;
  EXPECT_EQ(onto.param("codeName"), "NamespaceExists");
  EXPECT_EQ(ok("drop_collection", {}, "app2"), nullptr);
  EXPECT_EQ(ok("drop_collection", {}, "never_was"), nullptr);
  EXPECT_EQ(names(ok("list_collections", {})), (std::vector<std::string>{"Zeta", "app", "c", "capped"}));

  // Databases: created by their first collection, listed sorted, gone after a drop.
  auto listed = [&] {
    // Every use of listed() also checks the sorting. It looks for db alone and ignores other
    // names, so databases left by other tests on the same server do not matter.
    auto all = names(ok("list_databases", {}));
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    return std::find(all.begin(), all.end(), db) != all.end();
  };
  EXPECT_TRUE(listed());
  // entry stays null if the loop finds no match, and at() below then fails the test.
  json::value entry, all = ok("list_databases", {});
  for (const auto& e : all.as_array())
    if (e.at("name") == db.c_str()) entry = e;
  EXPECT_TRUE(entry.at("sizeOnDisk").is_uint64() || entry.at("sizeOnDisk").is_int64());
  EXPECT_EQ(ok("drop_database", {}), nullptr);
  EXPECT_FALSE(listed());
  EXPECT_EQ(ok("list_collections", {}), json::array{});
}

TEST_F(Databases, RunCommandAnswersTheWholeReplyRelaxed) {
  json::value reply = ok("run_command", {{"command", "{buildInfo: 1}"}});
  EXPECT_TRUE(reply.at("version").is_string());
  EXPECT_EQ(reply.at("ok"), 1.0);  // a plain number, not {"$numberDouble": ...}
  EXPECT_TRUE(reply.at("versionArray").at(0).is_int64());
  ok("insert_documents", {{"documents", "{_id: 1, t: ISODate('2020-01-01T00:00:00Z')}"}});
  json::value found = ok("run_command", {{"command", "{find: 'c', filter: {_id: 1}}"}});
  // The date comes back as ISO text and _id as a bare 1, where the canonical form would wrap the
  // milliseconds in $numberLong and the 1 in $numberInt.
  EXPECT_EQ(found.at("cursor").at("firstBatch").at(0), json::parse(R"({"_id": 1, "t": {"$date": "2020-01-01T00:00:00Z"}})"));

  Answer unknown = call("run_command", {{"command", "{noSuchCommand: 1}"}});
  EXPECT_EQ(unknown.code(), "mongo.command");
  EXPECT_EQ(unknown.param("codeName"), "CommandNotFound");
}

TEST_F(Databases, Statistics) {
  ok("insert_documents", {{"documents", "[{a: 1}, {a: 2}, {a: 3}]"}});
  json::value stats = ok("database_stats", {});
  std::vector<std::string> keys;
  // A Boost.JSON object iterates in insertion order, so the comparison fixes the order of the
  // members as well as their names.
  for (const auto& [k, v] : stats.as_object()) keys.emplace_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"collections", "views", "objects", "dataSize", "storageSize", "indexes",
                                            "indexSize", "fsUsedSize"}));
  // Boost.JSON does not count an integer equal to a double, so 1.0 and 3.0 also check that the
  // counts arrive as doubles; an integer 3 would fail.
  EXPECT_EQ(stats.at("collections"), 1.0);
  EXPECT_EQ(stats.at("objects"), 3.0);
  EXPECT_TRUE(stats.at("fsUsedSize").is_null());  // the test server does not report it

  json::value coll = ok("collection_stats", {});
  EXPECT_EQ(coll.at("count"), 3.0);
  EXPECT_EQ(coll.at("nIndexes"), 1.0);
  EXPECT_EQ(coll.at("capped"), false);
  EXPECT_GT(coll.at("size").as_double(), 0.0);
}

TEST_F(Databases, ParseErrorsComeBeforeTheConnection) {
  // With the connection gone, the error code shows which check came first. Malformed options give
  // a parse error, while the same command with good text gets as far as looking for the connection
  // and gives conn.notConnected.
  state->remove_connection(kConn);
  struct Case {
    const char* command;
    json::object args;
    const char* code;
  } cases[] = {
      {"create_collection", {{"coll", "x"}, {"options", "[1]"}}, "parse.expectedObject"},
      {"create_collection", {{"coll", "x"}, {"options", "{capped: true}"}}, "conn.notConnected"},
      {"run_command", {{"command", "{ping: 1"}}, "parse.objectNotClosed"},
      {"run_command", {{"command", "{ping: 1}"}}, "conn.notConnected"},
      {"list_databases", {}, "conn.notConnected"},
      {"list_collections", {}, "conn.notConnected"},
      {"rename_collection", {{"from", "a"}, {"to", "b"}}, "conn.notConnected"},
      {"drop_database", {}, "conn.notConnected"},
      {"drop_collection", {{"coll", "a"}}, "conn.notConnected"},
      {"database_stats", {}, "conn.notConnected"},
      {"collection_stats", {{"coll", "a"}}, "conn.notConnected"},
  };
  for (auto& c : cases) EXPECT_EQ(call(c.command, c.args).code(), c.code) << c.command;
  Answer pos = call("run_command", {{"command", "{ping: 1"}});
  EXPECT_EQ(pos.param("line"), "1");
}

// Scripted: the test server lists every database to everyone and knows only plain collections.
class DatabasesScripted : public CommandFixture {};

TEST_F(DatabasesScripted, NamesOnlyWhenTheFullListingCannotBeRead) {
  // The entries lack sizes, so the full listing fails; the names-only one reads them in order.
  MongoMock mock(R"([{"command": "listDatabases", "reply": {"ok": 1, "databases": [{"name": "b"}, {"name": "a"}]}}])");
  ASSERT_TRUE(mock.started());
  connect(mock.uri());
  // Size 0 and empty false are fillers for what the names-only reply cannot tell. b stays before
  // a: this path keeps the server's order and does not sort.
  EXPECT_EQ(ok("list_databases", {}), json::parse(R"([{"name": "b", "sizeOnDisk": 0, "empty": false},
                                                      {"name": "a", "sizeOnDisk": 0, "empty": false}])"));
}

TEST_F(DatabasesScripted, RefusalsReachTheCaller) {
  // Code 13 gets an error code of its own, mongo.unauthorized; code 73 stays the general
  // mongo.command and is told apart by codeName. The aggregate rule serves collection_stats, which
  // reads its figures through an aggregation.
  MongoMock mock(R"([
    {"command": "listDatabases", "reply": {"ok": 0, "code": 13, "codeName": "Unauthorized", "errmsg": "not authorized"}},
    {"command": "dbStats", "reply": {"ok": 0, "code": 13, "codeName": "Unauthorized", "errmsg": "not authorized"}},
    {"command": "aggregate", "reply": {"ok": 0, "code": 73, "codeName": "InvalidNamespace", "errmsg": "bad"}},
    {"command": "listCollections", "reply": {"ok": 1, "cursor": {"id": 0, "ns": "d.$cmd.listCollections",
        "firstBatch": [{"name": "v", "type": "view"}, {"name": "q", "type": "queue"}]}}}])");
  ASSERT_TRUE(mock.started());
  connect(mock.uri());
  EXPECT_EQ(call("list_databases", {}).code(), "mongo.unauthorized");
  EXPECT_EQ(call("database_stats", {}).code(), "mongo.unauthorized");
  Answer stats = on("collection_stats", {});
  EXPECT_EQ(stats.code(), "mongo.command");
  EXPECT_EQ(stats.param("codeName"), "InvalidNamespace");
  // One entry of an unknown kind fails the whole listing.
  EXPECT_EQ(call("list_collections", {}).code(), "mongo");
}

TEST_F(DatabasesScripted, DropOfACollectionAlreadyGoneSucceedsWhateverTheServerCallsIt) {
  // Servers before code 26 existed (and mongo-java-server) answer with the message alone.
  MongoMock mock(R"([{"command": "drop", "reply": {"ok": 0, "errmsg": "ns not found"}}])");
  ASSERT_TRUE(mock.started());
  connect(mock.uri());
  // The reply has neither code nor codeName, so only the text "ns not found" can tell this case
  // from a real failure.
  EXPECT_EQ(ok("drop_collection", {}, "gone"), nullptr);
}

// A server that applies an administrative command but cannot make it as durable as asked (a
// replica set short of its majority) answers ok with a write-concern error; neither test server
// ever does, so the replies are scripted. Each such command fails with the server's message; the
// command a user types still gets the reply whole.
TEST_F(DatabasesScripted, WriteConcernErrorsOfAdministrativeCommandsAreFailures) {
  const std::string wce = R"({"ok": 1, "writeConcernError": {"code": 64, "codeName": "WriteConcernFailed",
                                                           "errmsg": "waiting for replication timed out"}})";
  std::string rules;
  // Builds one JSON array with a rule for each server command. The first rule is preceded by the
  // opening bracket and the others by a comma; the closing bracket is added when the mock is made.
  for (const char* name : {"create", "renameCollection", "dropDatabase", "drop", "createIndexes", "dropIndexes", "collMod"})
    rules += std::string(rules.empty() ? "[" : ",") + R"({"command": ")" + name + R"(", "reply": )" + wce + "}";
  MongoMock mock(rules + "]");
  ASSERT_TRUE(mock.started());
  connect(mock.uri());
  // One case for each scripted command, in the same order: set_index_hidden, the last, is the one
  // that sends collMod.
  struct Case {
    const char* command;
    json::object args;
  } cases[] = {
      {"create_collection", {{"coll", "c"}, {"options", "{validator: {a: {$type: 'int'}}}"}}},
      {"rename_collection", {{"from", "a"}, {"to", "b"}}},
      {"drop_database", {}},
      {"drop_collection", {{"coll", "c"}}},
      {"create_index", {{"coll", "c"}, {"keys", "{a: 1}"}}},
      {"drop_index", {{"coll", "c"}, {"name", "a_1"}}},
      {"set_index_hidden", {{"coll", "c"}, {"name", "a_1"}, {"hidden", true}}},
  };
  // The whole error object is compared, so the server's errmsg must be the detail and no further
  // parameter may appear.
  const json::value expected = AppError("mongo.writeConcern").detail("waiting for replication timed out").to_value();
  for (auto& c : cases) {
    Answer a = call(c.command, c.args);
    EXPECT_FALSE(a.ok) << c.command;
    EXPECT_EQ(a.value, expected) << c.command << ": " << a;
  }
  // The proposed index on every database that needs it: each target reports its own failure.
  Answer many = call("create_index_many", {{"targets", json::array{json::object{{"connId", kConn}, {"db", "d"}}}},
                                           {"coll", "c"}, {"keys", "{a: 1}"}, {"name", "a_1"}});
  // The batch itself succeeds even though its only target failed; the failure sits in that
  // target's entry.
  ASSERT_TRUE(many.ok) << many;
  EXPECT_EQ(many.value.at(0).at("error").at("code"), "mongo.writeConcern") << many;

  // The same createIndexes reply that failed create_index above is a success here, and the caller
  // must look for writeConcernError in it.
  Answer raw = call("run_command", {{"command", "{createIndexes: 'c', indexes: [{key: {a: 1}, name: 'a_1'}]}"}});
  ASSERT_TRUE(raw.ok) << raw;
  EXPECT_EQ(raw.value.at("writeConcernError").at("code"), 64);
}

TEST_F(DatabasesScripted, ViewsAndTimeSeriesAreListedWithTheirOptions) {
  MongoMock mock(R"([{"command": "listCollections", "reply": {"ok": 1, "cursor": {"id": 0, "ns": "d.$cmd.listCollections",
      "firstBatch": [
        {"name": "v", "type": "view", "options": {"viewOn": "src", "pipeline": [{"$match": {"a": 1}}]}, "info": {"readOnly": true}},
        {"name": "ts", "type": "timeseries", "options": {"timeseries": {"timeField": "t", "granularity": "hours"}}, "info": {"readOnly": false}},
        {"name": "src", "type": "collection", "options": {}, "info": {"readOnly": false}}]}}}])");
  ASSERT_TRUE(mock.started());
  connect(mock.uri());
  // The mock sends v, ts, src and the command answers src, ts, v: collections are sorted by name.
  // kind comes from type and readOnly from info, while the options pass through unchanged.
  EXPECT_EQ(ok("list_collections", {}), json::parse(R"([
      {"name": "src", "kind": "collection", "readOnly": false, "options": {}},
      {"name": "ts", "kind": "timeseries", "readOnly": false, "options": {"timeseries": {"timeField": "t", "granularity": "hours"}}},
      {"name": "v", "kind": "view", "readOnly": true, "options": {"viewOn": "src", "pipeline": [{"$match": {"a": 1}}]}}])"));
}

}  // namespace
