// The document commands against the test server (FerretDB), through the real command table.
// Replies FerretDB cannot give (an expired time limit, a distinct with a time limit, a server
// that holds its reply) come from the scripted server; each such test says so.
#include "support/command_fixture.h"
#include "support/mongo_mock.h"
#include "ejson.h"
#include "shell_parser.h"

#include <boost/json/parse.hpp>

#include <chrono>
#include <future>
#include <thread>

using namespace orvendix;
using namespace orvendix::test_support;
namespace json = boost::json;

namespace {

class Documents : public CommandFixture {
 protected:
  void SetUp() override { connect_test_server(); }

  // Inserts {n: 0..count-1} into `coll`.
  void seed(int count, const char* coll = "c") {
    std::string text = "[";
    for (int i = 0; i < count; ++i) text += (i ? ",{n:" : "{n:") + std::to_string(i) + "}";
    ok("insert_documents", {{"documents", text + "]"}}, coll);
  }
  json::array find(json::object query, const char* coll = "c") {
    json::value r = ok("find_documents", {{"query", std::move(query)}}, coll);
    return r.is_object() ? r.at("docs").as_array() : json::array{};
  }
  // The values of field n, in order.
  static std::vector<int> ns(const json::array& docs) {
    std::vector<int> out;
    for (const auto& d : docs) out.push_back(std::stoi(std::string(d.at("n").at("$numberInt").as_string())));
    return out;
  }
};

std::vector<int> range(int from, int to) {
  std::vector<int> out;
  for (int i = from; i < to; ++i) out.push_back(i);
  return out;
}

TEST_F(Documents, FindLimitsSkipsAndShapes) {
  seed(60);
  struct Case {
    const char* query;
    std::vector<int> want;
  } cases[] = {
      {R"({"sort": "{n: 1}"})", range(0, 20)},
      {R"({"sort": "{n: 1}", "limit": 0})", range(0, 20)},
      {R"({"sort": "{n: 1}", "limit": -5})", range(0, 20)},
      {R"({"sort": "{n: 1}", "limit": 5})", range(0, 5)},
      {R"({"sort": "{n: 1}", "skip": 40, "limit": 20})", range(40, 60)},
      {R"({"sort": "{n: 1}", "skip": 0, "limit": 3})", range(0, 3)},
      {R"({"filter": "{n: {$gte: 57}}", "sort": "{n: -1}"})", {59, 58, 57}},
      {R"(["{n: {$lt: 2}}", null, "{n: 1}", null, null, null, null, null])", {0, 1}},
  };
  for (const auto& c : cases) {
    json::value q = json::parse(c.query);
    auto docs = find(q.is_object() ? q.as_object() : json::object{{"filter", q.at(0)}, {"sort", q.at(2)}});
    EXPECT_EQ(ns(docs), c.want) << c.query;
  }
  // A page larger than a server's default first batch (101) comes whole.
  seed(250, "big");
  EXPECT_EQ(ns(find({{"sort", "{n: 1}"}, {"skip", 30}, {"limit", 200}}, "big")), range(30, 230));
  auto projected = find({{"filter", "{n: 3}"}, {"projection", "{_id: 0}"}});
  EXPECT_EQ(json::value(projected), json::parse(R"([{"n": {"$numberInt": "3"}}])"));
}

TEST_F(Documents, FindAnswersCanonicalDocumentsWithElapsedTime) {
  ok("insert_documents", {{"documents", "{_id: 1, i: 5, l: NumberLong(5), d: 2.5, t: ISODate('2020-01-02T03:04:05.678Z')}"}});
  json::value r = ok("find_documents", {{"query", json::object{}}});
  EXPECT_EQ(r.at("docs"), json::parse(R"([{"_id": {"$numberInt": "1"}, "i": {"$numberInt": "5"},
      "l": {"$numberLong": "5"}, "d": {"$numberDouble": "2.5"}, "t": {"$date": {"$numberLong": "1577934245678"}}}])"));
  ASSERT_TRUE(r.at("elapsedMs").is_double());
  EXPECT_GT(r.at("elapsedMs").as_double(), 0.0);
  // Key order of the result object.
  EXPECT_EQ(r.as_object().begin()->key(), "docs");

  EXPECT_EQ(find({}, "no_such_collection"), json::array{});
}

