// The monitor's derivations on fixture documents: status samples, hot collections, current
// operations, slow-query lines and their ids, the rings and the tick's bookkeeping.
#include "commands/metrics/ops.h"
#include "commands/metrics/siphash.h"
#include "commands/metrics/slow.h"
#include "commands/metrics/status.h"
#include "commands/metrics/tick.h"
#include "commands/metrics/top.h"
#include "ejson.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace orvendix;
using namespace orvendix::commands::metrics;
namespace json = boost::json;

namespace {

// A parse failure is recorded without ending the test, and an empty document takes the place of
// the missing one, so callers can dereference the result at once.
mongo::Bson doc(const std::string& text) {
  bson_error_t error;
  auto d = mongo::bson_from_json(text, &error);
  EXPECT_TRUE(d) << error.message << " in " << text;
  return d ? std::move(d) : mongo::make_bson();
}

// ms stands for the moment the status was taken. Rates are worked out from the difference between
// two such stamps, so a test sets the elapsed time here and needs no clock.
StatusSnapshot status_at(std::int64_t ms, const std::string& text) { return read_status(*doc(text), ms); }

// ---- serverStatus and samples

TEST(DeriveSample, RatesGaugesAndLatencies) {
  auto prev = status_at(10'000, R"({"opcounters": {"insert": 100, "query": 50},
      "opLatencies": {"reads": {"latency": 1000000, "ops": 100}, "writes": {"latency": 500, "ops": 7}},
      "network": {"bytesIn": 1000}})");
  // The new values come as plain numbers, $numberLong and $numberDecimal, so the reader has to
  // accept each numeric form. The previous snapshot has no connections, cache or queue sections,
  // which is enough because gauges are taken from the current one alone.
  auto cur = status_at(12'000, R"({"opcounters": {"insert": {"$numberLong": "300"}, "query": 40},
      "connections": {"current": 12, "active": 3},
      "opLatencies": {"reads": {"latency": 3000000, "ops": 300}, "writes": {"latency": 9999, "ops": 7}},
      "network": {"bytesIn": {"$numberDecimal": "5000"}},
      "wiredTiger": {"cache": {"bytes currently in the cache": 1073741824, "tracked dirty bytes in the cache": 524288}},
      "globalLock": {"currentQueue": {"readers": 2, "writers": 1}}})");
  // Two seconds lie between the snapshots. Inserts give (300 - 100) / 2 = 100 per second and bytes
  // in (5000 - 1000) / 2 = 2000. Cache sizes come out in MiB: 1073741824 bytes are 1024 and 524288
  // are 0.5. Read latency is the added time over the added operations, 2000000 / 200 = 10000
  // microseconds, given as 10 ms.
  PerfSample s = derive_sample(cur, prev);
  EXPECT_DOUBLE_EQ(s.t, 12.0);
  EXPECT_DOUBLE_EQ(s.insert, 100);
  EXPECT_DOUBLE_EQ(s.query, 0) << "a counter that went down (restart) gives 0, never a negative rate";
  EXPECT_DOUBLE_EQ(s.net_in, 2000);
  EXPECT_DOUBLE_EQ(s.connections, 12);
  EXPECT_DOUBLE_EQ(s.active_connections, 3);
  EXPECT_DOUBLE_EQ(s.cache, 1024);
  EXPECT_DOUBLE_EQ(s.dirty, 0.5);
  EXPECT_DOUBLE_EQ(s.queued_readers, 2);
  EXPECT_DOUBLE_EQ(s.read_latency, 10);
  EXPECT_DOUBLE_EQ(s.write_latency, 0) << "no new operations: no latency, whatever the counter did";
}

TEST(DeriveSample, ARestartNeverGivesANegativeLatency) {
  // before: a long-running server; after its restart more operations than before, less time
  auto prev = status_at(10'000, R"({"uptime": 900, "opLatencies": {"reads": {"latency": 5000000, "ops": 100},
      "commands": {"latency": 80000, "ops": 40}}})");
  auto cur = status_at(11'000, R"({"uptime": 2, "opLatencies": {"reads": {"latency": 3000, "ops": 150},
      "commands": {"latency": 1000, "ops": 60}}})");
  // The operation counts rose, so a check on them alone would let this through: reads would give
  // (3000 - 5000000) / 50 microseconds, about -99.9 ms, and commands (1000 - 80000) / 20, about
  // -3.95 ms. Both must come out as 0.
  PerfSample s = derive_sample(cur, prev);
  EXPECT_EQ(s.read_latency, 0);
  EXPECT_EQ(s.command_latency, 0);
}

TEST(DeriveSample, NoElapsedTimeGivesZeroRatesButKeepsGauges) {
  auto prev = status_at(5'000, R"({"opcounters": {"insert": 1}})");
  auto cur = status_at(5'000, R"({"opcounters": {"insert": 99}, "connections": {"current": 4},
      "opLatencies": {"commands": {"latency": 4000, "ops": 2}}})");
  // Equal stamps would make each rate a division by zero. Latency divides by operations and not by
  // time, so it survives: with no earlier opLatencies the old counters count as 0, and 4000
  // microseconds over 2 operations are 2 ms.
  auto s = derive_sample(cur, prev);
  EXPECT_EQ(s.insert, 0);
  EXPECT_EQ(s.connections, 4);
  EXPECT_DOUBLE_EQ(s.command_latency, 2) << "latencies are still derived";
}

