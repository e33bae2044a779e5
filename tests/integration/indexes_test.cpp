// Index commands and explains. Index creation, listing, usage counters and drops run on the second
// test server (mongo-java-server: text, TTL and partial indexes, $indexStats; it refuses
// $collStats, collMod and explain, which gives real refusals). Sizes, odd listIndexes replies,
// collMod and MongoDB's explain replies (queryPlanner + executionStats, the $cursor form, the
// shards form) come from scripted replies; FerretDB answers a real explain of its own shape.
#include "commands/indexes/commands.h"
#include "ejson.h"
#include "support/collection_fixture.h"
#include "support/mongo_mock.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

using namespace orvendix;
namespace json = boost::json;
using test_support::CollectionFixture;
using test_support::error_code;
using test_support::MongoMock;

namespace {

// This is a macro because GTEST_SKIP returns from the function it is written in, which has to be
// the test itself. It also declares uri in the caller's scope, so it can appear once per scope and
// must come before the first use of uri.
#define REQUIRE_MONGO2()                                                  \
  const std::string uri = test_support::mongo2_uri();                     \
  if (uri.empty()) GTEST_SKIP() << "ORVENDIX_TEST_MONGO2_URI is not set"

// The pointer leads into the list passed in, so that list must outlive it; a temporary list would
// leave it dangling. Null means that no index has the name. An entry without a string name throws
// instead of being passed over.
const json::object* find_index(const json::value& list, const std::string& name) {
  for (const auto& i : list.as_array())
    if (i.at("name").as_string() == name) return &i.as_object();
  return nullptr;
}

TEST(IndexCommands, CreateListDropOnTheSecondServer) {
  REQUIRE_MONGO2();
  CollectionFixture f(uri, "idx_main");
  f.seed("[{_id: 1, a: 1, b: 2, t: 'hello', d: ISODate('2024-01-01T00:00:00Z')}]");
  // Each name is what the command should answer. Without a name option it is built from the keys
  // in order, field and direction joined by underscores: { a: 1, b: -1 } gives a_1_b_-1, and a
  // text key gives t_text. An explicit name such as by_b replaces the built one.
  struct Create {
    const char* keys;
    const char* options;  // null: absent
    const char* name;
  } creates[] = {
      {"{ a: 1, b: -1 }", nullptr, "a_1_b_-1"},
      {"{ b: 1 }", "{ name: 'by_b', unique: true }", "by_b"},
      {"{ t: 'text' }", "", "t_text"},
      {"{ d: 1 }", "{ expireAfterSeconds: 60 }", "d_1"},
      {"{ p: 1 }", "{ partialFilterExpression: { a: { $gt: 0 } }, sparse: true }", "p_1"},
  };
  for (const auto& c : creates) {
    SCOPED_TRACE(c.keys);
    json::object args{{"keys", c.keys}};
    // A null leaves the argument out altogether, which is a different request from passing options
    // text with nothing in it.
    if (c.options) args.emplace("options", c.options);
    auto [ok, answer] = f.run("create_index", args);
    ASSERT_TRUE(ok) << json::serialize(answer);
    EXPECT_EQ(answer, json::value(c.name));
  }
  auto [ok, list] = f.run("list_indexes");
  ASSERT_TRUE(ok) << json::serialize(list);
  // The five indexes created above plus the _id_ index that the server makes by itself.
  ASSERT_EQ(list.as_array().size(), 6u);
  EXPECT_EQ(list.as_array()[0].at("name"), "_id_");  // the server's order
  const auto* ab = find_index(list, "a_1_b_-1");
  ASSERT_TRUE(ab);
  // Serialized text is compared because the order of keys matters in a compound index, while
  // comparing two JSON objects would ignore it.
  EXPECT_EQ(json::serialize(ab->at("keys")), R"({"a":1,"b":-1})");
  EXPECT_EQ(ab->at("kind"), "regular");
  EXPECT_EQ(ab->at("size"), nullptr);  // $collStats is refused here: no size, no failure
  // Usage counters come back as floating-point numbers, whatever integer type the server used. The
  // value is left open because it depends on what the server has counted.
  EXPECT_TRUE(ab->at("ops").is_double());
  EXPECT_TRUE(ab->at("since").is_object() && ab->at("since").as_object().contains("$date")) << json::serialize(ab->at("since"));
  EXPECT_EQ(find_index(list, "by_b")->at("unique"), true);
  EXPECT_EQ(find_index(list, "t_text")->at("kind"), "text");
  EXPECT_EQ(find_index(list, "d_1")->at("ttlSeconds"), 60.0);
  EXPECT_EQ(json::serialize(find_index(list, "p_1")->at("partialFilter")), R"({"a":{"$gt":0}})");
  EXPECT_EQ(find_index(list, "p_1")->at("sparse"), true);
  // The raw field is JSON text inside a string, not a nested object, so it has to be parsed before
  // its name can be read.
  EXPECT_EQ(json::parse(find_index(list, "p_1")->at("raw").as_string()).at("name"), "p_1");

  // "*" would drop every index: refused before the server is asked.
  auto [star, refused] = f.run("drop_index", {{"name", "*"}});
  EXPECT_FALSE(star);
  EXPECT_EQ(error_code(refused), "idx.badName");
  auto [dropped, nothing] = f.run("drop_index", {{"name", "by_b"}});
  ASSERT_TRUE(dropped) << json::serialize(nothing);
  EXPECT_TRUE(nothing.is_null());
  // Dropping the same name again does reach the server, whose IndexNotFound comes back as the
  // codeName parameter. The refusal of "*" above carries a code of the application's own.
  auto [again, missing] = f.run("drop_index", {{"name", "by_b"}});
  EXPECT_FALSE(again);
  EXPECT_EQ(error_code(missing), "mongo.command");
  EXPECT_EQ(missing.at("params").at("codeName"), "IndexNotFound");
  auto [ok2, after] = f.run("list_indexes");
  // Six less by_b. This also confirms that the refused "*" removed nothing.
  EXPECT_EQ(after.as_array().size(), 5u);
  EXPECT_FALSE(find_index(after, "by_b"));

  // The server refuses collMod here: its error comes back as it is.
  auto [hidden, refusal] = f.run("set_index_hidden", {{"name", "a_1_b_-1"}, {"hidden", true}});
  EXPECT_FALSE(hidden);
  EXPECT_EQ(error_code(refusal), "mongo.command");
  EXPECT_EQ(refusal.at("params").at("codeName"), "CommandNotFound");
}

// The details dialog shows "raw": the listed document as the server stores it, every number with
// its type and digits (relaxed text would give 9007199254740992 and 5).
TEST(IndexCommands, RawIsTheListedDocumentExactly) {
  REQUIRE_MONGO2();
  CollectionFixture f(uri, "idx_raw");
  f.seed("[{_id: 1, n: 1}]");
  // The filter value is 2^53 + 1, the first positive integer a double cannot hold, so any step
  // through a double would change its last digit. The 5.0 shows that a whole-valued double keeps
  // its type instead of turning into an integer.
  auto [ok, name] = f.run("create_index", {{"keys", "{ n: NumberLong(1) }"},
                                           {"options", "{ partialFilterExpression: {"
                                                       " n: { $gt: NumberLong('9007199254740993') }, d: { $lt: 5.0 } } }"}});
  ASSERT_TRUE(ok) << json::serialize(name);
  auto [listed, list] = f.run("list_indexes");
  ASSERT_TRUE(listed) << json::serialize(list);
  // The direction was given as NumberLong(1), yet the built name is plain n_1: the number's type
  // shows in the raw key but not in the name.
  const auto* n = find_index(list, "n_1");
  ASSERT_TRUE(n) << json::serialize(list);
  const auto raw = json::parse(n->at("raw").as_string());
  // The key keeps its 64-bit type, which relaxed JSON would reduce to a plain 1.
  EXPECT_EQ(json::serialize(raw.at("key")), R"({"n":{"$numberLong":"1"}})");
  EXPECT_EQ(json::serialize(raw.at("partialFilterExpression")),
            R"({"n":{"$gt":{"$numberLong":"9007199254740993"}},"d":{"$lt":{"$numberDouble":"5.0"}}})");
}

// No connection called "gone" exists in this fresh state. A parse error in the answer therefore
// proves that the text was read before the connection was looked up, and the same command with
// valid text gets as far as conn.notConnected.
TEST(IndexCommands, ParseBeforeConnectionAndErrors) {
  auto app = std::make_shared<test_support::FakeApp>();
  app->manage(std::make_shared<AppState>());
  struct Case {
    const char* command;
    json::object args;
    // Null accepts any code that begins with "parse.", for the case where the exact syntax error
    // is not what matters.
    const char* code;
  } cases[] = {
      {"create_index", {{"keys", "[1]"}}, "parse.expectedObject"},
      {"create_index", {{"keys", "{a: 1}"}, {"options", "{unique: }"}}, nullptr},
      {"create_index", {{"keys", "{a: 1}"}}, "conn.notConnected"},
      {"list_indexes", {}, "conn.notConnected"},
      {"drop_index", {{"name", "a_1"}}, "conn.notConnected"},
      {"set_index_hidden", {{"name", "a_1"}, {"hidden", false}}, "conn.notConnected"},
  };
  // The loop variable is not const because the three arguments common to all cases are added to
  // each case's own.
  for (auto& c : cases) {
    SCOPED_TRACE(c.command);
    c.args.emplace("connId", "gone");
    c.args.emplace("db", "d");
    c.args.emplace("coll", "c");
    auto [ok, answer] = test_support::call(app, c.command, c.args);
    EXPECT_FALSE(ok);
    if (c.code) EXPECT_EQ(error_code(answer), c.code) << json::serialize(answer);
    else EXPECT_EQ(error_code(answer).rfind("parse.", 0), 0u) << json::serialize(answer);
  }
}

// A cursor id of 0 tells the driver that the first batch is the whole result, so it sends no
// getMore, for which the scripts have no rule.
std::string cursor(const std::string& batch) {
  return R"({"cursor": {"id": 0, "ns": "d.c", "firstBatch": )" + batch + R"(}, "ok": 1})";
}

TEST(IndexCommandsScripted, SizesUsageAndOddReplies) {
  // The bare 7 in the batch is not a document. The expected texts list three indexes, so it must
  // be passed over without failing the listing or disturbing the order of the rest.
  const std::string listed = cursor(R"([{"v": 2, "key": {"_id": 1}, "name": "_id_"}, 7,
      {"v": 2, "key": {"a": 1, "b": -1}, "name": "a_1_b_-1", "hidden": true}, {"v": 2, "key": {"c": 1}, "name": "c_1"}])");
  // One size is a plain integer and the other a $numberLong, and both must be read. There is no
  // entry for c_1, so its size is expected to be null, not zero.
  const std::string coll_stats = cursor(R"([{"storageStats": {"indexSizes": {"_id_": 4096, "a_1_b_-1": {"$numberLong": "8192"}}}}])");
  // Two shards report a_1_b_-1: the last one counts; c_1 has no usage entry; _id_ has no "ops".
  const std::string index_stats = cursor(R"([{"name": "a_1_b_-1", "accesses": {"ops": 1, "since": {"$date": "2024-01-01T00:00:00Z"}}},
      {"name": "_id_", "accesses": {"since": {"$date": "2024-02-01T00:00:00Z"}}},
      {"name": "a_1_b_-1", "accesses": {"ops": {"$numberLong": "42"}, "since": {"$date": "2024-03-01T00:00:00Z"}}}])");
  const std::string refused = R"({"ok": 0, "code": 13, "codeName": "Unauthorized", "errmsg": "not authorized"})";
  struct Case {
    const char* name;
    // A "replies" list is handed out in turn: the first aggregate gets the sizes and the second
    // the usage, so the script depends on the order in which the command asks. A single "reply"
    // answers the aggregates alike.
    std::string rules;
    // Sizes and counters are doubles, which Boost.JSON writes with an exponent: 8192 appears as
    // 8.192E3 and 42 as 4.2E1. An entry that exists but lacks ops counts as 0E0, as for _id_,
    // while an index with no entry gets null for both ops and since.
    std::string expected;  // name:size:ops:since per index
  } cases[] = {
      {"sizes and usage", R"([{"command": "listIndexes", "reply": )" + listed + R"(}, {"command": "aggregate", "replies": [)" +
                              coll_stats + "," + index_stats + "]}]",
       R"(_id_:4.096E3:0E0:{"$date":"2024-02-01T00:00:00Z"} a_1_b_-1:8.192E3:4.2E1:{"$date":"2024-03-01T00:00:00Z"} c_1:null:null:null )"},
      {"statistics refused", R"([{"command": "listIndexes", "reply": )" + listed + R"(}, {"command": "aggregate", "reply": )" + refused + "}]",
       "_id_:null:null:null a_1_b_-1:null:null:null c_1:null:null:null "},
      {"no cursor in the listing", R"([{"command": "listIndexes", "reply": {"ok": 1}}])", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case starts its reply list from the beginning and records only the
    // commands of that case.
    MongoMock mock(c.rules, true);
    ASSERT_TRUE(mock.started());
    CollectionFixture f(mock.uri(), "d");
    auto [ok, list] = f.run("list_indexes");
    // Success is required even when both statistics are refused or the listing has no cursor.
    // Statistics are extras, and their loss shows as nulls in the entries.
    ASSERT_TRUE(ok) << json::serialize(list);
    std::string got;
    for (const auto& i : list.as_array())
      got += std::string(i.at("name").as_string()) + ":" + json::serialize(i.at("size")) + ":" + json::serialize(i.at("ops")) +
             ":" + json::serialize(i.at("since")) + " ";
    EXPECT_EQ(got, c.expected);
    if (!c.expected.empty()) {
      // Position 1 is a_1_b_-1 because the odd element of the batch left no gap in the result.
      EXPECT_EQ(list.as_array()[1].at("hidden"), true);
      auto sent = mock.commands("aggregate");
      // Both aggregates are sent in the refused case too, so a refusal of the first does not stop
      // the second.
      ASSERT_EQ(sent.size(), 2u);
      EXPECT_EQ(json::serialize(sent[0].at("doc").at("pipeline")), R"([{"$collStats":{"storageStats":{}}}])");
      EXPECT_EQ(json::serialize(sent[1].at("doc").at("pipeline")), R"([{"$indexStats":{}}])");
    }
    // The fixture's second argument names the database; the collection is "c", which the expected
    // commands throughout this file rely on.
    EXPECT_EQ(json::serialize(mock.commands("listIndexes").at(0).at("doc").at("listIndexes")), R"("c")");
  }
}

