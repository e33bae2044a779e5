// The slow-operation analysis end to end: through the driver against scripted wire replies
// (neither test server gives real explain plans), and against the test server for the
// listIndexes path and a collection that does not exist.
#include "commands/analyze/analyze_command.h"
#include "state.h"

#include "support/command_record.h"
#include "support/fake_app.h"
#include "support/mongo_mock.h"
#include "support/print_app_error.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

using namespace orvendix;
using namespace orvendix::commands::analyze;
namespace json = boost::json;

namespace {

// A listIndexes reply holding these index documents.
std::string list_indexes_reply(const std::string& ns, const std::string& indexes) {
  // The cursor id is written as extended JSON so that it arrives as a 64-bit zero, which tells the
  // driver that the first batch is the whole listing. Both arguments are pasted in unescaped, and
  // `indexes` must already be the text of a JSON array.
  return R"({"cursor": {"id": {"$numberLong": "0"}, "ns": ")" + ns + R"(", "firstBatch": )" + indexes + R"(}, "ok": 1})";
}

// An explain reply as MongoDB 7 gives it for a find with a sort over an index.
const char* kExplainReply = R"({"explainVersion": "1", "queryPlanner": {"namespace": "shop.orders",
  "winningPlan": {"stage": "SORT", "sortPattern": {"createdAt": -1}, "inputStage": {"stage": "FETCH",
  "inputStage": {"stage": "IXSCAN", "keyPattern": {"status": 1}, "indexName": "status_1", "isMultiKey": false,
  "direction": "forward", "indexBounds": {"status": ["[\"A\", \"A\"]"]}}}},
  "rejectedPlans": [{"stage": "FETCH", "inputStage": {"stage": "IXSCAN", "indexName": "createdAt_-1"}}]},
  "ok": 1})";

// A scripted server with an open connection "m" in its own AppState. `record` has to stay declared
// before `mock`: members are initialised in declaration order, and the mock's constructor is given
// that path.
struct Mocked {
  std::string record = test_support::record_path("analyze");
  test_support::MongoMock mock;
  AppState state;
  explicit Mocked(const std::string& rules) : mock(rules, record) {
    bson_error_t error;
    auto pool = mongo::ClientPool::open(mock.uri(), &error);
    // GoogleTest's fatal ASSERT macros cannot be used in a constructor, so a failed open is only
    // recorded here and the test body goes on.
    EXPECT_TRUE(pool) << error.message;
    state.add_connection("m", ActiveConnection{"mock", mock.uri(), pool});
  }
  // The command is parsed as plain JSON, so wrappers such as $numberLong or $date reach the
  // analysis as ordinary objects. `ns` is a C string and ends at its first NUL; a namespace with a
  // NUL inside has to be passed to analyze_slow_op directly.
  Result<Analysis> run(const char* ns, const char* command, LoggedStats stats = {}) {
    return analyze_slow_op(state, "m", ns, json::parse(command), stats);
  }
};