// A JavaScript object lists keys that are array indices ("2024", "0") first: the find gives such
// documents again as text, in stored order, for the page's editor and its filters by _id.
TEST_F(Documents, FindGivesTheStoredTextOfDocumentsWithDigitKeys) {
  ok("insert_documents", {{"documents", R"([{_id: 1, name: "x", "2024": 5, "2023": 4, nested: {b: 1, "0": 2}},
      {_id: 2, plain: "\"quoted\""}, {_id: {b: 1, "0": 2}, v: 1}])"}});
  json::value r = ok("find_documents", {{"query", json::object{{"sort", "{v: 1}"}}}});
  const json::array& docs = r.at("docs").as_array();
  ASSERT_EQ(docs.size(), 3u);
  ASSERT_TRUE(r.as_object().contains("orderedTexts")) << r;
  const json::array& texts = r.at("orderedTexts").as_array();
  std::vector<std::string> texts_of;
  for (const auto& t : texts) {
    const json::array& pair = t.as_array();
    const json::value& doc = docs.at(std::size_t(pair.at(0).as_int64()));
    // The text is the document's, byte for byte, its keys in stored order.
    EXPECT_EQ(pair.at(1).as_string(), json::serialize(doc));
    texts_of.emplace_back(pair.at(1).as_string());
  }
  ASSERT_EQ(texts_of.size(), 2u) << r;
  EXPECT_TRUE(texts_of[0].starts_with(R"({"_id":{"$numberInt":"1"},"name":"x","2024":{"$numberInt":"5"},"2023")")) << texts_of[0];
  EXPECT_NE(texts_of[1].find(R"({"_id":{"b":{"$numberInt":"1"},"0":{"$numberInt":"2"}},)"), std::string::npos);

  // A page without such keys carries no texts.
  json::value plain = ok("find_documents", {{"query", json::object{{"filter", "{_id: 2}"}}}});
  EXPECT_FALSE(plain.as_object().contains("orderedTexts")) << plain;

  // The _id sent back in stored order finds its document.
  const json::value id = json::parse(R"({"b": {"$numberInt": "1"}, "0": {"$numberInt": "2"}})");
  EXPECT_TRUE(ok("replace_document", {{"id", id}, {"document", R"({"0": 2, v: 2})"}}).is_null());
  EXPECT_EQ(ok("delete_document", {{"id", id}}), json::value(1));
}

TEST_F(Documents, FindErrors) {
  seed(3);
  struct Case {
    json::object query;
    const char* code;
  } cases[] = {
      {{{"filter", "{n: 1,\n  m: }"}}, "parse.valueStart"},
      {{{"filter", "[1]"}}, "parse.expectedObject"},
      {{{"collation", "{locale: 5}"}}, "mongo.invalidArgument"},
      // The test server has no collations: a real server refusal.
      {{{"collation", "{locale: 'fr'}"}}, "mongo.command"},
  };
  for (auto& c : cases) {
    Answer a = on("find_documents", {{"query", c.query}});
    ASSERT_FALSE(a.ok) << json::serialize(c.query);
    EXPECT_EQ(a.code().substr(0, 6), std::string(c.code).substr(0, 6)) << a;
    if (std::string(c.code) != "parse.valueStart") EXPECT_EQ(a.code(), c.code) << a;
  }
  // A query field of the wrong shape is named in the dispatcher's text.
  Answer skip = on("find_documents", {{"query", {{"skip", -1}}}});
  ASSERT_FALSE(skip.ok);
  EXPECT_EQ(skip.value, "invalid args `query` for command `find_documents`: invalid value for field `skip`");
  Answer parse_error = on("find_documents", {{"query", {{"filter", "{n: 1,\n  m: }"}}}});
  EXPECT_EQ(parse_error.param("line"), "2") << parse_error;
  EXPECT_EQ(parse_error.param("col"), "6") << parse_error;
  EXPECT_EQ(on("find_documents", {{"query", {{"collation", "{locale: 'fr'}"}}}}).param("codeName"), "NotImplemented");

  // A mistyped query is refused by the dispatcher before the command runs.
  Answer refused = on("find_documents", {{"query", {{"skip", -1}}}});
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(refused.value.is_string()) << refused;

  // The connection is looked up first: a closed one wins over a bad filter.
  state->remove_connection(kConn);
  EXPECT_EQ(on("find_documents", {{"query", {{"filter", "{"}}}}).code(), "conn.notConnected");
}

TEST_F(Documents, CountEstimatesOnlyForAnEmptyFilter) {
  seed(7);
  struct Case {
    json::value filter;
    json::value max_time;
    bool estimated;
    std::uint64_t count;
  } cases[] = {
      {nullptr, nullptr, true, 7}, {"", 0, true, 7}, {"  ", nullptr, true, 7}, {"{}", 1500, true, 7},
      {"{n: {$lt: 3}}", 0, false, 3}, {"{n: 99}", nullptr, false, 0},
  };
  for (const auto& c : cases) {
    json::object args{{"maxTimeMs", c.max_time}};
    if (!c.filter.is_null()) args["filter"] = c.filter;
    json::value r = ok("count_documents", args);
    EXPECT_EQ(r, (json::object{{"count", c.count}, {"estimated", c.estimated}})) << json::serialize(c.filter);
  }
  EXPECT_EQ(on("count_documents", {{"filter", "5"}}).code(), "parse.expectedObject");
  state->remove_connection(kConn);
  EXPECT_EQ(on("count_documents", {{"filter", "{"}}).code(), "conn.notConnected");
  // distinct parses first, so its syntax error wins over the closed connection.
  EXPECT_EQ(on("distinct_values", {{"field", "n"}, {"filter", "{"}}).code().substr(0, 6), "parse.");
}

TEST_F(Documents, InsertReturnsIdentifiersInInputOrder) {
  json::value one = ok("insert_documents", {{"documents", "{a: 1}"}});
  ASSERT_EQ(one.as_array().size(), 1u);
  EXPECT_TRUE(one.at(0).as_object().contains("$oid"));

  json::value two = ok("insert_documents", {{"documents", "[{a: 1}, {_id: 7, a: 2}]"}});
  ASSERT_EQ(two.as_array().size(), 2u);
  EXPECT_TRUE(two.at(0).as_object().contains("$oid"));
  EXPECT_EQ(two.at(1), json::parse(R"({"$numberInt": "7"})"));
  // The identifier reported is the one stored.
  EXPECT_EQ(find({{"filter", "{_id: ObjectId('" + std::string(two.at(0).at("$oid").as_string()) + "')}"}}).size(), 1u);

  struct Case {
    const char* text;
    const char* code;
  } errors[] = {{"[]", "docs.nothingToInsert"}, {"  ", "parse.valueEnd"}, {"[1, 2]", "parse.itemsNotObjects"},
                {"5", "parse.expectedObjectOrArray"}};
  for (const auto& c : errors) EXPECT_EQ(on("insert_documents", {{"documents", c.text}}).code(), c.code) << c.text;
}

TEST_F(Documents, OrderedInsertStopsAtTheDuplicate) {
  ok("insert_documents", {{"documents", "{_id: 3}"}});
  Answer a = on("insert_documents", {{"documents", "[{_id: 1}, {_id: 2}, {_id: 3}, {_id: 4}]"}});
  EXPECT_EQ(a.code(), "mongo.duplicateKey") << a;
  EXPECT_EQ(ok("count_documents", {{"filter", "{_id: {$gt: 0}}"}}).at("count"), 3u);  // 1, 2 and the old 3
  // The failure says how many went in before it, so that the same text is not saved twice.
  EXPECT_EQ(a.param("inserted"), "2") << a;
  EXPECT_EQ(on("insert_documents", {{"documents", "[{_id: 3}, {_id: 5}]"}}).param("inserted"), "<none>");
}

TEST_F(Documents, ReplaceKeepsTheIdentifier) {
  json::value id = ok("insert_documents", {{"documents", "{a: 1, b: 2}"}}).at(0);
  // Without _id: the stored identifier stays, appended last.
  EXPECT_EQ(ok("replace_document", {{"id", id}, {"document", "{c: 3}"}}), nullptr);
  json::array docs = find({});
  ASSERT_EQ(docs.size(), 1u);
  json::object want{{"c", {{"$numberInt", "3"}}}, {"_id", id}};
  EXPECT_EQ(docs[0], want);
  // Unchanged content matches and succeeds.
  EXPECT_EQ(ok("replace_document", {{"id", id}, {"document", "{_id: ObjectId('" + std::string(id.at("$oid").as_string()) + "'), c: 3}"}}), nullptr);

  struct Case {
    json::value id;
    const char* document;
    const char* code;
  } errors[] = {
      {id, "{_id: ObjectId('507f1f77bcf86cd799439011'), c: 4}", "docs.idImmutable"},
      {id, "", "docs.emptyReplacement"},
      {id, "{}", "docs.emptyReplacement"},
      {id, "{c: 1", "parse.objectNotClosed"},
      {json::parse(R"({"$oid": "507f1f77bcf86cd799439011"})"), "{c: 4}", "docs.notFound"},
      {json::parse(R"({"$oid": "12"})"), "{c: 4}", "json"},
      {id, "{$set: {c: 4}}", "mongo.invalidArgument"},
  };
  for (const auto& c : errors) {
    Answer a = on("replace_document", {{"id", c.id}, {"document", c.document}});
    EXPECT_EQ(a.code(), c.code) << c.document << ": " << a;
  }
  EXPECT_EQ(find({})[0], want);  // nothing written by the refused calls

  // An Int32 _id typed against a stored Int64 identifier is a different identifier.
  ok("insert_documents", {{"documents", "{_id: NumberLong(5), v: 1}"}});
  EXPECT_EQ(on("replace_document", {{"id", json::parse(R"({"$numberLong": "5"})")}, {"document", "{_id: 5, v: 2}"}}).code(),
            "docs.idImmutable");
  // A null key in the arguments is an identifier too, and missing is refused by the dispatcher.
  EXPECT_EQ(on("replace_document", {{"id", nullptr}, {"document", "{v: 1}"}}).code(), "docs.notFound");
  EXPECT_TRUE(on("replace_document", {{"document", "{v: 1}"}}).value.is_string());
}

TEST_F(Documents, UpdateManyDocumentsAndRefusals) {
  seed(5);
  EXPECT_EQ(ok("update_many", {{"filter", "{n: {$lt: 2}}"}, {"update", "{$set: {n: 1}}"}}),
            json::parse(R"({"matched": 2, "modified": 1})"));
  EXPECT_EQ(ok("update_many", {{"filter", "  "}, {"update", "{$set: {x: true}}"}}),
            json::parse(R"({"matched": 5, "modified": 5})"));
  struct Case {
    const char* filter;
    const char* update;
    const char* code;
  } errors[] = {
      {"", "5", "docs.badUpdate"},
      {"", "'x'", "docs.badUpdate"},
      {"", "[1]", "parse.stageNotObject"},
      {"", "", "parse.valueEnd"},
      {"", "{n: 1}", "mongo.invalidArgument"},
      {"", "{}", "mongo.invalidArgument"},
      {"", "[]", "mongo.invalidArgument"},
      {"{a: 1", "{$set: {a: 1}}", "parse.objectNotClosed"},
      // The test server refuses update pipelines (a real server refusal; MongoDB runs them).
      {"", "[{$set: {a: 1}}]", "mongo.command"},
  };
  for (const auto& c : errors) {
    Answer a = on("update_many", {{"filter", c.filter}, {"update", c.update}});
    EXPECT_EQ(a.code(), c.code) << c.update << ": " << a;
  }
}

TEST_F(Documents, Deletes) {
  seed(4);
  json::value id = ok("insert_documents", {{"documents", "{k: 1}"}}).at(0);
  EXPECT_EQ(ok("delete_document", {{"id", id}}), 1u);
  EXPECT_EQ(ok("delete_document", {{"id", id}}), 0u);
  EXPECT_EQ(ok("delete_many", {{"filter", "{n: {$gte: 2}}"}}), 2u);
  EXPECT_EQ(ok("delete_many", {{"filter", "{}"}}), 2u);
  seed(3);
  EXPECT_EQ(ok("delete_many", {{"filter", ""}}), 3u);
  state->remove_connection(kConn);
  // The identifier is read before the connection is looked up.
  EXPECT_EQ(on("delete_document", {{"id", json::parse(R"({"$oid": "xyz"})")}}).code(), "json");
  EXPECT_EQ(on("delete_many", {{"filter", "[]"}}).code(), "parse.expectedObject");
  EXPECT_EQ(on("delete_many", {{"filter", "{}"}}).code(), "conn.notConnected");
}

// Every type the test server stores: typed in, found, replaced with what was found, found again.
// (It refuses arrays directly inside arrays, Decimal128, NaN, MinKey, MaxKey and code, drops the
// connection on a regular expression inside a replacement and stores -0.0 as 0.0; those go
// through the same conversions in the unit test DocumentRoundTrip.)
TEST_F(Documents, EveryStoredTypeRoundTripsUnchanged) {
  const char* text = R"({
    _id: 1,
    i32: -2147483648, i64: NumberLong('9007199254740993'), i64max: NumberLong('9223372036854775807'),
    dbl: 0.1, big: 1.7976931348623157e308, tiny: 5e-324,
    s: 'héllo 😀 "q" \u00e9', empty: '',
    oid: ObjectId('507f1f77bcf86cd799439011'), t: true, f: false, nul: null,
    before1970: ISODate('1969-07-20T20:17:40.123Z'), year1: new Date(-62135596800000),
    after9999: new Date(253402300800000), epoch: new Date(0),
    bin0: BinData(0, 'AAECAwQ='), bin1: BinData(1, 'AQ=='), bin2: BinData(2, 'AgAAAAEC'), bin3: BinData(3, 'AAAAAAAAAAAAAAAAAAAAAA=='),
    uuid: UUID('0123456789abcdef0123456789abcdef'), md5: BinData(5, 'ASNFZ4mrze8BI0VniavN7w=='),
    bin6: BinData(6, 'BgY='), bin80: BinData(128, 'gA=='),
    ts: Timestamp(1700000000, 7),
    nested: [{a: [{b: NumberLong(1), c: [1, 'x', {d: []}]}]}, {e: []}],
    doc: {z: 1, a: {y: 2, b: {}}}
  })";
  ok("insert_documents", {{"documents", text}});
  json::array first = find({});
  ASSERT_EQ(first.size(), 1u);
  const json::value& doc = first[0];
  EXPECT_EQ(doc.at("i64"), json::parse(R"({"$numberLong": "9007199254740993"})"));
  EXPECT_EQ(doc.at("before1970"), json::parse(R"({"$date": {"$numberLong": "-14182939877"}})"));
  EXPECT_EQ(doc.at("after9999"), json::parse(R"({"$date": {"$numberLong": "253402300800000"}})"));
  EXPECT_EQ(doc.at("uuid").at("$binary").at("subType"), "04");
  // Every field as typed, in the typed order.
  json::value typed = ejson::doc_to_json(*shell_parser::parse_document(text).value());
  ASSERT_EQ(doc.as_object().size(), typed.as_object().size());
  auto t = typed.as_object().begin();
  for (const auto& [key, v] : doc.as_object()) {
    EXPECT_EQ(key, t->key());
    EXPECT_EQ(v, t->value()) << key;
    ++t;
  }

  // The page sends back the found document as Extended JSON text.
  ok("replace_document", {{"id", doc.at("_id")}, {"document", json::serialize(doc)}});
  json::array second = find({});
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(json::serialize(second[0]), json::serialize(doc));
}