TEST(IndexCommandsScripted, CommandsSent) {
  // These replies say little more than ok, so the test rests on what was sent, as recorded by the
  // scripted server.
  MongoMock mock(R"([{"command": "collMod", "reply": {"ok": 1}}, {"command": "createIndexes", "reply": {"ok": 1}},
                     {"command": "dropIndexes", "reply": {"ok": 1}}])", true);
  ASSERT_TRUE(mock.started());
  CollectionFixture f(mock.uri(), "d");
  auto [hid, r1] = f.run("set_index_hidden", {{"name", "a_1"}, {"hidden", true}});
  ASSERT_TRUE(hid) << json::serialize(r1);
  EXPECT_TRUE(r1.is_null());
  auto [made, r2] = f.run("create_index", {{"keys", "{ a: 1 }"}});
  ASSERT_TRUE(made) << json::serialize(r2);
  // The reply contains no name, so the answer can only have been built on this side. It must match
  // the name in the createIndexes command checked below.
  EXPECT_EQ(r2, "a_1");
  auto [dropped, r3] = f.run("drop_index", {{"name", "a_1"}});
  ASSERT_TRUE(dropped) << json::serialize(r3);

  // The driver adds $db and a session id to each command, and the session id differs from run to
  // run. Both are removed so that the rest can be compared as exact text. The document is taken by
  // value because the recorded one is still needed.
  auto strip = [](json::value doc) {
    doc.as_object().erase("$db");
    doc.as_object().erase("lsid");
    return json::serialize(doc);
  };
  // Text comparison also pins the field order. That matters because a server takes the first field
  // of a command as its name.
  EXPECT_EQ(strip(mock.commands("collMod").at(0).at("doc")), R"({"collMod":"c","index":{"name":"a_1","hidden":true}})");
  EXPECT_EQ(strip(mock.commands("createIndexes").at(0).at("doc")),
            R"({"createIndexes":"c","indexes":[{"key":{"a":{"$numberInt":"1"}},"name":"a_1"}]})");
  EXPECT_EQ(strip(mock.commands("dropIndexes").at(0).at("doc")), R"({"dropIndexes":"c","index":"a_1"})");
  // The database is checked separately since strip removed it from the document.
  EXPECT_EQ(mock.commands("collMod").at(0).at("db"), "d");
}