TEST(ReadStatus, HeaderFieldsAndLenientTypes) {
  auto s = status_at(1, R"({"host": "db1:27017", "version": 7, "process": "mongod", "uptime": 12.5,
      "repl": {"setName": "rs0", "isWritablePrimary": true},
      "wiredTiger": {"cache": {"maximum bytes configured": {"$numberLong": "2147483648"}}},
      "opcounters": {"insert": "12"}})");
  auto j = to_json(s);
  // The comparison is on serialized text, so it pins the member names, their order and the number
  // type too: Boost.JSON writes doubles with an exponent, hence 1.25E1. The numeric version is not
  // text and becomes an empty string.
  EXPECT_EQ(json::serialize(j),
            R"({"timestampMs":1,"host":"db1:27017","version":"","process":"mongod","uptimeSecs":1.25E1,)"
            R"("setName":"rs0","isPrimary":true,"cacheMaxBytes":2.147483648E9})");
  EXPECT_EQ(s.counters.insert, 0) << "a counter stored as text counts as 0";

  auto bare = to_json(status_at(2, R"({"repl": {"isWritablePrimary": 1}})"));
  EXPECT_TRUE(bare.at("setName").is_null());
  EXPECT_TRUE(bare.at("isPrimary").is_null()) << "only a boolean counts";
  EXPECT_TRUE(bare.at("cacheMaxBytes").is_null());
}

// ---- top

TEST(DeriveHot, LoadsRatesAndFilters) {
  // The first document holds the counters that the second is measured against. The admin, local
  // and config entries get large increases in the second, so they would lead the list if the
  // filter let them through.
  auto prev = read_top(*doc(R"({"totals": {"note": "all times in microseconds",
      "shop.orders": {"total": {"time": 1000}, "readLock": {"count": 10}, "writeLock": {"count": 5}},
      "shop.items": {"total": {"time": 500}, "readLock": {"count": 1}},
      "shop.idle": {"total": {"time": 70}, "readLock": {"count": 1}},
      "localdb.x": {"total": {"time": 0}},
      "local.oplog.rs": {"total": {"time": 0}},
      "config.system.sessions": {"total": {"time": 0}},
      "admin.system.users": {"total": {"time": 0}}}})"));
  auto cur = read_top(*doc(R"({"totals": {
      "shop.orders": {"total": {"time": 1300}, "readLock": {"count": 30}, "writeLock": {"count": 3}},
      "shop.items": {"total": {"time": 620}, "readLock": {"count": 1}},
      "shop.idle": {"total": {"time": 70}, "readLock": {"count": 50}},
      "shop.new": {"total": {"time": 99999}},
      "localdb.x": {"total": {"time": 80}},
      "local.oplog.rs": {"total": {"time": 9000}},
      "config.system.sessions": {"total": {"time": 9000}},
      "admin.system.users": {"total": {"time": 9000}}}})"));
  // serverStatus-like text entries sit beside the namespaces in totals; one whose value is not an
  // object must not become a namespace.
  EXPECT_EQ(prev.count("note"), 0u);

  // Load is a collection's share of the lock time added by the collections that are listed: 300 +
  // 120 + 80 = 500 microseconds, so 0.6, 0.24 and 0.16. The 9000s of the system databases are not
  // part of that sum. Reads of shop.orders are (30 - 10) / 2 s = 10, while its writes would be (3
  // - 5) / 2 = -1.
  auto hot = derive_hot(cur, prev, 2.0);
  ASSERT_EQ(hot.size(), 3u);
  EXPECT_EQ(hot[0].ns, "shop.orders");
  EXPECT_DOUBLE_EQ(hot[0].load, 0.6);
  EXPECT_DOUBLE_EQ(hot[0].reads, 10);
  EXPECT_DOUBLE_EQ(hot[0].writes, 0) << "a negative write rate is 0";
  EXPECT_EQ(hot[1].ns, "shop.items");
  EXPECT_EQ(hot[2].ns, "localdb.x") << "only the exact admin/local/config databases are left out";
  EXPECT_DOUBLE_EQ(hot[1].load, 0.24);
  EXPECT_DOUBLE_EQ(hot[2].load, 0.16);
  // shop.idle: reads grew but no lock time; shop.new: not in the previous counters.

  auto still = derive_hot(cur, prev, 0.0);
  ASSERT_EQ(still.size(), 3u);
  // With no elapsed time the rate is 0 instead of a division by zero.
  EXPECT_EQ(still[0].reads, 0);
  EXPECT_DOUBLE_EQ(still[0].load, 0.6) << "load does not depend on the elapsed time";
}