TEST_F(Documents, ConcurrentFindsOnOneConnectionAllAnswer) {
  seed(2000);
  std::vector<std::future<Answer>> finds;
  for (int i = 0; i < 8; ++i)
    finds.push_back(std::async(std::launch::async, [this, i] {
      return on("find_documents", {{"query", {{"filter", "{n: {$gte: " + std::to_string(i * 100) + "}}"},
                                              {"sort", "{n: 1}"}, {"limit", 1000}}}});
    }));
  for (int i = 0; i < 8; ++i) {
    Answer a = finds[i].get();
    ASSERT_TRUE(a.ok) << a;
    EXPECT_EQ(ns(a.value.at("docs").as_array()), range(i * 100, i * 100 + 1000));
  }
}

// Scripted: the test server has no time limits on distinct (it refuses the field) and cannot be
// made to expire a find on demand, or to hold its reply.
class DocumentsScripted : public CommandFixture {};

TEST_F(DocumentsScripted, TimeLimitAndDistinctReplies) {
  std::string values = "[";
  for (int i = 0; i < 1500; ++i) values += (i ? "," : "") + std::to_string(i);
  MongoMock mock(R"([{"command": "find", "reply": {"ok": 0, "code": 50, "codeName": "MaxTimeMSExpired",
                                                   "errmsg": "operation exceeded time limit"}},
                     {"command": "aggregate", "reply": {"ok": 0, "code": 50, "codeName": "MaxTimeMSExpired",
                                                        "errmsg": "operation exceeded time limit"}},
                     {"command": "distinct", "reply": {"ok": 1, "values": )" + values + "]}}]");
  ASSERT_TRUE(mock.started());
  connect(mock.uri());
  Answer timeout = on("find_documents", {{"query", {{"maxTimeMs", 1}}}});
  EXPECT_EQ(timeout.code(), "mongo.timeout") << timeout;
  EXPECT_EQ(on("count_documents", {{"filter", "{a: 1}"}, {"maxTimeMs", 1}}).code(), "mongo.timeout");
  json::value distinct = ok("distinct_values", {{"field", "n"}});
  ASSERT_EQ(distinct.as_array().size(), 1000u);
  EXPECT_EQ(distinct.at(0), 0);
  EXPECT_EQ(distinct.at(999), 999);
}