// Explain replies recorded from MongoDB (7.0 standalone and a 7.0 sharded cluster), trimmed.
const char* kFindPlan = R"({"explainVersion": "1", "queryPlanner": {"namespace": "d.c", "indexFilterSet": false,
    "parsedQuery": {"a": {"$eq": 1}}, "queryHash": "4B53BE76", "planCacheKey": "A1B2C3D4", "maxIndexedOrSolutionsReached": false,
    "winningPlan": {"stage": "FETCH", "inputStage": {"stage": "IXSCAN", "keyPattern": {"a": 1}, "indexName": "a_1",
      "isMultiKey": false, "direction": "forward", "indexBounds": {"a": ["[1, 1]"]}}}, "rejectedPlans": []},
  "executionStats": {"executionSuccess": true, "nReturned": 1, "executionTimeMillis": 0, "totalKeysExamined": 1,
    "totalDocsExamined": 1, "executionStages": {"stage": "FETCH", "nReturned": 1, "executionTimeMillisEstimate": 0,
      "works": 2, "docsExamined": 1, "inputStage": {"stage": "IXSCAN", "nReturned": 1, "keysExamined": 1}}},
  "command": {"find": "c", "filter": {"a": 1}, "$db": "d"},
  "serverInfo": {"host": "h1", "port": 27017, "version": "7.0.5", "gitVersion": "7809d71e84e314b497f282ea8aa06d7ded3eb205"},
  "serverParameters": {"internalQueryFacetBufferSizeBytes": 104857600}, "ok": 1})";