TEST(DeriveHot, KeepsTheTenBusiest) {
  std::string prev = R"({"totals": {)", cur = prev;
  // Collection i gains 10 + i microseconds, so c11 is the busiest with 21. The list is written in
  // rising order, which means that the cut to ten must come after sorting: c0 and c1 drop out and
  // c2 is the last one kept.
  for (int i = 0; i < 12; ++i) {
    const std::string ns = "\"db.c" + std::to_string(i) + "\"";
    prev += (i ? "," : "") + ns + R"(: {"total": {"time": 0}})";
    cur += (i ? "," : "") + ns + R"(: {"total": {"time": )" + std::to_string(10 + i) + "}}";
  }
  auto hot = derive_hot(read_top(*doc(cur + "}}")), read_top(*doc(prev + "}}")), 1);
  ASSERT_EQ(hot.size(), 10u);
  EXPECT_EQ(hot.front().ns, "db.c11");
  EXPECT_EQ(hot.back().ns, "db.c2");
  EXPECT_TRUE(read_top(*doc(R"({"totals": 5})")).empty());
  EXPECT_TRUE(read_top(*doc(R"({"totals": {"note": "x"}})")).empty());
}

// ---- currentOp

TEST(ReadOps, FiltersSortsAndCaps) {
  // Each entry tests one rule. Non-objects are skipped, and a text desc must begin with "conn", so
  // "con" fails while a missing or numeric desc passes. A monitoring command's name rules an
  // operation out at any position among the command's own keys, as in 6, but not deeper down, as
  // in 7.
  std::string inprog = R"([1, "x",
      {"opid": 1, "desc": "conn12", "microsecs_running": 50, "op": "query", "ns": "a.b"},
      {"opid": 2, "desc": "WTCheckpointThread", "microsecs_running": 900},
      {"opid": 3, "desc": "con", "microsecs_running": 900},
      {"opid": 4, "microsecs_running": {"$numberLong": "50"}, "waitingForLock": true},
      {"opid": 5, "command": {"serverStatus": 1, "repl": 1, "locks": 0}, "microsecs_running": 999},
      {"opid": 6, "command": {"find": "c", "top": 1}, "microsecs_running": 999},
      {"opid": 7, "command": {"find": "c", "filter": {"hello": 1}}, "microsecs_running": 70},
      {"opid": 8, "desc": 5},
      {"opid": "shard1:99", "microsecs_running": 10.5, "secs_running": 0}])";
  auto ops = read_ops(*doc(R"({"inprog": )" + inprog + "}"));
  std::vector<std::string> ids;
  for (const auto& o : ops) ids.push_back(json::serialize(o.opid));
  // Ids are compared as JSON text because an opid can be a number or a string, as on a sharded
  // cluster. The order is 70, then 50 and 50 in input order, 10.5, and 0 for the entry without a
  // time.
  EXPECT_EQ(ids, (std::vector<std::string>{"7", "1", "4", R"("shard1:99")", "8"}))
      << "longest first, stable on ties, missing time as 0";
  EXPECT_TRUE(ops[2].waiting_for_lock);
  auto j = to_json(ops);
  EXPECT_EQ(j.at(1).at("ns"), "a.b");
  EXPECT_EQ(j.at(1).at("raw").at("desc"), "conn12");

  std::string many = R"({"inprog": [)";
  // Thirty operations arrive with the shortest first. Sorting before the cap of 25 keeps 29 down
  // to 5; capping first would keep 0 to 24 and lose the longest.
  for (int i = 0; i < 30; ++i) many += (i ? "," : "") + std::string(R"({"opid": )") + std::to_string(i) +
                                       R"(, "microsecs_running": )" + std::to_string(i) + "}";
  auto capped = read_ops(*doc(many + "]}"));
  ASSERT_EQ(capped.size(), 25u);
  EXPECT_EQ(capped.front().opid, 29);
  EXPECT_EQ(capped.back().opid, 5);

  // An inprog that is no array, or is missing, gives an empty list and not an error.
  EXPECT_TRUE(read_ops(*doc(R"({"inprog": {}})")).empty());
  EXPECT_TRUE(read_ops(*doc(R"({})")).empty());
}