TEST(AnalyzeSlowOp, ExplainsTheRebuiltCommandAndReadsThePlan) {
  Mocked m(R"([{"command": "explain", "reply": )" + std::string(kExplainReply) + R"(},
               {"command": "listIndexes", "reply": )" +
           list_indexes_reply("shop.orders", R"([{"v": 2, "key": {"_id": 1}, "name": "_id_"},
              {"v": 2, "key": {"status": 1}, "name": "status_1"}, {"v": 2, "key": {"createdAt": -1}}])") +
           "}]");
  ASSERT_TRUE(m.mock.started());
  // lsid and $db stand in the command as they would in a logged one, and the checks on the sent
  // commands below show that neither ends up inside the explain. The logged numbers 900 and 20 are
  // 45 to 1, and an.lowSelectivity is among the expected findings.
  auto a = m.run("shop.orders",
                 R"({"find": "orders", "filter": {"status": "A"}, "sort": {"createdAt": -1}, "limit": 20,
                     "lsid": {"id": 1}, "$db": "shop"})",
                 LoggedStats{900, 900, 20, "IXSCAN { status: 1 }", true});
  ASSERT_TRUE(a) << a.error().to_string();
  EXPECT_EQ(a->op, "find");
  EXPECT_EQ(a->db, "shop");
  EXPECT_EQ(a->coll, "orders");
  EXPECT_EQ(a->verdict, "warn");
  // The name comes from the IXSCAN stage of the plan. The logged summary holds only the key
  // pattern, which is what the test with a failed explain gets instead.
  EXPECT_EQ(a->index_used, "status_1");
  EXPECT_EQ(json::serialize(a->index_used_keys), R"({"status":1})");
  // Stages are listed from the outermost inwards, following each inputStage down to the index
  // scan.
  EXPECT_EQ(a->plan_stages, (std::vector<std::string>{"SORT", "FETCH", "IXSCAN"}));
  std::vector<std::string> codes;
  for (const auto& f : a->findings) codes.push_back(f.code);
  // The whole list is compared, so the order of the findings counts and an extra one fails the
  // test. The scripted plan has one rejected alternative, which goes with an.multiplePlans.
  EXPECT_EQ(codes, (std::vector<std::string>{"an.usesIndex", "an.lowSelectivity", "an.inMemorySort",
                                             "an.multiplePlans", "an.extendIndex"}));
  ASSERT_TRUE(a->suggestion);
  // The field tested for equality comes first and the sort field after it, so one index can serve
  // both the filter and the order. The existing {"status":1} is a prefix of these keys, hence the
  // suggestion extends status_1.
  EXPECT_EQ(a->suggestion->keys, R"({"status":1,"createdAt":-1})");
  EXPECT_EQ(a->suggestion->extends, "status_1");
  EXPECT_EQ(json::serialize(a->filter), R"({"status":"A"})");
  EXPECT_EQ(json::serialize(a->sort), R"({"createdAt":-1})");
  EXPECT_EQ(a->explain.at("queryPlanner").at("winningPlan").at("stage"), "SORT");
  EXPECT_FALSE(a->explain_error);

  // explain first, then the listing; the explain carries only the rebuilt command
  auto sent = test_support::recorded_commands(m.record);
  // Fatal, because the checks below index into the list.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].at("verbosity"), "queryPlanner");
  EXPECT_EQ(sent[0].at("$db"), "shop");
  // The record holds canonical extended JSON, so -1 and 20 show up wrapped in $numberInt.
  // Comparing the text also fixes the order of the fields, which matters because a server takes
  // the command's name from the first one.
  EXPECT_EQ(json::serialize(sent[0].at("explain")),
            R"({"find":"orders","filter":{"status":"A"},"sort":{"createdAt":{"$numberInt":"-1"}},"limit":{"$numberInt":"20"}})");
  EXPECT_TRUE(sent[1].contains("listIndexes"));
}

// Scripted: neither test server has views. A find on a view scans its source collection, yet no
// index can be made on the view (the server refuses to list its indexes, code 166).
TEST(AnalyzeSlowOp, AViewGetsNoIndexProposal) {
  // The plan names shop.orders, the source collection, although the command is run on shop.recent.
  const char* explain = R"({"explainVersion": "1", "queryPlanner": {"namespace": "shop.orders",
    "winningPlan": {"stage": "COLLSCAN", "filter": {"status": {"$eq": "A"}}, "direction": "forward"},
    "rejectedPlans": []}, "ok": 1})";
  Mocked m(R"([{"command": "explain", "reply": )" + std::string(explain) + R"(},
               {"command": "listIndexes", "reply": {"ok": 0, "errmsg": "Namespace shop.recent is a view, not a collection",
                "code": 166, "codeName": "CommandNotSupportedOnView"}}])");
  ASSERT_TRUE(m.mock.started());
  auto a = m.run("shop.recent", R"({"find": "recent", "filter": {"status": "A"}, "$db": "shop"})",
                 LoggedStats{5000, 0, 3, "COLLSCAN", false});
  ASSERT_TRUE(a) << a.error().to_string();
  // The full scan is still judged as bad; being a view only takes away the proposal.
  EXPECT_EQ(a->verdict, "bad");
  EXPECT_FALSE(a->suggestion);
  std::vector<std::string> codes;
  for (const auto& f : a->findings) codes.push_back(f.code);
  // The list is exact, so no other finding may hint at an index for the view.
  EXPECT_EQ(codes, (std::vector<std::string>{"an.collscan"}));

  auto pool = m.state.client("m");
  ASSERT_TRUE(pool);
  // Asked directly, the listing has to tell a view from a collection without indexes, since both
  // give an empty list. The first star unwraps the lookup's result, the second the pool pointer.
  auto listing = list_indexes_of(**pool, "shop", "recent");
  EXPECT_TRUE(listing.view);
  EXPECT_TRUE(listing.indexes.empty());
}