// The plan sits inside the first stage under $cursor, with its own executionStats, and later
// stages carry their counters beside the operator. Many counters are $numberLong here, so this
// reply also exercises the conversion to relaxed numbers.
const char* kCursorPlan = R"({"explainVersion": "1", "stages": [
    {"$cursor": {"queryPlanner": {"namespace": "d.c", "parsedQuery": {}, "winningPlan": {"stage": "PROJECTION_SIMPLE",
       "transformBy": {"g": 1, "_id": 0}, "inputStage": {"stage": "COLLSCAN", "direction": "forward"}}, "rejectedPlans": []},
     "executionStats": {"executionSuccess": true, "nReturned": 12, "executionTimeMillis": 1, "totalKeysExamined": 0,
       "totalDocsExamined": 12}}, "nReturned": {"$numberLong": "12"}, "executionTimeMillisEstimate": {"$numberLong": "0"}},
    {"$group": {"_id": "$g", "n": {"$sum": {"$const": 1}}}, "maxAccumulatorMemoryUsageBytes": {"n": {"$numberLong": "216"}},
     "totalOutputDataSizeBytes": {"$numberLong": "687"}, "usedDisk": false, "spills": {"$numberLong": "0"},
     "nReturned": {"$numberLong": "3"}, "executionTimeMillisEstimate": {"$numberLong": "0"}}],
  "serverInfo": {"host": "h1", "port": 27017, "version": "7.0.5"}, "command": {"aggregate": "c", "pipeline": [], "cursor": {}, "$db": "d"}, "ok": 1})";