TEST(KillOp, OperationIdForms) {
  // std::get throws if the result is not a command, so a refused id fails the test here. The
  // extended JSON output also shows the integer widths: killOp goes out as a 32-bit and a numeric
  // op as a 64-bit integer.
  auto as_json = [](const KillOpCommand& c) {
    return json::serialize(ejson::doc_to_json(*std::get<mongo::Bson>(c)));
  };
  EXPECT_EQ(as_json(kill_op_command(json::value(12345))), R"({"killOp":{"$numberInt":"1"},"op":{"$numberLong":"12345"}})");
  // A double is accepted when it holds a whole number, so 1e3 becomes 1000. The values refused
  // below have a fraction or lie outside the signed 64-bit range.
  EXPECT_EQ(as_json(kill_op_command(json::value(1e3))), R"({"killOp":{"$numberInt":"1"},"op":{"$numberLong":"1000"}})");
  EXPECT_EQ(as_json(kill_op_command(json::value("shard0:77"))), R"({"killOp":{"$numberInt":"1"},"op":"shard0:77"})");
  EXPECT_EQ(as_json(kill_op_command(json::parse(R"({"$numberLong": "42"})"))),
            R"({"killOp":{"$numberInt":"1"},"op":{"$numberLong":"42"}})");
  // Never another operation's id (0) for a value that is no operation id.
  for (const char* bad : {"1.5", "18446744073709551615", "1e300", "-1e19"})
    EXPECT_TRUE(std::holds_alternative<std::string>(kill_op_command(json::parse(bad)))) << bad;
  // An extended JSON wrapper that cannot be read takes another path than a bad plain number: the
  // result holds an AppError instead of a string.
  auto broken = kill_op_command(json::parse(R"({"$numberLong": "oops"})"));
  ASSERT_TRUE(std::holds_alternative<AppError>(broken));
  EXPECT_EQ(std::get<AppError>(broken).code(), "other");
}

// ---- slow-query lines

std::string worked_example() {
  // The command carries lsid, $clusterTime and $db so that the tests can see them stripped. The
  // text must go on ending in the duration and two braces, because the id test below changes the
  // third character from the end.
  return R"({"t":{"$date":"2024-05-02T10:15:30.123+00:00"},"s":"I","c":"COMMAND","id":51803,"ctx":"conn7",)"
         R"("msg":"Slow query","attr":{"type":"command","ns":"shop.orders","appName":"reporting",)"
         R"("command":{"find":"orders","filter":{"status":"open"},"sort":{"createdAt":-1},)"
         R"("lsid":{"id":{"$uuid":"0a0b"}},"$clusterTime":{"clusterTime":{"$timestamp":{"t":1,"i":1}}},"$db":"shop"},)"
         R"("planSummary":"COLLSCAN","keysExamined":0,"docsExamined":5000,"hasSortStage":true,"nreturned":20,)"
         R"("queryHash":"8A1B2C3D","remote":"10.0.0.5:51234","durationMillis":140}})";
}

TEST(ParseSlowLine, WorkedExample) {
  auto op = parse_slow_line(worked_example());
  ASSERT_TRUE(op);
  // The op is "find", taken from the command, and not the general type "command". With no
  // queryShapeHash in the line, queryHash fills that member. Missing values stay in the output as
  // null or false, so the page gets the same members for this line as for others.
  EXPECT_EQ(json::serialize(to_json(*op)),
            R"({"t":"2024-05-02T10:15:30.123+00:00","ns":"shop.orders","op":"find","durationMs":1.4E2,)"
            R"("planSummary":"COLLSCAN","docsExamined":5E3,"keysExamined":0E0,"nreturned":2E1,)"
            R"("appName":"reporting","client":"10.0.0.5:51234",)"
            R"("command":{"find":"orders","filter":{"status":"open"},"sort":{"createdAt":-1}},)"
            R"("hasSortStage":true,"queryShapeHash":"8A1B2C3D","originatingCommand":null,"sampled":false})");
}

// A sort on {b: 1, "2": -1}: the page's objects would list "2" first, so the commands come again
// as text, in the logged order (a getMore's originating command likewise).
TEST(ParseSlowLine, CommandsWithDigitKeysComeAgainAsText) {
  auto op = parse_slow_line(
      R"({"t":{"$date":"x"},"msg":"Slow query","attr":{"ns":"s.o","command":{"getMore":1,"collection":"o"},)"
      R"("originatingCommand":{"find":"o","sort":{"b":1,"2":-1}}}})");
  ASSERT_TRUE(op);
  auto j = to_json(*op);
  // Only the command that needs it is repeated as text: the getMore has no digit key, its
  // originating find has one. The replacement below puts the digit key two levels down inside the
  // filter, so nested objects have to be searched as well.
  EXPECT_FALSE(j.as_object().contains("commandText"));
  EXPECT_EQ(j.at("originatingCommandText").as_string(), R"({"find":"o","sort":{"b":1,"2":-1}})");
  op->command = json::parse(R"({"find":"o","filter":{"a":{"0":1}}})");
  EXPECT_EQ(to_json(*op).at("commandText").as_string(), R"({"find":"o","filter":{"a":{"0":1}}})");
}

// attr is pasted in as raw JSON, so callers can pass a value that is not an object. msg goes
// between quotes without escaping and must not contain quotes or backslashes.
std::string line(const std::string& attr, const std::string& msg = "Slow query") {
  return R"({"t":{"$date":"x"},"msg":")" + msg + R"(","attr":)" + attr + "}";
}