TEST(AnalyzeSlowOp, AFailedExplainLandsInTheAnswer) {
  Mocked m(R"([{"command": "explain", "reply": {"ok": 0, "errmsg": "no such command: 'explain'", "code": 59,
               "codeName": "CommandNotFound"}}])");
  // The collection name has a dot of its own: the namespace is split at the first dot, into "shop"
  // and "orders.archive".
  auto a = m.run("shop.orders.archive", R"({"aggregate": "orders.archive", "pipeline": [{"$match": {"a": 1}},
                 {"$out": "x"}], "cursor": {}})",
                 LoggedStats{std::nullopt, std::nullopt, std::nullopt, "IXSCAN { a: 1 }", false});
  // A refused explain is no failure of the analysis. It succeeds and carries the server's error in
  // explain_error, so the logged numbers can still be judged.
  ASSERT_TRUE(a) << a.error().to_string();
  EXPECT_EQ(a->coll, "orders.archive");
  ASSERT_TRUE(a->explain_error);
  EXPECT_EQ(a->explain_error->code(), "mongo.command");
  EXPECT_EQ(a->explain_error->params().at("codeName"), "CommandNotFound");
  EXPECT_TRUE(a->explain.is_null());
  EXPECT_EQ(a->index_used, "{ a: 1 }");  // from the logged plan summary
  // The summary is kept as text only; a key document is available just from a real plan.
  EXPECT_TRUE(a->index_used_keys.is_null());
  EXPECT_TRUE(a->plan_stages.empty());
  // Nothing was logged and nothing explained, so the count stays empty rather than becoming zero.
  EXPECT_FALSE(a->docs_examined);
  // the write stage never reaches the server
  auto sent = test_support::recorded_commands(m.record);
  // At least one, as the test leaves open whether other commands follow the failed explain.
  ASSERT_GE(sent.size(), 1u);
  EXPECT_EQ(json::serialize(sent[0].at("explain").at("pipeline")), R"([{"$match":{"a":{"$numberInt":"1"}}}])");
}