// The top plan is only a merge, with the real plans listed per shard. Shard s1 has a plan but no
// entry in the execution stages, so the two shard lists differ in length.
const char* kShardsPlan = R"({"queryPlanner": {"mongosPlannerVersion": 1, "winningPlan": {"stage": "SHARD_MERGE", "shards": [
      {"shardName": "s0", "connectionString": "rs0/a:27018,b:27018", "serverInfo": {"host": "a", "port": 27018, "version": "7.0.5"},
       "namespace": "d.c", "parsedQuery": {"a": {"$eq": 1}}, "winningPlan": {"stage": "SHARDING_FILTER",
       "inputStage": {"stage": "COLLSCAN", "filter": {"a": {"$eq": 1}}, "direction": "forward"}}, "rejectedPlans": []},
      {"shardName": "s1", "connectionString": "rs1/c:27018", "namespace": "d.c", "winningPlan": {"stage": "EOF"}, "rejectedPlans": []}]}},
  "executionStats": {"nReturned": 5, "executionTimeMillis": 2, "totalKeysExamined": 0, "totalDocsExamined": 40,
    "executionStages": {"stage": "SHARD_MERGE", "nReturned": 5, "executionTimeMillis": 2, "shards": [
      {"shardName": "s0", "executionSuccess": true, "nReturned": 5, "executionTimeMillis": 1, "totalDocsExamined": 40,
       "executionStages": {"stage": "SHARDING_FILTER", "nReturned": 5, "chunkSkips": 0}}]}},
  "operationTime": {"$timestamp": {"t": 1700000000, "i": 3}}, "ok": 1})";