TEST(ParseSlowLine, Rejects) {
  // The message has to equal "Slow query" exactly, case included, and the phrase elsewhere in the
  // line does not count, as the first entry shows. A line without attr is refused, and so are
  // internal connections and monitoring commands, even where the monitoring key is not the first.
  const std::string rejected[] = {
      R"({"msg":"Other","attr":{"note":"Slow query"}})",
      line("{}", "slow query"),
      line("{}", "Slow queryX"),
      R"({"msg":"Slow query"})",
      "Slow query, not JSON",
      line(R"({"isFromUserConnection":false})"),
      line(R"({"command":{"hello":1}})"),
      line(R"({"command":{"isMaster":1}})"),
      line(R"({"command":{"ismaster":1}})"),
      line(R"({"command":{"find":"c","top":1}})"),
      line(R"({"command":{"serverStatus":1}})"),
  };
  for (const auto& l : rejected) EXPECT_FALSE(parse_slow_line(l)) << l;
  // These sit just beyond the rules above: only the boolean false marks an internal connection,
  // command names are matched by case, and attr has to be present but need not be an object.
  for (const char* attr : {R"({"isFromUserConnection":true})", R"({"isFromUserConnection":"false"})",
                           R"({"command":{"Hello":1}})", R"(5)"})
    EXPECT_TRUE(parse_slow_line(line(attr))) << attr;
}

TEST(ParseSlowLine, CommandStripOpAndNumbers) {
  auto op = parse_slow_line(line(R"({"type":"command","command":{"$db":"a","lsid":1,"signature":1,"txnNumber":1,)"
                                 R"("autocommit":false,"$clusterTime":1,"$readPreference":1,"insert":"c",)"
                                 R"("documents":[{"lsid":1}],"nested":{"$db":"kept"}},"durationMillis":12.5,)"
                                 R"("docsExamined":"9","queryShapeHash":7,"queryHash":"H"})"));
  ASSERT_TRUE(op);
  // Session and routing fields are removed at the top level only; the same names inside documents
  // or nested are the user's data and stay. $db came first in the logged command, so the op can be
  // read as "insert" only if the stripped keys are passed over.
  EXPECT_EQ(json::serialize(op->command), R"({"insert":"c","documents":[{"lsid":1}],"nested":{"$db":"kept"}})");
  EXPECT_EQ(op->op, "insert");
  EXPECT_EQ(op->duration_ms, 12.5);
  // Text is not read as a number, so "9" gives no value rather than 9.
  EXPECT_FALSE(op->docs_examined);
  EXPECT_FALSE(op->query_shape_hash) << "a present queryShapeHash that is not text gives null";

  struct Case {
    const char* attr;
    const char* command;
    const char* op;
  } cases[] = {
      {R"({"type":"update"})", "null", "update"},
      {R"({})", "null", ""},
      {R"({"type":"remove","command":"text"})", R"("text")", "remove"},
      {R"({"type":"getMore","command":{}})", "{}", "getMore"},
      {R"({"type":"command","command":{"$db":"x","lsid":2}})", "{}", "command"},
  };
  // None of these commands has a key left to name the operation, so the op falls back to type, and
  // to empty text without one. In the last case the command becomes empty only through the
  // stripping.
  for (const auto& c : cases) {
    auto o = parse_slow_line(line(c.attr));
    ASSERT_TRUE(o) << c.attr;
    EXPECT_EQ(json::serialize(o->command), c.command) << c.attr;
    EXPECT_EQ(o->op, c.op) << c.attr;
  }

  // Each round adds an object and an array, so the filter is 200 levels deep, far beyond the 32
  // that Boost.JSON's parser accepts by default. With that limit the line would be dropped as
  // invalid JSON.
  std::string deep = "1";
  for (int i = 0; i < 100; ++i) deep = R"({"$and":[)" + deep + "]}";
  auto nested = parse_slow_line(line(R"({"command":{"find":"c","filter":)" + deep + "}}"));
  ASSERT_TRUE(nested) << "a deeply nested filter is still a slow query";
  EXPECT_EQ(nested->op, "find");

  auto neg = parse_slow_line(line(R"({"durationMillis":-3,"docsExamined":0,"originatingCommand":)"
                                  R"({"hello":1,"find":"c","$db":"d"},"queryShapeHash":"S","queryHash":"H"})"));
  ASSERT_TRUE(neg);
  EXPECT_EQ(neg->duration_ms, -3);
  // A logged 0 stays a value and must not turn into the null that stands for a missing field. The
  // negative duration is likewise kept as logged, and queryShapeHash wins over queryHash when both
  // are text.
  EXPECT_EQ(neg->docs_examined, 0.0);
  EXPECT_EQ(neg->query_shape_hash, "S");
  EXPECT_EQ(json::serialize(*neg->originating_command), R"({"hello":1,"find":"c"})")
      << "the monitoring test does not apply to the originating command";
}