TEST_F(DocumentsScripted, DisconnectDuringAHeldFindFailsItCleanly) {
  auto mock = std::make_unique<MongoMock>(R"([{"command": "find", "hold": true}])");
  ASSERT_TRUE(mock->started());
  connect(mock->uri());
  pool.reset();
  auto running = std::async(std::launch::async, [this] { return on("find_documents", {{"query", json::object{}}}); });
  ASSERT_EQ(running.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  // The connection closes while the find waits, then the server goes away.
  state->remove_connection(kConn);
  EXPECT_EQ(on("find_documents", {{"query", json::object{}}}).code(), "conn.notConnected");
  mock.reset();
  ASSERT_EQ(running.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  Answer a = running.get();
  EXPECT_FALSE(a.ok);
  // The read fails on the dropped socket; the driver's one retry then finds no server.
  EXPECT_TRUE(a.code() == "mongo.network" || a.code() == "mongo.unreachable") << a;
}

TEST_F(DocumentsScripted, AHeldFindWithAJobIdCanBeCancelled) {
  auto mock = std::make_unique<MongoMock>(R"([{"command": "find", "hold": true}])");
  ASSERT_TRUE(mock->started());
  connect(mock->uri());
  auto running = std::async(std::launch::async, [this] {
    return on("find_documents", {{"query", json::object{}}, {"jobId", "find-1"}});
  });
  // cancel_job finds the job once the find has registered it.
  Answer cancelled;
  for (int i = 0; i < 300 && !(cancelled = call("cancel_job", {{"jobId", "find-1"}})).value.as_bool(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(cancelled.value, true);
  ASSERT_EQ(running.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // The held call is answered at once; its thread is freed when the server goes.
  EXPECT_EQ(running.get().code(), "job.cancelled");
  mock.reset();
}

}  // namespace

// Scripted: neither test server stores a document that gives a key twice (FerretDB refuses it,
// mongo-java-server drops the connection), which MongoDB stores from drivers and mongoimport.
// The page keeps one value a key, so an edit would save such a document without the other: the
// find names the documents whose text is not the stored document.
TEST_F(DocumentsScripted, FindNamesDocumentsAnEditWouldChange) {
  MongoMock mock(R"([{"command": "find", "reply": {"ok": 1, "cursor": {"id": 0, "ns": "x.c", "firstBatch": [
      {"_id": 1, "a": 1},
      {"_id": 2, "a": 1, "b": 2, "a": 3},
      {"_id": 3, "d": {"x": 1, "x": 2}},
      {"_id": 4, "2024": 5},
      {"_id": 5, "arr": [{"k": 1, "k": 2}]}]}}}])");
  ASSERT_TRUE(mock.started());
  connect(mock.uri());
  json::value r = ok("find_documents", {{"query", json::object{}}});
  ASSERT_EQ(r.at("docs").as_array().size(), 5u) << r;
  EXPECT_EQ(r.at("notEditable"), json::parse("[1, 2, 4]")) << r;
  // Their texts come too, so the page can show them; a document with a digit-leading key only
  // keeps its edit.
  std::vector<std::int64_t> texts;
  for (const auto& t : r.at("orderedTexts").as_array()) texts.push_back(t.at(0).as_int64());
  EXPECT_EQ(texts, (std::vector<std::int64_t>{1, 2, 3, 4}));
}