// The slot-based engine's form (7.0): the plan under winningPlan.queryPlan, beside its slot text.
const char* kQueryPlanForm = R"({"explainVersion": "2", "queryPlanner": {"namespace": "d.c", "parsedQuery": {"a": {"$eq": 1}},
    "winningPlan": {"queryPlan": {"stage": "GROUP", "planNodeId": 3, "inputStage": {"stage": "COLLSCAN", "planNodeId": 1,
      "filter": {"a": {"$eq": 1}}, "direction": "forward"}},
     "slotBasedPlan": {"slots": "$$RESULT=s9 env: { s1 = Nothing (SEARCH_META) }", "stages": "[3] project [s9 = newObj(\"_id\", s8)]"}},
    "rejectedPlans": []},
  "executionStats": {"executionSuccess": true, "nReturned": 1, "executionTimeMillis": 3, "totalKeysExamined": 0,
    "totalDocsExamined": 12, "executionStages": {"stage": "project", "planNodeId": 3, "nReturned": 1, "opens": 1, "closes": 1}},
  "serverInfo": {"host": "h1", "port": 27017, "version": "7.0.5"}, "ok": 1})";

// Expected values go through BSON and the relaxed conversion instead of being compared as
// literals, so a $numberLong in a recorded reply matches the plain number in the answer. A reply
// that does not parse is reported and gives null, which avoids dereferencing an empty document.
json::value relaxed_of(const char* ejson) {
  bson_error_t error;
  auto doc = mongo::bson_from_json(ejson, &error);
  EXPECT_TRUE(doc) << error.message;
  return doc ? ejson::bson_to_relaxed(*doc) : json::value();
}