// Published SipHash test vectors: key 00..0f, messages 00, 00 01, ... (64-bit outputs as
// little-endian bytes).
TEST(SipHash, PublishedVectors) {
  // SipHash reads its key as two little-endian words, so key byte 00 is the lowest byte of k0 and
  // 08 the lowest of k1.
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  struct Case {
    int c, d;
    std::size_t len;
    unsigned char out[8];
  } cases[] = {
      {1, 3, 0, {0xdc, 0xc4, 0x0f, 0x05, 0x58, 0x01, 0xac, 0xab}},
      {1, 3, 1, {0x93, 0xca, 0x57, 0x7d, 0xf3, 0x9b, 0xf4, 0xc9}},
      {1, 3, 7, {0x40, 0x11, 0xb1, 0x9b, 0x98, 0x7d, 0x92, 0xd3}},
      {1, 3, 8, {0x8e, 0x9a, 0x29, 0x8d, 0x11, 0x95, 0x90, 0x36}},
      {1, 3, 15, {0x56, 0x99, 0x51, 0x2a, 0x6d, 0xd8, 0x20, 0xd3}},
      {1, 3, 63, {0xa8, 0xb3, 0xbb, 0xb7, 0x62, 0x90, 0x19, 0x9d}},
      {2, 4, 0, {0x31, 0x0e, 0x0e, 0xdd, 0x47, 0xdb, 0x6f, 0x72}},
      {2, 4, 15, {0xe5, 0x45, 0xbe, 0x49, 0x61, 0xca, 0x29, 0xa1}},
      {2, 4, 63, {0x72, 0x45, 0x06, 0xeb, 0x4c, 0x32, 0x8a, 0x95}},
  };
  // SipHash takes its input in words of 8 bytes. The lengths cover the empty message, one byte
  // short of a word (7, 15, 63) and exactly one word (8), where the handling of the tail differs.
  for (const auto& c : cases) {
    std::string msg;
    for (std::size_t i = 0; i < c.len; ++i) msg.push_back(char(i));
    std::uint64_t want = 0;
    // Starts at the last byte so that out[0] ends up lowest, which is the little-endian value.
    for (int i = 7; i >= 0; --i) want = (want << 8) | c.out[i];
    EXPECT_EQ(siphash(c.c, c.d, k0, k1, msg), want) << "SipHash-" << c.c << "-" << c.d << " length " << c.len;
  }
}

TEST(SlowLineId, StableAndDistinct) {
  const std::string a = worked_example();
  std::string b = a;
  // Turns the duration from 140 into 141: the length stays the same and one character differs.
  b[b.size() - 3] = '1';
  // The copy has its own buffer, so the id must come from the characters and not from where they
  // are stored.
  EXPECT_EQ(slow_line_id(a), slow_line_id(std::string(a)));
  EXPECT_NE(slow_line_id(a), slow_line_id(b));
  // The id is the zero-keyed SipHash-1-3 of the text followed by one 0xFF byte.
  EXPECT_EQ(slow_line_id(a), siphash13(0, 0, a + '\xff'));
  EXPECT_NE(slow_line_id(a), siphash13(0, 0, a));
}

// ---- rings and the tick

TEST(Ring, HoldsExactlyItsBound) {
  for (std::size_t bound : {kHistoryBound, kRecentBound, kSampleRingBound, kSeenBound}) {
    Ring<std::size_t> ring(bound);
    // Pushes one item more than fits, 0 up to bound, so that exactly the 0 has to leave and 1 to
    // bound remain.
    for (std::size_t i = 0; i <= bound; ++i) ring.push(i);
    auto items = ring.to_vector();
    ASSERT_EQ(items.size(), bound);
    EXPECT_EQ(items.front(), 1u) << "the oldest left first";
    EXPECT_EQ(items.back(), bound);
  }
  EXPECT_EQ(kHistoryBound, 300u);
  EXPECT_EQ(kRecentBound, 200u);
  EXPECT_EQ(kSampleRingBound, 5000u);
  EXPECT_EQ(kSeenBound, 4096u);
}

TEST(ScrapeSchedule, PeriodsAndTicks) {
  using std::chrono::milliseconds;
  struct Case {
    int ms;
    std::uint64_t period;
  } cases[] = {{250, 12}, {500, 6}, {1000, 3}, {1500, 2}, {2000, 1}, {3000, 1}, {5000, 1}, {60000, 1}, {251, 11}};
  // The expected periods are 3000 ms divided by the interval, rounded down and at least 1: 251
  // gives 11, 2000 gives 1, and 60000 would give 0 without the lower limit.
  for (auto c : cases) EXPECT_EQ(scrape_period(milliseconds(c.ms)), c.period) << c.ms;

  TickState state;
  std::vector<int> scraped;
  // The very first tick reads the log, then every twelfth after it. The call after the loop is
  // tick 13, which is not due, so only the capture flag can make it true.
  for (int i = 0; i < 13; ++i)
    if (state.start_tick(milliseconds(250), false)) scraped.push_back(i);
  EXPECT_EQ(scraped, (std::vector<int>{0, 12}));
  EXPECT_TRUE(state.start_tick(milliseconds(250), true)) << "a capture reads the log on every tick";
}

// An absent slow means that this tick did not read the log, which differs from a read that failed
// or found nothing. Top and the current operations fail by default, so a test supplies only the
// parts it looks at.
TickFetches fetches(Result<StatusSnapshot> status, std::optional<Result<std::vector<SlowLine>>> slow = std::nullopt,
                    Result<TopTotals> top = AppError("mongo.command")) {
  return TickFetches{std::move(status), std::move(top), AppError("mongo.command"), std::move(slow)};
}

