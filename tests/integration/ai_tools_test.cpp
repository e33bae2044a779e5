// The database tools through the one tool flow, against FerretDB and mongo-java-server: each
// tool's main path and refusals, the approval modes, concurrent and abandoned approvals, and the
// target fixed before the approval.
#include "ai/flow.h"
#include "ai/state.h"
#include "commands/metrics/monitor.h"
#include "support/collection_fixture.h"
#include "support/mongo_mock.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>

namespace orvendix::test_support {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using ai::ApprovalMode;
using ai::ToolStatus;

// What the host saw of one call.
struct Seen {
  // The callbacks built in start() write both vectors under this mutex, because a call may report
  // from another thread than the one running the test.
  std::mutex mutex;
  std::condition_variable cv;
  // One entry per reported change, in order, so the vector is the status history of the call: an
  // approved write leaves pending, running, done.
  std::vector<ai::ToolItem> items;
  // Each pair holds the request id, which ai::approve needs to answer it, and the details shown to
  // the user for the decision.
  std::vector<std::pair<std::string, ai::ApprovalDetails>> requests;

  // The predicate also covers a request announced before the wait begins, so no wake-up can be
  // missed. The function returns void because ASSERT_TRUE needs that.
  void wait_for_request() {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return !requests.empty(); }));
  }
  std::vector<ToolStatus> statuses() {
    std::lock_guard lock(mutex);
    std::vector<ToolStatus> s;
    for (auto& i : items) s.push_back(i.status);
    return s;
  }
};

