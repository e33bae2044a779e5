// Server replies with NaN and infinities (scripted wire replies: no real server sends them on
// demand) still reach the page as JSON it can read: every answer and event is written as the
// bridge writes it and parsed back with a strict JSON parser, as the page's JSON.parse would.
#include "platform/desktop/bridge.h"
#include "support/collection_fixture.h"
#include "support/mongo_mock.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace orvendix;
using namespace std::chrono_literals;
namespace json = boost::json;
using test_support::CollectionFixture;
using test_support::MongoMock;

namespace {

// The spellings that Extended JSON uses inside $numberDouble; plain JSON has no literal for any of
// these values.
const char* const kNonFinite[] = {"NaN", "Infinity", "-Infinity"};

// Gives the text of an Extended JSON double, to be pasted into a scripted reply where a number
// would stand.
std::string number(const char* spelling) { return std::string(R"({"$numberDouble": ")") + spelling + R"("})"; }

// The value as the page reads it; fails the test when the text is not JSON.
json::value page_reads(const std::string& message, const char* what) {
  // With an error code the parser does not throw, so the failure is reported together with the
  // start of the message. The value is then null, and a caller that reaches into it will throw.
  boost::system::error_code ec;
  json::value v = json::parse(message, ec);
  EXPECT_FALSE(ec) << what << " is not JSON: " << message.substr(0, 400);
  return v;
}

// The batch must be the text of a JSON array. Cursor id 0 says that everything is in this first
// batch, so the driver sends no getMore, for which the mock has no rule.
std::string cursor(const std::string& batch) {
  return R"({"cursor": {"id": 0, "ns": "d.c", "firstBatch": )" + batch + R"(}, "ok": 1})";
}

TEST(ReadableReplies, ClusterOverviewWithNonFiniteFigures) {
  for (const char* n : kNonFinite) {
    SCOPED_TRACE(n);
    // Non-finite figures are put into all three replies the overview is made from, next to one
    // finite size that must come through untouched.
    MongoMock mock(R"([{"command": "listDatabases", "reply": {"databases": [{"name": "shop", "sizeOnDisk": )" + number(n) +
                   R"(, "empty": false}], "ok": 1}},
        {"command": "dbStats", "reply": {"db": "shop", "avgObjSize": )" + number(n) + R"(, "dataSize": )" + number(n) +
                   R"(, "fsUsedSize": )" + number(n) + R"(, "fsTotalSize": 100, "ok": 1}},
        {"command": "serverStatus", "reply": {"uptime": )" + number(n) + R"(, "ok": 1}}])");
    ASSERT_TRUE(mock.started());
    CollectionFixture f(mock.uri(), "d");
    auto [ok, overview] = f.run("cluster_overview");
    ASSERT_TRUE(ok) << json::serialize(overview);
    // The command's success alone proves little, because a non-finite double can sit in a
    // json::value unnoticed. The trouble would start when it is written as text, so the checks run
    // on the parsed message.
    auto read = page_reads(desktop::reply_message(1, ok, overview), "the overview");
    const auto& db = read.at("value").at("databases").at(0);
    // A figure that JSON cannot express arrives as null, which the page can tell from a real zero.
    EXPECT_TRUE(db.at("avgObjSize").is_null()) << json::serialize(db);
    EXPECT_TRUE(db.at("dataSize").is_null());
    EXPECT_TRUE(read.at("value").at("fsUsedSize").is_null());
    EXPECT_EQ(read.at("value").at("fsTotalSize"), 100.0) << "finite figures pass unchanged";
  }
}

TEST(ReadableReplies, ListIndexesWithNonFiniteSizesAndUsage) {
  for (const char* n : kNonFinite) {
    SCOPED_TRACE(n);
    // The two aggregate replies are used in turn: the first answers the query for sizes, the
    // second the one for usage. If list_indexes asked in the other order, each would get the wrong
    // document.
    MongoMock mock(R"([{"command": "listIndexes", "reply": )" + cursor(R"([{"v": 2, "key": {"_id": 1}, "name": "_id_"},
                       {"v": 2, "key": {"a": )" + number(n) + R"(}, "name": "a_1"}])") + R"(},
        {"command": "aggregate", "replies": [)" +
                   cursor(R"([{"storageStats": {"indexSizes": {"_id_": )" + number(n) + R"(, "a_1": 4096}}}])") + "," +
                   cursor(R"([{"name": "a_1", "accesses": {"ops": )" + number(n) + R"(, "since": {"$date": "2024-01-01T00:00:00Z"}}}])") +
                   "]}]");
    ASSERT_TRUE(mock.started());
    CollectionFixture f(mock.uri(), "d");
    auto [ok, list] = f.run("list_indexes");
    ASSERT_TRUE(ok) << json::serialize(list);
    auto read = page_reads(desktop::reply_message(1, ok, list), "the index list");
    const auto& indexes = read.at("value").as_array();
    ASSERT_EQ(indexes.size(), 2u);
    // Only the size of _id_ is non-finite. The other index keeps its 4096, so one bad figure does
    // not spoil its neighbours.
    EXPECT_TRUE(indexes[0].at("size").is_null());
    EXPECT_EQ(indexes[1].at("size"), 4096.0);
    // The key document is a document: its double keeps its value in Extended JSON.
    EXPECT_EQ(json::serialize(indexes[1].at("keys").at("a")), json::serialize(json::parse(number(n))));
  }
}

TEST(ReadableReplies, PerformanceTickWithNonFiniteCounters) {
  for (const char* n : kNonFinite) {
    SCOPED_TRACE(n);
    // The same reply serves every tick, so the insert counter is non-finite on both sides of the
    // difference. NaN minus NaN and infinity minus infinity are both NaN, and no usable rate can
    // come out.
    MongoMock mock(R"([{"command": "serverStatus", "reply": {"host": "db1", "uptime": 5, "opcounters": {"insert": )" + number(n) +
                   R"(, "query": 3}, "wiredTiger": {"cache": {"maximum bytes configured": )" + number(n) +
                   R"(, "bytes currently in the cache": 10}}, "ok": 1}}])");
    ASSERT_TRUE(mock.started());
    CollectionFixture f(mock.uri(), "d");
    auto [ok, started] = f.run("perf_start", {{"intervalMs", 250}});
    ASSERT_TRUE(ok) << json::serialize(started);
    // Two ticks: the second derives rates from the first.
    std::vector<json::value> ticks;
    // The list is cleared and filled again on each pass because events() returns the whole record;
    // appending would count the first tick twice and end the wait too early.
    for (auto deadline = std::chrono::steady_clock::now() + 15s; ticks.size() < 2 && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(20ms);
      ticks.clear();
      for (auto& [name, payload] : f.app->events())
        if (name == "perf-tick") ticks.push_back(payload);
    }
    // Stopped before the assertion, so the monitor also ends when too few ticks came.
    f.run("perf_stop");
    ASSERT_GE(ticks.size(), 2u);
    // Every tick has to be readable, the first included: it has no rates yet, but its other fields
    // come from the same reply.
    for (const auto& tick : ticks) {
      auto read = page_reads(desktop::event_message("perf-tick", tick), "a tick");
      EXPECT_EQ(read.at("payload").at("connId"), "c1");
    }
    auto second = page_reads(desktop::event_message("perf-tick", ticks[1]), "a tick").at("payload");
    EXPECT_TRUE(second.at("sample").at("insert").is_null()) << json::serialize(second.at("sample"));
  }
}

}  // namespace