TEST(AnalyzeSlowOp, CommandsWithoutAShape) {
  const std::string five = R"([{"key": {"_id": 1}, "name": "_id_"}, {"key": {"a": 1}, "name": "a_1"},
    {"key": {"b": 1}, "name": "b_1"}, {"key": {"c": 1}, "name": "c_1"}, {"key": {"d": 1}, "name": "d_1"}])";
  // Drops the closing bracket of the five and appends a sixth index, this one without a name,
  // before closing the array again.
  const std::string six = five.substr(0, five.size() - 1) + R"(, {"key": {"e": 1}}])";
  // Six indexes give a second finding and five do not, so the limit lies between them. The _id
  // index is counted too.
  for (auto [indexes, n_findings] : {std::pair{six, 2u}, std::pair{five, 1u}}) {
    Mocked m(R"([{"command": "listIndexes", "reply": )" + list_indexes_reply("shop.c", indexes) + "}]");
    auto a = m.run("shop.c", R"({"insert": "c", "documents": [{"a": 1}]})");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->verdict, "na");
    EXPECT_TRUE(a->filter.is_null());
    ASSERT_EQ(a->findings.size(), n_findings);
    EXPECT_EQ(a->findings[0].code, "an.notAnalyzable");
    EXPECT_EQ(a->findings[0].params.at("op"), "insert");
    // The count is passed as text, like the other finding parameters.
    if (n_findings == 2) EXPECT_EQ(a->findings[1].params.at("n"), "6");
    // nothing was explained
    for (const auto& c : test_support::recorded_commands(m.record)) EXPECT_FALSE(c.contains("explain"));
  }
  Mocked m("[]");
  // A namespace without a dot is all database, and an empty document has no operation name. Both
  // give empty strings instead of an error.
  auto empty = m.run("shop", "{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->op, "");
  EXPECT_EQ(empty->db, "shop");
  EXPECT_EQ(empty->coll, "");
  EXPECT_EQ(empty->findings[0].params.at("op"), "");
  auto get_more = m.run("shop.c", R"({"getMore": {"$numberLong": "1"}, "collection": "c"})");
  ASSERT_TRUE(get_more);
  EXPECT_EQ(get_more->op, "getMore");
  EXPECT_EQ(get_more->verdict, "na");
}

TEST(AnalyzeSlowOp, RefusedInputs) {
  Mocked m("[]");
  // The last one is an object in JSON syntax, but in extended JSON it stands for an ObjectId, a
  // single value and not a document.
  for (const char* bad : {"[1, 2]", R"("find")", "5", R"({"$oid": "507f1f77bcf86cd799439011"})"}) {
    auto r = m.run("shop.c", bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), AppError("an.badCommand")) << bad;
  }
  // Here the command is a document, but a value inside cannot be converted. That gives another
  // code than an.badCommand, with a detail text.
  auto invalid = m.run("shop.c", R"({"find": "c", "filter": {"d": {"$date": "not a date"}}})");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().code(), "other");
  EXPECT_TRUE(invalid.error().detail_text());
  auto closed = analyze_slow_op(m.state, "nope", "shop.c", json::parse(R"({"find": "c"})"), {});
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().code(), "conn.notConnected");
  // The explicit length of 8 keeps the NUL and what follows it; without it the view would end
  // after "shop".
  auto nul = analyze_slow_op(m.state, "m", std::string_view("shop\0x.c", 8), json::parse(R"({"find": "c"})"), {});
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().code(), "mongo.invalidArgument");
  // names the server refuses end in the answer, not in a failure
  for (const char* ns : {"", ".c", "shop."}) {
    // In turn: no database and no collection, no database, no collection.
    auto odd = m.run(ns, R"({"find": "c", "filter": {"a": 1}})");
    EXPECT_TRUE(odd) << ns;
  }
  EXPECT_EQ(split_ns("shop.orders.archive"), (std::pair<std::string, std::string>{"shop", "orders.archive"}));
  EXPECT_EQ(split_ns("shop"), (std::pair<std::string, std::string>{"shop", ""}));
}