class AiTools : public ::testing::Test {
 protected:
  void open(const std::string& uri) {
    if (uri.empty()) GTEST_SKIP() << "the test server is not running (scripts/test-env)";
    // The process id and the running test's name go into the fixture's name, so two runs against
    // one server, or two tests of one run, do not share data.
    fx = std::make_unique<CollectionFixture>(uri, "ai" + std::to_string(::getpid()) + "_" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    dir = std::filesystem::temp_directory_path() / ("orvendix-ai-" + std::to_string(::getpid()) + fx->db);
    // ai::execute is given the app and not this state, so the state has to be handed to the app
    // before the first call.
    ai = ai::AiState::open(dir);
    fx->app->manage(ai);
    // Automatic is the starting mode so that run() can block on a call without anyone there to
    // approve it. Tests about approvals change it afterwards.
    set_mode(ApprovalMode::automatic);
    // With this view a call that names neither database nor collection goes to collection c of the
    // test database, which most calls below rely on.
    focus(fx->db, "c");
  }
  // Runs even when open() stopped early, hence the checks for a missing fixture and an empty path.
  // With scripted replies there is no real database to drop.
  void TearDown() override {
    if (fx && !mocked) mongoc_database_drop(mongoc_client_get_database(fx->pool->lease()->get(), fx->db.c_str()), nullptr);
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  void set_mode(ApprovalMode m) {
    ASSERT_TRUE(ai->change_settings([m](ai::Settings& s) { s.approval = m; }));
  }
  // The view supplies the target parts that a call's arguments leave out. Its connId has to be the
  // id of the fixture's connection, c1.
  void focus(const std::string& db, const std::string& coll) {
    ai->set_view(json::object{{"connId", "c1"}, {"connectionName", "test"}, {"db", db}, {"coll", coll}});
  }

  // Starts a call; the outcome arrives in the future.
  std::future<ai::ToolOutcome> start(const std::string& tool, const std::string& args, Seen& seen,
                                     runtime::CancellationToken abandoned = {}) {
    ai::FlowHost host;
    // The counter gives each call of a test its own id, t1, t2 and so on, so two calls waiting at
    // the same time stay distinct.
    host.item_id = "t" + std::to_string(++calls);
    // Both callbacks hold seen by reference, so the caller's Seen must outlive the call. run()
    // keeps to this by waiting for the outcome before its local one is destroyed.
    host.on_item = [&seen](const ai::ToolItem& item) {
      std::lock_guard lock(seen.mutex);
      seen.items.push_back(item);
    };
    host.announce = [&seen](const std::string& id, const ai::ToolItem&, const ai::ApprovalDetails& d) {
      {
        // The inner scope releases the lock before notify_all, so the woken test thread does not
        // run straight into a mutex that is still held.
        std::lock_guard lock(seen.mutex);
        seen.requests.emplace_back(id, d);
      }
      seen.cv.notify_all();
    };
    // Without an argument this is a fresh token that the test keeps no copy of, so such a call
    // cannot be cancelled from here.
    host.abandoned = std::move(abandoned);
    // A promise can only be moved. Sharing it makes the completion lambda copyable and keeps the
    // promise alive after start() has returned. The completion must come once, since a second
    // set_value would throw.
    auto promise = std::make_shared<std::promise<ai::ToolOutcome>>();
    auto future = promise->get_future();
    ai::execute(fx->app, {host.item_id, tool, json::parse(args)}, std::move(host),
                [promise](ai::ToolOutcome o) { promise->set_value(std::move(o)); });
    return future;
  }
  // Runs a call in the current mode; its outcome.
  ai::ToolOutcome run(const std::string& tool, const std::string& args = "{}") {
    // Blocks until the call ends. A call that needs approval would sit here until the approval
    // timeout, so use start() for those.
    Seen seen;
    return start(tool, args, seen).get();
  }
  // A call that must succeed; its text read as JSON.
  json::value ok_json(const std::string& tool, const std::string& args = "{}") {
    // For tools that answer in JSON. The write tools answer with a sentence, so their tests
    // compare the text from run() instead. Failures here are non-fatal, and text that does not
    // parse comes back as a JSON null.
    auto o = run(tool, args);
    EXPECT_FALSE(o.is_error) << tool << ": " << o.text;
    json::error_code ec;
    auto v = json::parse(o.text, ec);
    EXPECT_FALSE(ec) << o.text;
    return v;
  }

  std::unique_ptr<CollectionFixture> fx;
  std::shared_ptr<ai::AiState> ai;
  // Stays empty until open() has built the fixture, which is how TearDown knows whether there is a
  // directory to remove.
  std::filesystem::path dir;
  int calls = 0;
  bool mocked = false;
};

// The values of a run from 1 to 5, so expected counts can be read off a filter: a > 3 leaves two
// documents. Only the first two have s, so a sample of those two shows three fields: _id, a and s.
constexpr const char* kFive = "[{_id: 1, a: 1, s: 'x'}, {_id: 2, a: 2, s: 'y'}, {_id: 3, a: 3}, {_id: 4, a: 4}, {_id: 5, a: 5}]";

TEST_F(AiTools, ReadToolsOnFerretDb) {
  open(ferretdb_uri());
  fx->seed(kFive);
  struct LimitCase {
    const char* args;
    std::size_t docs;
  };
  // Limits of 0 and -5 are raised to 1. A limit given as a string, a negative skip and a
  // fractional skip are ignored rather than refused, so all 5 documents return. Skipping 3 of 5
  // leaves 2. Filters and sorts may be shell text or JSON objects.
  for (auto c : {LimitCase{R"({"limit": 0})", 1}, {R"({"limit": -5})", 1}, {R"({"limit": 500})", 5},
                 {R"({"limit": "2"})", 5}, {R"({"skip": -3})", 5}, {R"({"skip": 2.5})", 5},
                 {R"({"skip": 3, "sort": "{_id: 1}"})", 2}, {R"({"filter": "{a: {$gt: 3}}"})", 2},
                 {R"({"filter": {"a": {"$lte": 2}}, "projection": "{s: 1}"})", 2}})
    EXPECT_EQ(ok_json("find", c.args).as_array().size(), c.docs) << c.args;
  auto first = ok_json("find", R"({"sort": {"_id": -1}, "limit": 1})");
  // Comparing the serialized text also pins the field order and that integers appear as plain
  // numbers.
  EXPECT_EQ(json::serialize(first), R"([{"_id":5,"a":5}])");

  EXPECT_EQ(run("count", R"({"filter": "{a: {$gte: 2}}"})").text, R"({"ns":")" + fx->db + R"(.c","count":4})");
  // A collection that does not exist counts as 0 instead of failing, and the explicit argument
  // wins over the focused collection c.
  EXPECT_EQ(run("count", R"({"collection": "empty"})").text, R"({"ns":")" + fx->db + R"(.empty","count":0})");

  bool listed = false;
  // The result needs a name: looping directly over the array of a temporary value would leave the
  // loop with a dangling reference. Other databases may exist on the server, so the loop only
  // looks for this test's own.
  auto databases = ok_json("list_databases");
  for (auto& d : databases.as_array()) listed |= d.at("name") == fx->db.c_str();
  EXPECT_TRUE(listed);
  // The collection argument has no effect on this tool. The single entry also shows that counting
  // the collection named empty did not create it.
  EXPECT_EQ(json::serialize(ok_json("list_collections", R"({"collection": "ignored"})")), R"([{"name":"c","type":"collection"}])");
  auto indexes = ok_json("list_indexes");
  // The one index is the server's own on _id, as nothing has been created yet.
  EXPECT_EQ(indexes.at("indexes").as_array().size(), 1u);
  EXPECT_TRUE(indexes.at("usage").is_array());
  auto stats = ok_json("collection_stats");
  EXPECT_EQ(stats.at("ns"), (fx->db + ".c").c_str());
  EXPECT_TRUE(stats.at("capped").is_bool());
  EXPECT_FALSE(run("explain", R"({"filter": "{a: 1}", "sort": "{a: 1}"})").is_error);
  EXPECT_FALSE(ok_json("server_status").at("version").as_string().empty());
  EXPECT_FALSE(ok_json("run_read_command", R"({"command": "{ dbStats: 1 }"})").as_object().empty());
  // A scanning read command runs with a time limit the server accepts.
  EXPECT_FALSE(run("run_read_command", R"({"command": "{ count: 'c' }"})").is_error);

  // FerretDB refuses $sample: the schema comes from the first documents, and the answer says so.
  auto schema = ok_json("sample_schema", R"({"filter": "{a: {$lte: 2}}"})");
  EXPECT_EQ(schema.at("sampled"), 2);
  EXPECT_EQ(schema.at("sampleMethod"), "first");
  EXPECT_EQ(schema.at("fields").as_array().size(), 3u);
  EXPECT_EQ(ok_json("sample_schema", R"({"sample_size": 3})").at("sampled"), 3);

  auto analysis = ok_json("analyze_query", R"({"command": "{ find: 'c', filter: { a: 1 } }", "docs_examined": 5})");
  EXPECT_EQ(analysis.at("coll"), "c");
  // Boost.JSON finds a double equal only to another double, so 5.0 checks the number's kind as
  // well: the integer argument 5 comes back as a double.
  EXPECT_EQ(analysis.at("docsExamined"), 5.0);

  // Slow operations come from the connection's live monitor once it has recorded some.
  auto monitor = std::make_shared<PerfMonitor>(commands::metrics::PerfConfig{});
  std::vector<commands::metrics::SlowOp> ops(3);
  // Numbering the operations by t makes their order visible. With a limit of 2 the first result is
  // "2", the one pushed last, so the newest comes first.
  for (int i = 0; i < 3; ++i) ops[i].t = std::to_string(i);
  monitor->push_recent(ops);
  // The tool finds the monitor by connection id, so it must be registered under the same id the
  // view names.
  fx->state->set_monitor("c1", monitor);
  auto slow = ok_json("slow_operations", R"({"limit": 2})");
  ASSERT_EQ(slow.as_array().size(), 2u);
  EXPECT_EQ(slow.at(0).at("t"), "2");
  // A fractional limit is ignored like a fractional skip above, so all three operations return.
  EXPECT_EQ(ok_json("slow_operations", R"({"limit": 2.5})").as_array().size(), 3u);

  // The refusals and the target's requirements.
  EXPECT_EQ(run("find", R"({"filter": 5})").text, "'filter' must be an object");
  focus(fx->db, "");
  ai->set_view(json::object{{"connId", "c1"}, {"db", fx->db}});
  // The filter is malformed too, but the missing collection is what gets reported: the target is
  // settled before the filter is parsed.
  EXPECT_EQ(run("find", R"({"filter": "{ bad"})").text, "Pass 'collection' (the user has no collection open).");
  ai->set_view(nullptr);
  // Naming a collection does not help when the database is unknown, even for a tool that ignores
  // the collection.
  EXPECT_EQ(run("list_collections", R"({"collection": "c"})").text, "Pass 'database' (the user has no database open).");
  EXPECT_FALSE(run("list_databases").is_error);  // one connection open: it is the target
  // Tool names are matched with their case.
  EXPECT_EQ(run("Find").text, "Unknown tool: Find");
  EXPECT_EQ(run("find", R"({"connection_id": "zz"})").text, "Connection 'zz' is not open; call list_connections.");
  EXPECT_EQ(run("get_user_view").text, "The user has not opened any screen yet.");
  EXPECT_EQ(json::serialize(ok_json("list_connections")), R"([{"connection_id":"c1","name":"test","focused":false}])");
}

TEST_F(AiTools, WriteToolsOnFerretDb) {
  open(ferretdb_uri());
  fx->seed(kFive);
  std::string ns = fx->db + ".c";
  EXPECT_EQ(run("insert_documents", R"({"documents": [{"_id": 6}, {"_id": 7}]})").text,
            "2 document(s) inserted into " + ns + ".");
  // Documents may also come as shell text, with a single document in place of an array and helpers
  // such as ISODate.
  EXPECT_EQ(run("insert_documents", R"({"documents": "{_id: 8, d: ISODate('2024-01-02')}"})").text,
            "1 document(s) inserted into " + ns + ".");
  // The filter fits the four documents with a from 2 to 5, yet one is updated, because multi is
  // not given.
  EXPECT_EQ(run("update_documents", R"({"filter": "{a: {$gt: 1}}", "update": "{$set: {u: 1}}"})").text,
            "1 matched, 1 modified in " + ns + ".");
  // Without a filter every document matches: 5 seeded, 2 inserted and then 1 more make 8.
  EXPECT_EQ(run("update_documents", R"({"update": {"$set": {"v": 1}}, "multi": true})").text,
            "8 matched, 8 modified in " + ns + ".");
  EXPECT_EQ(run("update_documents", R"({"update": "5"})").text, "'update' must be an operator document or a pipeline");
  // With no name in the options, the index is named after its keys and directions, a_1 and s_-1
  // joined.
  EXPECT_EQ(run("create_index", R"({"keys": "{a: 1, s: -1}"})").text, "Index 'a_1_s_-1' created on " + ns + ".");
  EXPECT_EQ(run("create_index", R"({"keys": {"s": 1}, "options": "{name: 'by_s', unique: false}"})").text,
            "Index 'by_s' created on " + ns + ".");
  EXPECT_EQ(run("create_index", "{}").text, "Pass 'keys'");
  EXPECT_EQ(run("create_collection", R"({"collection": "made"})").text, "Collection " + fx->db + ".made created.");
  EXPECT_EQ(fx->count("c"), 8);
  ai->set_view(nullptr);
  EXPECT_EQ(run("create_collection").text, "Pass 'collection' (the user has no collection open).");
}

// The options of create_collection are the create command's own: they cannot send the write to
// another collection or database than the one the call was resolved (and approved) for.
TEST_F(AiTools, CreateCollectionOptionsKeepTheResolvedTarget) {
  open(ferretdb_uri());
  fx->seed(kFive);
  // Derived from this test's database name, so the check for an empty listing is not upset by
  // another run's collections.
  std::string other = fx->db + "_o";
  // Gives the collection names in sorted order, so the comparison does not depend on the order the
  // server lists them in.
  auto names = [&](const std::string& db) {
    std::vector<std::string> out;
    auto listed = run("list_collections", R"({"database": ")" + db + R"("})");
    if (listed.is_error) return out;
    json::value list = json::parse(listed.text);
    for (auto& c : list.as_array()) out.emplace_back(c.at("name").as_string());
    std::sort(out.begin(), out.end());
    return out;
  };
  for (const std::string& options : std::vector<std::string>{R"({"create": "elsewhere"})", R"("{create: 'elsewhere', capped: false}")",
                                                            R"({"$db": ")" + other + R"("})"}) {
    // The options are spliced in as raw JSON, so each case is already either an object or a quoted
    // string of shell text. Both forms have to be refused alike.
    auto o = run("create_collection", R"({"collection": "made", "options": )" + options + "}");
    EXPECT_TRUE(o.is_error) << options << ": " << o.text;
    EXPECT_EQ(names(fx->db), (std::vector<std::string>{"c"})) << options;
    EXPECT_EQ(names(other), std::vector<std::string>{}) << options;
  }
  // TearDown drops only the fixture's database, so anything created in the second one has to go
  // here. The loop uses non-fatal checks, so this line is still reached after a failure.
  mongoc_database_drop(mongoc_client_get_database(fx->pool->lease()->get(), other.c_str()), nullptr);
}

// A read command naming its own '$db', or index options naming the key or the namespace, would run
// the call elsewhere than on the target the approval shows: refused, nothing made or read.
TEST_F(AiTools, ReadCommandAndIndexOptionsKeepTheResolvedTarget) {
  open(ferretdb_uri());
  fx->seed(kFive);
  std::string other = fx->db + "_o";
  for (const std::string& command :
       std::vector<std::string>{"{count: 'c', $db: '" + other + "'}", "{listCollections: 1, $db: 'admin'}"}) {
    // The command is shell text inside a JSON string, and serializing an object takes care of the
    // quoting.
    auto o = run("run_read_command", json::serialize(json::object{{"command", command}}));
    EXPECT_TRUE(o.is_error) << command << ": " << o.text;
  }
  for (const std::string& options : std::vector<std::string>{R"({"key": {"b": 1}})", R"("{key: {b: 1}, name: 'by_b'}")",
                                                            R"({"ns": ")" + other + R"(.c"})"}) {
    auto o = run("create_index", R"({"keys": {"a": 1}, "options": )" + options + "}");
    EXPECT_TRUE(o.is_error) << options << ": " << o.text;
    // Still just the _id index, so the refusal came before any index was built.
    EXPECT_EQ(ok_json("list_indexes").at("indexes").as_array().size(), 1u) << options;
  }
  mongoc_database_drop(mongoc_client_get_database(fx->pool->lease()->get(), other.c_str()), nullptr);
}

TEST_F(AiTools, PipelinesOnMongoJavaServer) {
  open(mongo2_uri());
  fx->seed(kFive);
  auto grouped = ok_json("aggregate", R"({"pipeline": "[{$group: {_id: null, n: {$sum: 1}}}]"})");
  EXPECT_EQ(json::serialize(grouped), R"([{"_id":null,"n":5}])");
  EXPECT_EQ(ok_json("aggregate").as_array().size(), 5u);
  // The limit argument caps the result on top of the pipeline's own $limit of 500.
  EXPECT_EQ(ok_json("aggregate", R"({"pipeline": [{"$limit": 500}], "limit": 2})").as_array().size(), 2u);
  // $out is refused although it is not the first stage, and the count after it shows that nothing
  // was written.
  EXPECT_EQ(run("aggregate", R"({"pipeline": "[{$match: {}}, {$out: 'x'}]"})").text,
            "$out and $merge are not allowed for the copilot/MCP (they write or replace collections).");
  EXPECT_EQ(fx->count("x"), 0);
  auto schema = ok_json("sample_schema", R"({"filter": "{a: {$lte: 2}}", "sample_size": 5000})");
  // The filter applies before sampling: a sample size of 5000 still yields only the two documents
  // with a up to 2.
  EXPECT_EQ(schema.at("sampled"), 2);
  // This server accepts $sample, so the random method is used, where FerretDB falls back to the
  // first documents.
  EXPECT_EQ(schema.at("sampleMethod"), "random");
  EXPECT_EQ(schema.at("fields").as_array().size(), 3u);
  EXPECT_EQ(ok_json("list_indexes").at("usage").as_array().size(), 1u);
  EXPECT_EQ(run("create_collection", R"({"collection": "v", "options": {"validator": {"a": {"$type": "int"}}}})").text,
            "Collection " + fx->db + ".v created.");
  EXPECT_EQ(run("create_collection", R"({"collection": "w", "options": 5})").text, "'options' must be an object");
  EXPECT_EQ(run("create_index", R"({"keys": "{title: 'text'}"})").text, "Index 'title_text' created on " + fx->db + ".c.");
}

// What neither test server answers: a replica-set member's status, current operations, real explain
// and the commands as they are sent (time limits included), from scripted replies.
TEST_F(AiTools, ServerReplicationOpsAndTimeLimitsOnScriptedReplies) {
  MongoMock mock(R"([
    {"command": "serverStatus", "reply": {"ok": 1, "host": "db1:27017", "version": "7.0.2", "uptime": 3600,
      "connections": {"current": 5, "available": 100}, "repl": {"setName": "rs0", "isWritablePrimary": true}}},
    {"command": "currentOp", "reply": {"ok": 1, "inprog": [
      {"opid": 7, "op": "query", "ns": "shop.orders", "secs_running": 12, "microsecs_running": 12000000,
       "client": "10.0.0.1:5000", "appName": "app", "desc": "conn7", "planSummary": "COLLSCAN", "active": true,
       "command": {"find": "orders"}}]}},
    {"command": "explain", "reply": {"ok": 1, "queryPlanner": {"winningPlan": {"stage": "COLLSCAN"}}}},
    {"command": "count", "reply": {"ok": 1, "n": 3}}
  ])", true);
  ASSERT_TRUE(mock.started());
  // Set before open(), so that TearDown does not send a drop to the scripted server.
  mocked = true;
  open(mock.uri());
  auto status = ok_json("server_status");
  EXPECT_EQ(json::serialize(status.at("repl")), R"({"setName":"rs0","isWritablePrimary":true})");
  EXPECT_EQ(status.at("uptimeSecs"), 3600.0);
  // The scripted reply has no wiredTiger section. The field is still present and null, so a
  // missing figure is not mistaken for zero.
  EXPECT_TRUE(status.at("wiredTigerCache").at("bytesInCache").is_null());
  auto ops = ok_json("current_ops");
  ASSERT_EQ(ops.as_array().size(), 1u);
  EXPECT_EQ(ops.at(0).at("ns"), "shop.orders");
  EXPECT_EQ(ok_json("explain", R"({"filter": "{a: 1}", "sort": "{a: -1}", "projection": "{a: 1}"})")
                .at("queryPlanner").at("winningPlan").at("stage"), "COLLSCAN");
  EXPECT_FALSE(run("explain", R"({"pipeline": "[{$match: {a: 1}}]"})").is_error);
  ai->set_view(nullptr);  // no database in focus: the read command runs on admin
  EXPECT_FALSE(run("run_read_command", R"({"command": "{ count: 'orders' }"})").is_error);

  auto sent = mock.commands("explain");
  ASSERT_EQ(sent.size(), 2u);
  // The first explain wraps a find and the second an aggregate, in the order of the calls above.
  // The time limit has to sit inside the explained command, which is why the inner object is
  // examined.
  auto find = sent[0].at("doc").at("explain").as_object();
  std::vector<std::string> keys;
  for (auto& m : find) keys.emplace_back(m.key());
  // The comparison covers the order of the keys as well. The command's name must come first,
  // because MongoDB takes the first key as the command.
  EXPECT_EQ(keys, (std::vector<std::string>{"find", "filter", "sort", "projection", "maxTimeMS"}));
  EXPECT_EQ(sent[0].at("doc").at("verbosity"), "executionStats");
  EXPECT_TRUE(sent[1].at("doc").at("explain").as_object().contains("maxTimeMS"));
  auto count = mock.commands("count");
  ASSERT_EQ(count.size(), 1u);
  EXPECT_EQ(count[0].at("db"), "admin");
  EXPECT_TRUE(count[0].at("doc").as_object().contains("maxTimeMS"));
  // The lock section is switched off in the request. The mock records commands as extended JSON,
  // so an int32 zero appears as $numberInt.
  EXPECT_EQ(mock.commands("serverStatus")[0].at("doc").at("locks"), json::parse(R"({"$numberInt":"0"})"));
}

// A replica set short of its majority applies a write but answers with a write-concern error;
// neither test server sends one, so the replies are scripted. The write tools fail with it.
TEST_F(AiTools, WriteConcernErrorsFailTheWriteTools) {
  MongoMock mock(R"([
    {"command": "createIndexes", "reply": {"ok": 1, "writeConcernError": {"code": 64, "errmsg": "waiting for replication timed out"}}},
    {"command": "create", "reply": {"ok": 1, "writeConcernError": {"code": 64, "errmsg": "waiting for replication timed out"}}}
  ])");
  ASSERT_TRUE(mock.started());
  mocked = true;
  open(mock.uri());
  for (auto [tool, args] : {std::pair{"create_index", R"({"keys": "{a: 1}"})"}, {"create_collection", R"({"collection": "made"})"}}) {
    // Both replies carry ok: 1, so a tool that looked only at that field would report success.
    auto o = run(tool, args);
    EXPECT_TRUE(o.is_error) << tool << ": " << o.text;
    EXPECT_EQ(o.text, "mongo.writeConcern: waiting for replication timed out") << tool;
  }
}

TEST_F(AiTools, ApprovalModes) {
  open(ferretdb_uri());
  fx->seed(kFive);
  // Long enough that a waiting case is ended by the approval below and not by the timeout.
  ai->set_approval_timeout(10s);
  struct Case {
    ApprovalMode mode;
    const char* tool;
    const char* args;
    bool waits;
  };
  // Ask mode holds back find but not server_status, and dangerous mode holds back the insert but
  // not find. The drop is not a read command, so it is refused outright without asking, and its
  // status goes from pending to error without ever running.
  for (auto c : {Case{ApprovalMode::ask, "server_status", "{}", false}, {ApprovalMode::ask, "find", "{}", true},
                 {ApprovalMode::dangerous, "find", "{}", false},
                 {ApprovalMode::dangerous, "insert_documents", R"({"documents": "{_id: 10}"})", true},
                 {ApprovalMode::automatic, "update_documents", R"({"update": "{$set: {z: 1}}"})", false},
                 {ApprovalMode::ask, "run_read_command", R"({"command": "{drop: 'c'}"})", false}}) {
    set_mode(c.mode);
    Seen seen;
    auto outcome = start(c.tool, c.args, seen);
    if (c.waits) {
      seen.wait_for_request();
      // No outcome after 200 ms shows that the call is really held until it is approved.
      EXPECT_EQ(outcome.wait_for(200ms), std::future_status::timeout) << c.tool;
      ai::approve(*fx->app, seen.requests.front().first, true);
    }
    auto o = outcome.get();
    EXPECT_EQ(seen.requests.empty(), !c.waits) << c.tool;
    if (std::string(c.tool) == "run_read_command") {
      EXPECT_TRUE(o.is_error);
      EXPECT_EQ(seen.statuses(), (std::vector{ToolStatus::pending, ToolStatus::error}));
    } else {
      EXPECT_FALSE(o.is_error) << c.tool << ": " << o.text;
      EXPECT_EQ(seen.statuses(), (std::vector{ToolStatus::pending, ToolStatus::running, ToolStatus::done}));
    }
  }
  // Five seeded plus the one approved insert. The update adds no document, and the refused drop
  // left the collection in place.
  EXPECT_EQ(fx->count("c"), 6);
}

TEST_F(AiTools, DenialTimeoutAndTwoWaitsAtOnce) {
  open(ferretdb_uri());
  fx->seed("");
  set_mode(ApprovalMode::ask);
  ai->set_approval_timeout(10s);
  Seen a, b;
  // Both calls wait at the same time, each with its own Seen, so an answer that reached the wrong
  // request would show up.
  auto first = start("insert_documents", R"({"documents": "{_id: 'a'}"})", a);
  auto second = start("insert_documents", R"({"documents": "{_id: 'b'}"})", b);
  a.wait_for_request();
  b.wait_for_request();
  ai::approve(*fx->app, a.requests.front().first, false);
  auto denied = first.get();
  EXPECT_TRUE(denied.is_error);
  EXPECT_EQ(denied.text, ai::kDeniedText);
  EXPECT_EQ(a.statuses(), (std::vector{ToolStatus::pending, ToolStatus::denied}));
  // A denied call never ran, so its last item carries no output.
  EXPECT_FALSE(a.items.back().output);
  EXPECT_EQ(second.wait_for(200ms), std::future_status::timeout);  // the other still waits
  ai::approve(*fx->app, b.requests.front().first, true);
  EXPECT_FALSE(second.get().is_error);
  EXPECT_EQ(fx->count("c"), 1);
  // An answer to a settled or unknown request changes nothing.
  ai::approve(*fx->app, a.requests.front().first, true);
  ai::approve(*fx->app, "00000000-0000-4000-8000-000000000000", true);
  EXPECT_EQ(ai->approvals().size(), 0u);

  ai->set_approval_timeout(100ms);
  Seen late;
  auto timed_out = start("insert_documents", R"({"documents": "{_id: 'late'}"})", late);
  // Nobody answers, so the timeout settles the request with the same text as a denial. The
  // approval that follows comes too late, and the count stays at 1.
  EXPECT_EQ(timed_out.get().text, ai::kDeniedText);
  ai::approve(*fx->app, late.requests.front().first, true);
  EXPECT_EQ(fx->count("c"), 1);
  EXPECT_EQ(ai->approvals().size(), 0u);
}

TEST_F(AiTools, AbandonedOrStoppedWaitsEndWithAFinalStatus) {
  open(ferretdb_uri());
  fx->seed("");
  set_mode(ApprovalMode::ask);
  runtime::CancellationToken gone;
  Seen seen;
  // The token is passed by value, but copies share one state, so cancelling gone below reaches the
  // copy inside the flow.
  auto outcome = start("insert_documents", R"({"documents": "{_id: 1}"})", seen, gone);
  seen.wait_for_request();
  gone.cancel();
  EXPECT_EQ(outcome.get().text, ai::kDeniedText);
  EXPECT_EQ(seen.statuses().back(), ToolStatus::denied);
  EXPECT_EQ(ai->approvals().size(), 0u);
  // The abandoned request is already settled, so this approval must not bring the insert back. The
  // count of 0 confirms it.
  ai::approve(*fx->app, seen.requests.front().first, true);
  EXPECT_EQ(fx->count("c"), 0);
}

TEST_F(AiTools, WhatIsApprovedIsWhatRuns) {
  open(ferretdb_uri());
  fx->seed(kFive);
  // One document here against five in c, so the matched count at the end tells which collection
  // the update reached.
  fx->seed("[{_id: 1}]", "other");
  set_mode(ApprovalMode::ask);
  Seen seen;
  auto outcome = start("update_documents", R"({"filter": "{}", "update": "{$set: {w: 1}}", "multi": true})", seen);
  seen.wait_for_request();
  // A reference into the vector, which stays valid because this single call adds no second
  // request.
  const auto& details = seen.requests.front().second;
  ASSERT_TRUE(details.target);
  EXPECT_EQ(details.target->connection_id, "c1");
  EXPECT_EQ(details.target->connection_name, "test");
  EXPECT_EQ(details.target->database, fx->db);
  EXPECT_EQ(details.target->collection, "c");
  EXPECT_EQ(details.arguments.at("multi"), true);
  focus(fx->db, "other");  // the user moves on while the card waits
  ai::approve(*fx->app, seen.requests.front().first, true);
  // The target was fixed before the approval was asked for, so the update still hits the five
  // documents of c and not the collection now in focus.
  EXPECT_EQ(outcome.get().text, "5 matched, 5 modified in " + fx->db + ".c.");
  // The summary of the first item already names the resolved target, followed by the filter and
  // the update as they were passed.
  EXPECT_EQ(seen.items.front().summary, fx->db + ".c: {} \u2192 {$set: {w: 1}}");
}

}  // namespace
}  // namespace orvendix::test_support