namespace {

// Scripted: the test server ignores write concerns and refuses update pipelines, which MongoDB runs.
TEST_F(DocumentsScripted, WriteConcernFailuresAndPipelineUpdates) {
  MongoMock mock(R"([
    {"command": "update", "reply": {"ok": 1, "n": 2, "nModified": 1}},
    {"command": "delete", "reply": {"ok": 1, "n": 1,
        "writeConcernError": {"code": 64, "codeName": "WriteConcernFailed", "errmsg": "waiting for replication timed out"}}}])");
  ASSERT_TRUE(mock.started());
  connect(mock.uri());
  EXPECT_EQ(ok("update_many", {{"filter", "{}"}, {"update", "[{$set: {a: 1}}, {$unset: 'b'}]"}}),
            json::parse(R"({"matched": 2, "modified": 1})"));
  Answer wc = on("delete_many", {{"filter", "{}"}});
  EXPECT_EQ(wc.code(), "mongo.writeConcern") << wc;
  EXPECT_EQ(wc.value.at("detail"), "waiting for replication timed out");
}

}  // namespace

namespace {

// The second test server runs distinct with its time limit, which the first refuses.
class DocumentsSecondServer : public test_support::CommandFixture {
 protected:
  void SetUp() override {
    const char* uri = std::getenv("ORVENDIX_TEST_MONGO2_URI");
    if (!uri) GTEST_SKIP() << "ORVENDIX_TEST_MONGO2_URI is not set";
    db = "second" + std::to_string(getpid());
    owns_db = true;
    connect(uri);
  }
};

TEST_F(DocumentsSecondServer, DistinctValuesWithAndWithoutAFilter) {
  ok("insert_documents", {{"documents", "[{n: 1, k: 'a'}, {n: 2, k: 'a'}, {n: 1, k: 'b'}, {k: 'c'}]"}});
  EXPECT_EQ(ok("distinct_values", {{"field", "n"}}), json::parse("[1, 2]"));
  EXPECT_EQ(ok("distinct_values", {{"field", "n"}, {"filter", "{k: 'a'}"}}), json::parse("[1, 2]"));
  EXPECT_EQ(ok("distinct_values", {{"field", "k"}, {"filter", "{n: 1}"}}), json::parse(R"(["a", "b"])"));
  EXPECT_EQ(ok("distinct_values", {{"field", "missing"}}), json::array());
}

// An empty update pipeline is refused before it is sent: the driver would send it as the empty
// document, a replacement that the second server applies, wiping the first matched document.
TEST_F(DocumentsSecondServer, AnEmptyUpdatePipelineWritesNothing) {
  ok("insert_documents", {{"documents", "[{_id: 1, a: 1}, {_id: 2, a: 2}]"}});
  for (const char* update : {"[]", "  [ ]  "}) {
    Answer a = on("update_many", {{"filter", "{}"}, {"update", update}});
    EXPECT_EQ(a.code(), "mongo.invalidArgument") << a;
  }
  auto found = ok("find_documents", {{"query", json::object{{"sort", "{_id: 1}"}}}});
  EXPECT_EQ(json::serialize(found.at("docs")),
            R"([{"_id":{"$numberInt":"1"},"a":{"$numberInt":"1"}},{"_id":{"$numberInt":"2"},"a":{"$numberInt":"2"}}])");
}

// A JavaScript-code identifier holding a NUL names its own document, not the one whose code ends
// at the NUL (FerretDB stores no code: the second server does).
TEST_F(DocumentsSecondServer, CodeIdentifiersAreTakenWhole) {
  const json::value whole = json::parse(R"({"$code": "a\u0000b"})"), cut = json::parse(R"({"$code": "a"})");
  EXPECT_EQ(ok("insert_documents", {{"documents", R"([{_id: {$code: "a\u0000b"}, x: 1}, {_id: {$code: "a"}, x: 2}])"}}),
            json::array({whole, cut}));
  EXPECT_EQ(ok("replace_document", {{"id", whole}, {"document", "{x: 10}"}}), nullptr);
  auto found = ok("find_documents", {{"query", json::object{{"sort", "{x: -1}"}}}});
  EXPECT_EQ(json::serialize(found.at("docs")),
            R"([{"_id":{"$code":"a\u0000b"},"x":{"$numberInt":"10"}},{"_id":{"$code":"a"},"x":{"$numberInt":"2"}}])");
  EXPECT_EQ(ok("delete_document", {{"id", whole}}), 1);
  found = ok("find_documents", {{"query", json::object{}}});
  EXPECT_EQ(json::serialize(found.at("docs")), R"([{"_id":{"$code":"a"},"x":{"$numberInt":"2"}}])");
}

}  // namespace