TEST(AnalyzeSlowOp, ThroughTheCommandTable) {
  Mocked m("[]");
  // The state belongs to `m`, so the shared pointer gets a deleter that does nothing. `m` is
  // declared first and therefore destroyed last, after the app that holds this pointer.
  auto state = std::shared_ptr<AppState>(&m.state, [](AppState*) {});
  auto app = std::make_shared<test_support::FakeApp>();
  app->manage(state);
  CommandTable table;
  register_analyze_commands(table);
  // Folds the outcome into one string: the serialized answer, with "rejected: " in front when the
  // call failed.
  auto call = [&](const char* args) {
    auto responder = std::make_shared<test_support::RecordingResponder>();
    run_command(*table.find("analyze_slow_op"), "analyze_slow_op", json::parse(args).as_object(), app, responder);
    auto [ok, value] = responder->get();
    return (ok ? "" : "rejected: ") + json::serialize(value);
  };
  // a null command reads as no document; a missing one is refused by the dispatcher
  EXPECT_EQ(call(R"({"connId": "m", "ns": "shop.c", "command": null})"),
            R"(rejected: {"code":"an.badCommand","params":{},"detail":null})");
  // rfind with position 0 tests for a prefix. The quote after "rejected: " shows that the value is
  // a plain string and not an error object with a code.
  EXPECT_EQ(call(R"({"connId": "m", "ns": "shop.c"})").rfind("rejected: \"", 0), 0u);
  // A string for a number, null for a flag, and an array in place of the object.
  for (const char* stats : {R"({"docsExamined": "5"})", R"({"hasSortStage": null})", R"([1])"}) {
    std::string args = R"({"connId": "m", "ns": "shop.c", "command": {"find": "c"}, "stats": )" + std::string(stats) + "}";
    EXPECT_EQ(call(args.c_str()).rfind("rejected: \"", 0), 0u) << stats;  // the dispatcher's text
  }
  // Null stats, unlike null inside them, are accepted and read as none given.
  auto ok = call(R"({"connId": "m", "ns": "shop.c", "command": {"count": "c"}, "stats": null})");
  EXPECT_EQ(ok.rfind(R"({"op":"count","db":"shop","coll":"c",)", 0), 0u) << ok;
}

TEST(AnalyzeSlowOp, AgainstTheTestServer) {
  const char* uri = std::getenv("ORVENDIX_TEST_MONGO_URI");
  if (!uri) GTEST_SKIP() << "ORVENDIX_TEST_MONGO_URI is not set";
  bson_error_t error;
  auto pool = mongo::ClientPool::open(uri, &error);
  ASSERT_TRUE(pool) << error.message;
  AppState state;
  state.add_connection("f", ActiveConnection{"ferret", uri, pool});
  // The process id keeps runs that share a server out of each other's database.
  const std::string db = "analyze_" + std::to_string(getpid());
  // an existing collection with an index: the listing sees it
  mongo::Reply reply;
  // A length of -1 lets libbson measure the string itself.
  mongo::Bson create(bson_new_from_json(reinterpret_cast<const uint8_t*>(
      R"({"createIndexes": "orders", "indexes": [{"key": {"status": 1}, "name": "status_1"}]})"), -1, &error));
  ASSERT_TRUE(pool->lease()->command(db, *create, reply.get(), &error)) << error.message;
  IndexList indexes = list_index_keys(*pool, db, "orders");
  // The server adds the _id index on its own and lists it first, so status_1 is the second entry.
  ASSERT_EQ(indexes.size(), 2u);
  EXPECT_EQ(indexes[1].first, "status_1");

  auto a = analyze_slow_op(state, "f", db + ".orders", json::parse(R"({"find": "orders", "filter": {"status": "A"}})"),
                           LoggedStats{5000, 0, 1, "COLLSCAN", false});
  ASSERT_TRUE(a) << a.error().to_string();
  ASSERT_TRUE(a->suggestion);
  // The proposed keys match an index that is already there, so the suggestion names it.
  EXPECT_EQ(a->suggestion->existing, "status_1");
  // a collection that does not exist lists no index
  auto missing = analyze_slow_op(state, "f", db + ".nothing", json::parse(R"({"find": "nothing", "filter": {"s": 1}})"),
                                 LoggedStats{5000, 0, 1, "COLLSCAN", false});
  ASSERT_TRUE(missing);
  ASSERT_TRUE(missing->suggestion);
  // The same kind of query still gets its suggestion, but with no index to point to.
  EXPECT_FALSE(missing->suggestion->existing);
  EXPECT_TRUE(list_index_keys(*pool, db, "nothing").empty());
  mongo::Bson drop = mongo::make_bson();
  BSON_APPEND_INT32(drop.get(), "dropDatabase", 1);
  (void)pool->lease()->command(db, *drop, reply.get(), &error);
}

}  // namespace