std::vector<SlowLine> slow_lines(std::initializer_list<std::pair<std::string, double>> lines) {
  std::vector<SlowLine> out;
  for (const auto& [ns, ms] : lines) {
    // The id is hashed from the same text that is parsed, so an equal namespace and duration give
    // an equal id in a later call. The tests use this to present a line twice.
    auto text = line(R"({"ns":")" + ns + R"(","durationMillis":)" + std::to_string(ms) + "}");
    out.emplace_back(slow_line_id(text), *parse_slow_line(text));
  }
  return out;
}

TEST(Tick, SlowLinesTakenOnceAndSampledBelowTheBaseline) {
  PerfMonitor monitor(PerfConfig{});
  monitor.set_baseline_ms(100);
  TickState state;
  const auto now = std::chrono::steady_clock::now();
  // The status fails in each tick here, which shows that slow lines are handled without it. The
  // baseline itself counts as slow: b at exactly 100 ms is listed.
  auto first = state.finish_tick("c1", monitor, fetches(AppError("mongo.network"), slow_lines({{"a", 40}, {"b", 100}, {"c", 250}})), now);
  auto second = state.finish_tick("c1", monitor, fetches(AppError("mongo.network"), slow_lines({{"b", 100}, {"c", 250}, {"d", 300}})), now);
  auto names = [](const json::value& tick) {
    std::vector<std::string> out;
    for (const auto& op : tick.at("slow").as_array()) out.emplace_back(op.at("ns").as_string());
    return out;
  };
  EXPECT_EQ(names(first), (std::vector<std::string>{"b", "c"})) << "40 ms is below the 100 ms baseline: sampled";
  EXPECT_EQ(names(second), (std::vector<std::string>{"d"})) << "lines of an earlier scrape are not taken again";
  // The sample ring takes each new line once, a to d, whether or not it is below the baseline;
  // recent_slow leaves out a. The repeated b and c add to neither.
  EXPECT_EQ(monitor.samples().size(), 4u);
  EXPECT_TRUE(monitor.samples().front().sampled);
  EXPECT_EQ(monitor.recent_slow().size(), 3u);
  EXPECT_EQ(state.seen_count(), 4u);

  // A failed log read still gives an empty slow array, so the page can go through it without a
  // null check. The status error goes into error.
  auto failed = state.finish_tick("c1", monitor, fetches(AppError("mongo.network"), AppError("mongo.command")), now);
  EXPECT_TRUE(failed.at("slow").as_array().empty());
  EXPECT_EQ(failed.at("error").at("code"), "mongo.network");
  EXPECT_TRUE(failed.at("header").is_null());
}

TEST(Tick, SeenRingForgetsTheOldestLine) {
  PerfMonitor monitor(PerfConfig{});
  TickState state;
  std::vector<SlowLine> batch;
  // Builds 4097 lines with the ids 0 to 4096, one more than the seen ring holds, so storing the
  // last one pushes out id 0.
  for (std::size_t i = 0; i <= kSeenBound; ++i) {
    SlowOp op;
    op.ns = std::to_string(i);
    batch.emplace_back(i, op);
  }
  auto first_line = batch.front();
  state.finish_tick("c", monitor, fetches(AppError("x"), batch), {});
  EXPECT_EQ(state.seen_count(), kSeenBound);
  auto again = state.finish_tick("c", monitor, fetches(AppError("x"), std::vector<SlowLine>{first_line}), {});
  EXPECT_EQ(again.at("slow").as_array().size(), 1u) << "the 4097th line pushed the first out of the seen ring";

  std::vector<SlowLine> more;
  // Ids from 100000 on cannot match those already seen, so all 5000 count as new. With the 4098
  // samples before them they overfill the sample ring, and recent_slow is cut to its own smaller
  // bound.
  for (std::size_t i = 0; i < kSampleRingBound; ++i) more.emplace_back(100000 + i, SlowOp{});
  state.finish_tick("c", monitor, fetches(AppError("x"), more), {});
  EXPECT_EQ(monitor.samples().size(), kSampleRingBound);
  EXPECT_EQ(monitor.recent_slow().size(), kRecentBound);
}

TEST(Tick, SamplesSpanAFailedStatusAndHistoryIsBounded) {
  PerfMonitor monitor(PerfConfig{});
  TickState state;
  const auto t0 = std::chrono::steady_clock::now();
  // The first success has nothing to be compared with, so it yields a header but no sample. All
  // ticks pass the same t0, so the rate has to come from the snapshots' own stamps: 400 inserts
  // over 5000 - 1000 ms are 100 per second.
  auto first = state.finish_tick("c", monitor, fetches(status_at(1000, R"({"opcounters": {"insert": 0}})")), t0);
  EXPECT_FALSE(first.at("header").is_null());
  EXPECT_TRUE(first.at("sample").is_null());
  EXPECT_TRUE(first.at("hot").is_null());
  state.finish_tick("c", monitor, fetches(AppError("mongo.network")), t0);
  auto third = state.finish_tick("c", monitor, fetches(status_at(5000, R"({"opcounters": {"insert": 400}})")), t0);
  EXPECT_DOUBLE_EQ(third.at("sample").at("insert").as_double(), 100) << "the sample spans the gap since the last success";
  EXPECT_EQ(monitor.snapshot().history.size(), 1u);

  // With the one already there this makes 302 samples, two more than the history holds.
  for (int i = 0; i < 301; ++i)
    state.finish_tick("c", monitor, fetches(status_at(6000 + i * 1000, "{}")), t0);
  EXPECT_EQ(monitor.snapshot().history.size(), kHistoryBound);
}