TEST(ExplainScripted, RepliesComeBackWholeAsRelaxedExtendedJson) {
  struct Case {
    const char* name;
    const char* reply;
    // Text in any of the accepted forms: blanks stand for no stages, a single stage object is
    // wrapped in an array, and an array is taken as it is. The sent_pipeline field holds the
    // resulting array with typed numbers.
    const char* pipeline;
    const char* verbosity;  // null: absent
    const char* sent_pipeline;
    // Without a requested verbosity, executionStats is sent. A pipeline containing $out or $merge
    // is always lowered to queryPlanner in these cases, even when executionStats was asked for, so
    // that explaining it does not run the write.
    const char* sent_verbosity;
  } cases[] = {
      {"queryPlanner and executionStats", kFindPlan, "   ", nullptr, "[]", "executionStats"},
      {"the $cursor form", kCursorPlan, "{ $match: { a: 1 } }", nullptr, R"([{"$match":{"a":{"$numberInt":"1"}}}])", "executionStats"},
      {"the queryPlan form", kQueryPlanForm, "[{$match: {a: 1}}, {$group: {_id: null}}]", nullptr,
       R"([{"$match":{"a":{"$numberInt":"1"}}},{"$group":{"_id":null}}])", "executionStats"},
      {"the shards form", kShardsPlan, "[{$match: {}}, {$out: 'x'}]", "queryPlanner", R"([{"$match":{}},{"$out":"x"}])", "queryPlanner"},
      // A server before 4.2 runs the writes of an executed explain; later ones refuse it.
      {"a writing pipeline, no verbosity", kFindPlan, "[{$match: {}}, {$merge: {into: 'x'}}]", nullptr,
       R"([{"$match":{}},{"$merge":{"into":"x"}}])", "queryPlanner"},
      {"a writing pipeline, executionStats", kFindPlan, "[{$out: 'x'}]", "executionStats", R"([{"$out":"x"}])", "queryPlanner"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With a separate server for each case, the explain at position 0 below belongs to this case.
    MongoMock mock(std::string(R"([{"command": "explain", "reply": )") + c.reply + "}]", true);
    ASSERT_TRUE(mock.started());
    CollectionFixture f(mock.uri(), "d");
    json::object args{{"pipeline", c.pipeline}};
    if (c.verbosity) args.emplace("verbosity", c.verbosity);
    auto [ok, answer] = f.run("explain_aggregate", args);
    ASSERT_TRUE(ok) << json::serialize(answer);
    // The complete reply must come back, including parts such as serverInfo and the command echo;
    // nothing is picked out or renamed.
    EXPECT_EQ(answer, relaxed_of(c.reply));
    const auto sent = mock.commands("explain").at(0);
    EXPECT_EQ(sent.at("db"), "d");
    // The inner command has an empty cursor document because the aggregate command requires the
    // field unless it is explained through its own option. The pipeline is compared after parsing,
    // not as typed.
    EXPECT_EQ(json::serialize(sent.at("doc").at("explain")),
              std::string(R"({"aggregate":"c","pipeline":)") + c.sent_pipeline + R"(,"cursor":{}})");
    // Verbosity belongs beside the explained command, not inside it.
    EXPECT_EQ(sent.at("doc").at("verbosity"), c.sent_verbosity);
  }
  // Relaxed forms of a few fields the explain view reads.
  auto cursor = relaxed_of(kCursorPlan);
  // The recorded value is a $numberLong, so the plain 3 shows that the conversion took place.
  EXPECT_EQ(json::serialize(cursor.at("stages").as_array()[1].at("nReturned")), "3");
  EXPECT_EQ(json::serialize(relaxed_of(kShardsPlan).at("operationTime")), R"({"$timestamp":{"t":1700000000,"i":3}})");
}

TEST(ExplainScripted, FindSeamExplainsTheBuiltCommand) {
  // explain_find takes the find query model's command builder; a stand-in builder shows the
  // plumbing: the command goes unchanged, a builder failure comes first.
  CommandTable table;
  // The command is registered in a table of this test's own, so the builder passed here is the one
  // that runs. It fails for a query with the key "bad" and otherwise returns a find with an empty
  // filter.
  commands::indexes::register_explain_find(table, [](const json::value& query, std::string_view coll) -> Result<mongo::Bson> {
    if (query.as_object().contains("bad")) return AppError("parse.expectedObject");
    auto cmd = mongo::make_bson();
    // A string_view need not end in NUL, so the collection name is passed with its length. The -1
    // applies to the key, a literal whose length the library measures itself.
    bson_append_utf8(cmd.get(), "find", -1, coll.data(), int(coll.size()));
    auto filter = mongo::make_bson();
    // Appending copies the filter's bytes into the command, so the filter may be released when the
    // lambda returns.
    BSON_APPEND_DOCUMENT(cmd.get(), "filter", filter.get());
    return cmd;
  });
  MongoMock mock(std::string(R"([{"command": "explain", "reply": )") + kFindPlan + "}]", true);
  ASSERT_TRUE(mock.started());
  CollectionFixture f(mock.uri(), "d");
  // The fixture's own run helper is bypassed in order to use the local table, while the
  // application state, and with it the open connection c1, is still the fixture's.
  auto run = [&](json::object args) {
    auto responder = std::make_shared<test_support::RecordingResponder>();
    run_command(*table.find("explain_find"), "explain_find", args, f.app, responder);
    return responder->get();
  };
  auto [ok, answer] = run({{"connId", "c1"}, {"db", "d"}, {"coll", "c"}, {"query", json::object()}});
  ASSERT_TRUE(ok) << json::serialize(answer);
  EXPECT_EQ(answer, relaxed_of(kFindPlan));
  // The builder's command is sent as it was built, wrapped in explain.
  EXPECT_EQ(json::serialize(mock.commands("explain").at(0).at("doc").at("explain")), R"({"find":"c","filter":{}})");
  // Both the query and the connection are bad here. Getting the builder's error shows that the
  // command is built before the connection is looked up; the next call, with a good query, reaches
  // the connection error.
  auto [bad, err] = run({{"connId", "gone"}, {"db", "d"}, {"coll", "c"}, {"query", {{"bad", true}}}});
  EXPECT_FALSE(bad);
  EXPECT_EQ(error_code(err), "parse.expectedObject");
  auto [closed, err2] = run({{"connId", "gone"}, {"db", "d"}, {"coll", "c"}, {"query", json::object()}});
  EXPECT_FALSE(closed);
  EXPECT_EQ(error_code(err2), "conn.notConnected");
}

TEST(Explain, RealServersAndErrorOrder) {
  const std::string ferret = test_support::ferretdb_uri(), second = test_support::mongo2_uri();
  if (ferret.empty() || second.empty()) GTEST_SKIP() << "the test servers are not running";
  // FerretDB answers with a plan of its own shape, whole.
  CollectionFixture f(ferret, "explain_real");
  f.seed("[{_id: 1, a: 1}]");
  auto [ok, answer] = f.run("explain_aggregate", {{"pipeline", ""}});
  ASSERT_TRUE(ok) << json::serialize(answer);
  EXPECT_TRUE(answer.as_object().contains("queryPlanner"));
  // The server echoes the command it explained, which shows that an array was sent although the
  // pipeline text named no stages.
  EXPECT_EQ(answer.at("command").at("pipeline"), json::array());
  // explain_find explains the documents tab's own find.
  auto [found, plan] = f.run("explain_find", {{"query", {{"filter", "{a: 1}"}, {"sort", "{_id: -1}"}}}});
  ASSERT_TRUE(found) << json::serialize(plan);
  EXPECT_TRUE(plan.as_object().contains("queryPlanner"));
  // The filter is text that the find builder has to parse, so unfinished text fails with a parse
  // code and not with a server error.
  auto [unparsed, perr] = f.run("explain_find", {{"query", {{"filter", "{a: "}}}});
  EXPECT_FALSE(unparsed);
  EXPECT_EQ(error_code(perr).rfind("parse.", 0), 0u) << json::serialize(perr);
  // A negative skip is rejected while the arguments are decoded, before the command's own code
  // runs. That failure is plain text, not an error object with a code.
  auto [wrong, werr] = f.run("explain_find", {{"query", {{"skip", -1}}}});
  EXPECT_FALSE(wrong);
  EXPECT_TRUE(werr.is_string()) << json::serialize(werr);  // the dispatcher's invalid-arguments text
  // The second server has no explain: its refusal as a driver error.
  CollectionFixture g(second, "explain_real");
  auto [refused, error] = g.run("explain_aggregate", {{"pipeline", "[]"}});
  EXPECT_FALSE(refused);
  EXPECT_EQ(error_code(error), "mongo.command");
  EXPECT_EQ(error.at("params").at("codeName"), "CommandNotFound");
  // A pipeline that does not parse fails with its own code even on a closed connection.
  for (auto [pipeline, code] : {std::pair{"[{$match: }]", ""}, std::pair{"[1]", "parse.stageNotObject"},
                                std::pair{"5", "parse.expectedPipeline"}, std::pair{"[]", "conn.notConnected"}}) {
    auto [closed, e] = test_support::call(f.app, "explain_aggregate", {{"connId", "gone"}, {"db", "d"}, {"coll", "c"}, {"pipeline", pipeline}});
    EXPECT_FALSE(closed);
    // The case for a syntax error inside a stage names no exact code, so any code beginning with
    // "parse." passes there.
    if (*code) EXPECT_EQ(error_code(e), code);
    else EXPECT_EQ(error_code(e).rfind("parse.", 0), 0u) << json::serialize(e);
  }
}

}  // namespace