TEST(Tick, HotFromTheTotalsBeforeAFailedTop) {
  PerfMonitor monitor(PerfConfig{});
  TickState state;
  const auto t0 = std::chrono::steady_clock::now();
  auto top = [](int time, int reads) {
    return read_top(*doc(R"({"totals": {"s.c": {"total": {"time": )" + std::to_string(time) +
                         R"(}, "readLock": {"count": )" + std::to_string(reads) + "}}}}"));
  };
  // This tick only stores the totals. Unlike the status, they carry no stamp of their own, so the
  // time passed to finish_tick is what the rates are measured with.
  state.finish_tick("c", monitor, fetches(AppError("x"), std::nullopt, top(0, 0)), t0);
  auto gap = state.finish_tick("c", monitor, fetches(AppError("x"), std::nullopt, AppError("mongo.command")), t0 + std::chrono::seconds(1));
  EXPECT_TRUE(gap.at("hot").is_null());
  // The failed top at 1 s must replace neither the kept totals nor their time. Counting from it
  // would give 40 / 3, about 13.3, instead of 10.
  auto next = state.finish_tick("c", monitor, fetches(AppError("x"), std::nullopt, top(10, 40)), t0 + std::chrono::seconds(4));
  ASSERT_EQ(next.at("hot").as_array().size(), 1u);
  EXPECT_DOUBLE_EQ(next.at("hot").at(0).at("reads").as_double(), 10) << "40 reads over the 4 s since the kept totals";
}

TEST(Tick, RefusedMonitoringCommandsAreSentAsErrors) {
  // mongo-java-server refuses currentOp, top and getLog; a user without clusterMonitor too
  PerfMonitor monitor(PerfConfig{});
  TickState state;
  const AppError refused = AppError("mongo.command").with("codeName", "CommandNotFound");
  // Each refused command is reported under a member of its own, with the details added by with()
  // under params, so one failure does not hide another.
  auto failed = state.finish_tick("c", monitor, TickFetches{AppError("x"), refused, refused, refused}, {});
  EXPECT_EQ(failed.at("opsError").at("code"), "mongo.command");
  EXPECT_EQ(failed.at("hotError").at("params").at("codeName"), "CommandNotFound");
  EXPECT_EQ(failed.at("slowError").at("code"), "mongo.command");
  auto unscraped = state.finish_tick("c", monitor, TickFetches{AppError("x"), TopTotals{}, std::vector<CurrentOp>{}, std::nullopt}, {});
  EXPECT_TRUE(unscraped.at("opsError").is_null());
  EXPECT_TRUE(unscraped.at("hotError").is_null());
  EXPECT_EQ(unscraped.at("slowError").at("code"), "mongo.command") << "a tick that does not read the log keeps the last read's outcome";
  // An empty list is a successful read that found nothing, and that clears the earlier error.
  auto scraped = state.finish_tick("c", monitor, TickFetches{AppError("x"), TopTotals{}, std::vector<CurrentOp>{}, std::vector<SlowLine>{}}, {});
  EXPECT_TRUE(scraped.at("slowError").is_null());
}

TEST(PerfMonitorRecord, CaptureAccessors) {
  using commands::patterns::Capture;
  PerfMonitor monitor(PerfConfig{});
  // Cancelling with no capture installed must do nothing, and there is nothing to restore.
  monitor.capture->cancel();
  EXPECT_FALSE(monitor.capture_restore());
  // 99 is the end time that capture_until_ms() gives back; 100 and 1.0 are the pair that
  // capture_restore() returns.
  Capture first{runtime::CancellationToken{}, 99, 100, 1.0};
  // Kept apart so that the first capture's token can still be asked after set() has replaced that
  // capture.
  auto token = first.token;
  monitor.capture->set(first);
  EXPECT_EQ(monitor.capture_until_ms(), 99u);
  EXPECT_EQ(monitor.capture_restore(), (std::pair<double, double>{100, 1.0}));
  monitor.capture->set(Capture{runtime::CancellationToken{}, 5, 0, 0.1});
  EXPECT_FALSE(token.is_cancelled()) << "a replaced capture is released, not cancelled";
  monitor.capture->cancel();
  EXPECT_EQ(monitor.capture_until_ms(), 5u) << "stays installed until its timer clears it";
  // Only this removes the capture; cancel() above left its end time readable.
  monitor.capture->set(std::nullopt);
  EXPECT_FALSE(monitor.capture_until_ms());
}

}  // namespace
