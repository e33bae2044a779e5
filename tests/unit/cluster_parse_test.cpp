// The cluster view's readings on fixture documents: members, the lag rule and the configuration
// merge, shards, server facts and the ordering and totals of database sizes.
#include "commands/cluster/overview.h"
#include "commands/cluster/repl.h"
#include "platform/mongo/bson.h"

#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

#include <string>

using namespace orvendix;
using namespace orvendix::commands::cluster;
namespace json = boost::json;

namespace {

// Bad fixture text records a failure and yields an empty document, so callers can dereference the
// result without a check.
mongo::Bson doc(const std::string& text) {
  bson_error_t error;
  auto d = mongo::bson_from_json(text, &error);
  EXPECT_TRUE(d) << error.message << " in " << text;
  return d ? std::move(d) : mongo::make_bson();
}

// The milliseconds are written as quoted text inside $numberLong, the extended JSON form that
// keeps all 64 bits.
std::string date(long long ms) { return R"({"$date": {"$numberLong": ")" + std::to_string(ms) + R"("}})"; }

TEST(ParseMember, FieldsAndDefaults) {
  // Here optime is a document holding the timestamp and the term. The timestamp is shown as
  // seconds and counter, "17:3".
  auto m = parse_member(*doc(R"({"_id": 2, "name": "h2:27017", "health": 1, "state": 2, "stateStr": "SECONDARY",
      "self": true, "uptime": 50, "optime": {"ts": {"$timestamp": {"t": 17, "i": 3}}, "t": {"$numberLong": "4"}},
      "optimeDate": )" + date(1500) + R"(, "lastHeartbeat": )" + date(0) + R"(, "pingMs": 3,
      "syncSourceHost": "", "infoMessage": "hi"})"));
  EXPECT_EQ(m.id, 2.0);
  EXPECT_EQ(m.name, "h2:27017");
  EXPECT_EQ(m.state, 2);
  EXPECT_EQ(m.state_str, "SECONDARY");
  EXPECT_TRUE(m.is_self);
  EXPECT_EQ(m.optime_ts, "17:3");
  EXPECT_EQ(m.optime_term, 4.0);
  EXPECT_EQ(m.optime_date_ms, 1500);
  EXPECT_FALSE(m.last_heartbeat_ms) << "the epoch itself counts as no date";
  EXPECT_FALSE(m.sync_source_host) << "empty text is null";
  EXPECT_EQ(m.info_message, "hi");

  // The other form of optime is a bare timestamp, which has no term. A missing state reads as 6,
  // and an empty name stays empty text where an empty syncSourceHost became null.
  auto bare = parse_member(*doc(R"({"optime": {"$timestamp": {"t": 17, "i": 3}}, "name": ""})"));
  EXPECT_EQ(bare.state, 6);
  EXPECT_EQ(bare.state_str, "UNKNOWN");
  EXPECT_EQ(bare.optime_ts, "17:3");
  EXPECT_FALSE(bare.optime_term);
  EXPECT_EQ(bare.name, "");

  // Without a usable stateStr the name comes from the number, and numbers that have no name, such
  // as 4, 11 and -1, give "UNKNOWN" while the number itself is kept. 1e12 does not fit 32 bits and
  // stops at 2147483647.
  struct Case {
    const char* member;
    std::int32_t state;
    const char* name;
  } cases[] = {{R"({"state": 4})", 4, "UNKNOWN"},   {R"({"state": 5})", 5, "STARTUP2"},
               {R"({"state": 7, "stateStr": ""})", 7, "ARBITER"}, {R"({"state": 11})", 11, "UNKNOWN"},
               {R"({"state": -1})", -1, "UNKNOWN"}, {R"({"state": 1e12})", 2147483647, "UNKNOWN"}};
  for (const auto& c : cases) {
    auto p = parse_member(*doc(c.member));
    EXPECT_EQ(p.state, c.state) << c.member;
    EXPECT_EQ(p.state_str, c.name) << c.member;
  }
}

// A negative optime_ms leaves the date out altogether, which is not the same fixture as a date of
// 0. Text passed as extra must bring its own leading comma.
std::string member(int id, int state, long long optime_ms, const std::string& extra = "") {
  return R"({"_id": )" + std::to_string(id) + R"(, "name": "h)" + std::to_string(id) + R"(", "state": )" +
         std::to_string(state) + (optime_ms >= 0 ? R"(, "optimeDate": )" + date(optime_ms) : "") + extra + "}";
}

// Both documents are freed on return while the tests go on using the result, so the status may not
// point into them. An empty config means that no configuration was read and is passed as null.
ReplStatus status(const std::string& members, const std::string& config = "") {
  auto s = doc(R"({"set": "rs0", "myState": 1, "members": [)" + members + "]}");
  if (config.empty()) return parse_repl_status(*s, nullptr);
  auto c = doc(config);
  return parse_repl_status(*s, c.get());
}

TEST(ReplLag, FromThePrimary) {
  // Lag is the primary's optime date minus the member's, in seconds: 10,000 - 8,500 ms gives 1.5.
  // The arbiter's date would give 9.0, so the maximum of 1.5 also shows that it is left out. The
  // last member has no date and so no lag.
  auto r = status(member(0, 1, 10'000) + "," + member(1, 2, 8'500) + "," + member(2, 2, 10'400) + "," +
                  member(3, 7, 1'000) + "," + member(4, 2, -1));
  EXPECT_EQ(r.kind, "replicaSet");
  EXPECT_EQ(r.primary, "h0");
  EXPECT_EQ(r.lag_reference, "primary");
  EXPECT_EQ(r.members[0].lag_secs, 0.0);
  EXPECT_EQ(r.members[1].lag_secs, 1.5);
  EXPECT_EQ(r.members[2].lag_secs, 0.0) << "ahead of the primary: 0, never negative";
  EXPECT_FALSE(r.members[3].lag_secs) << "arbiters get no lag";
  EXPECT_FALSE(r.members[4].lag_secs);
  EXPECT_EQ(r.max_lag_secs, 1.5);
  EXPECT_EQ(r.set_name, "rs0");
  EXPECT_EQ(r.my_state, 1);
}

TEST(ReplLag, FromTheNewestWithoutAUsablePrimary) {
  // Nobody is in state 1, so the newest date, 7,000, becomes the reference: member 1 is at 0 and
  // member 0 lags 3.0 seconds.
  auto election = status(member(0, 2, 4'000) + "," + member(1, 2, 7'000));
  EXPECT_FALSE(election.primary);
  EXPECT_EQ(election.lag_reference, "newest");
  EXPECT_EQ(election.members[1].lag_secs, 0.0);
  EXPECT_EQ(election.members[0].lag_secs, 3.0);

  // Two members claim state 1 and the first is named primary. It has no date, so the newest one,
  // 2,000 from member 1, is used and member 2 lags 1.0 second.
  auto no_optime = status(member(0, 1, -1) + "," + member(1, 1, 2'000) + "," + member(2, 2, 1'000));
  EXPECT_EQ(no_optime.primary, "h0");
  EXPECT_EQ(no_optime.lag_reference, "newest") << "the first primary has no optime date";
  EXPECT_EQ(no_optime.members[2].lag_secs, 1.0);

  // A date of 0 counts as no date, so nothing is left to measure from and even the reference is
  // null.
  auto none = status(member(0, 1, -1) + "," + member(1, 2, 0));
  EXPECT_FALSE(none.lag_reference);
  EXPECT_FALSE(none.max_lag_secs);
  EXPECT_FALSE(none.members[1].lag_secs);
}

TEST(ReplConfigMerge, ByIdOrHost) {
  // Entry 9 finds its member by host. Entry 2 matches by id although its host is another name. The
  // entry with neither id nor host and the bare 7 are passed over without an error.
  auto r = status(member(0, 1, 10'000) + "," + member(1, 2, 9'000) + "," + member(2, 2, 9'000),
                  R"({"members": [
                      {"_id": 0, "host": "h0", "priority": 2, "votes": 1, "secondaryDelaySecs": 0},
                      {"_id": 9, "host": "h1", "hidden": true, "slaveDelay": 3600},
                      {"_id": 2, "host": "other", "arbiterOnly": true, "secondaryDelaySecs": "x", "slaveDelay": 60},
                      {"priority": 5},
                      7]})");
  EXPECT_EQ(r.members[0].priority, 2.0);
  EXPECT_FALSE(r.members[0].secondary_delay_secs) << "a delay of 0 is no delay";
  EXPECT_TRUE(r.members[1].hidden) << "matched by host when the id matches nobody";
  EXPECT_EQ(r.members[1].secondary_delay_secs, 3600.0);
  EXPECT_TRUE(r.members[2].arbiter_only);
  EXPECT_EQ(r.members[2].secondary_delay_secs, 60.0) << "a non-numeric secondaryDelaySecs falls back";
  EXPECT_FALSE(r.members[2].lag_secs) << "an arbiter by configuration gets no lag";
  // Only member 1 counts here: 10,000 - 9,000 ms is 1.0 second.
  EXPECT_EQ(r.max_lag_secs, 1.0);
  // The priority of 5 came from an entry that names nobody, so it must not land on any member.
  EXPECT_FALSE(r.members[1].priority);
}

TEST(ReplStatusJson, KeysInOrder) {
  auto r = status(member(0, 1, 1000));
  auto j = to_json(r);
  std::vector<std::string> keys;
  for (const auto& kv : j.as_object()) keys.emplace_back(kv.key());
  // Pins the names and the order of the output keys. A field added to the JSON has to be added
  // here in its place.
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "setName", "dateMs", "myState", "term", "heartbeatIntervalMs",
                                           "majorityVoteCount", "writeMajorityCount", "votingMembersCount",
                                           "lastCommittedWallMs", "lastElectionDateMs", "lastElectionReason",
                                           "primary", "lagReference", "maxLagSecs", "members", "shards",
                                           "balancerMode", "partialError", "message", "raw", "fetchedAtMs",
                                           "elapsedMs"}));
  // The fixture member gives only four fields, so the 25 keys show that those without a value are
  // written too.
  EXPECT_EQ(j.at("members").at(0).as_object().size(), 25u);
  EXPECT_EQ(j.at("raw").at("set"), "rs0");
}

TEST(ReadShards, EntriesAndMissingList) {
  // The 5 is no document and is skipped. An entry whose _id is not text is kept, with an empty id.
  auto shards = read_shards(*doc(R"({"shards": [{"_id": "s0", "host": "rs0/a:1", "state": 1, "draining": true}, 5,
      {"_id": 3}]})"));
  ASSERT_EQ(shards.size(), 2u);
  EXPECT_EQ(shards[0].id, "s0");
  EXPECT_TRUE(shards[0].draining);
  EXPECT_EQ(shards[1].id, "");
  EXPECT_TRUE(read_shards(*doc("{}")).empty());
}

TEST(ServerSummaryReading, TopologyAndFallbacks) {
  // The isdbgrid message wins over a set name. Otherwise the presence of setName decides, whatever
  // its value: null still means a replica set.
  struct Case {
    const char* hello;
    const char* topology;
  } cases[] = {{R"({"msg": "isdbgrid", "setName": "rs"})", "mongos"},
               {R"({"msg": "other"})", "standalone"},
               {R"({"msg": 1, "setName": null})", "replicaSet"},
               {R"({})", "standalone"}};
  for (const auto& c : cases) {
    ServerSummary s;
    read_hello(s, *doc(c.hello));
    EXPECT_EQ(s.topology, c.topology) << c.hello;
  }

  ServerSummary s;
  // The host list drops the number but keeps the empty text. isWritablePrimary must be a real
  // boolean, so 1 does not count as true.
  read_hello(s, *doc(R"({"me": "", "hosts": ["a", 1, "", "b"], "isWritablePrimary": 1, "maxWireVersion": 21})"));
  read_build_info(s, *doc(R"({"gitVersion": "abc", "modules": ["enterprise"]})"));
  read_server_status(s, *doc(R"({"version": "7.0.1", "pid": {"$numberLong": "42"}, "connections": {"current": 3}})"));
  read_host_info(s, *doc(R"({"os": {"version": "12"}, "system": {"numCores": 8}})"));
  // Called when all the replies have been read, since the host and version may come from more than
  // one of them.
  finish_server(s);
  EXPECT_EQ(s.hosts, (std::vector<std::string>{"a", "", "b"}));
  EXPECT_FALSE(s.is_writable_primary);
  EXPECT_FALSE(s.me);
  EXPECT_FALSE(s.host) << "no status host, no system.hostname, no me";
  EXPECT_EQ(s.version, "7.0.1") << "from serverStatus when buildInfo has none";
  EXPECT_EQ(s.os, "12");
  EXPECT_EQ(s.pid, 42.0);

  // Every source is present here, which shows the order of preference: the version from buildInfo
  // beats the one from serverStatus, and system.hostname beats me. The system's name and version
  // are joined with a space, and above the version stood alone.
  ServerSummary h;
  read_hello(h, *doc(R"({"me": "m:1"})"));
  read_build_info(h, *doc(R"({"version": "8.0.0"})"));
  read_server_status(h, *doc(R"({"version": "7.0.1"})"));
  read_host_info(h, *doc(R"({"os": {"name": "Linux", "version": "6.1"}, "system": {"hostname": "box"}})"));
  finish_server(h);
  EXPECT_EQ(h.version, "8.0.0");
  EXPECT_EQ(h.host, "box");
  EXPECT_EQ(h.os, "Linux 6.1");
  ServerSummary only_me;
  read_hello(only_me, *doc(R"({"me": "m:1"})"));
  finish_server(only_me);
  EXPECT_EQ(only_me.host, "m:1");
}

// Storage and index sizes left out stand for a database whose statistics were not read.
DbSize db(std::string name, double on_disk, std::optional<double> storage = std::nullopt,
          std::optional<double> index = std::nullopt) {
  DbSize d;
  d.name = std::move(name);
  d.size_on_disk = on_disk;
  d.storage_size = storage;
  d.index_size = index;
  return d;
}

TEST(SortAndTotal, OrderAndTotals) {
  // Largest first, and equal sizes by the bytes of the name, so "Zed" comes before "admin". A
  // database with 0 on disk ranks by storage plus index size: "b" counts as 10 + 5 = 15 and so
  // stands ahead of "zero".
  std::vector<DbSize> dbs = {db("b", 0, 10, 5), db("config", 100), db("admin", 100), db("Zed", 100),
                             db("zero", 0), db("big", 1000)};
  dbs[0].data_size = 7;
  dbs[0].objects = 3;
  auto totals = sort_and_total(dbs);
  std::vector<std::string> names;
  for (const auto& d : dbs) names.push_back(d.name);
  EXPECT_EQ(names, (std::vector<std::string>{"big", "Zed", "admin", "config", "b", "zero"}));
  // 1000 + 3 * 100 + 15 + 0: the 15 is what "b" ranked by, not its size on disk.
  EXPECT_EQ(totals.size_on_disk, 1315);
  EXPECT_EQ(totals.storage_size, 10);
  EXPECT_EQ(totals.index_size, 5);
  EXPECT_EQ(totals.data_size, 7);
  EXPECT_EQ(totals.objects, 3);
}

TEST(SortAndTotal, NamesOnlyRanksByStatistics) {
  // The ranking sizes are a = 150, b = 401, c = 0 and d = 200; a missing figure adds nothing.
  // Together they make the 751 below.
  std::vector<DbSize> dbs = {db("a", 0, 100, 50), db("b", 0, 400, 1), db("c", 0), db("d", 0, std::nullopt, 200)};
  auto totals = sort_and_total(dbs);
  std::vector<std::string> names;
  for (const auto& d : dbs) names.push_back(d.name);
  EXPECT_EQ(names, (std::vector<std::string>{"b", "d", "a", "c"}));
  EXPECT_EQ(totals.size_on_disk, 751) << "the sum of the size keys, not of the zero sizes on disk";
  // No databases still gives a full set of totals, written as doubles and not as null.
  std::vector<DbSize> empty;
  auto zero = sort_and_total(empty);
  EXPECT_EQ(json::serialize(to_json(zero)),
            R"({"sizeOnDisk":0E0,"dataSize":0E0,"storageSize":0E0,"indexSize":0E0,"collections":0E0,"objects":0E0})");
}

TEST(DbStatsReading, NumbersOfAnyWidth) {
  // The same figure as a 32-bit integer, a 64-bit integer, a decimal and a double: all must read
  // alike.
  for (const char* v : {"1024", R"({"$numberLong": "1024"})", R"({"$numberDecimal": "1024"})", "1024.0"}) {
    DbSize d;
    read_db_stats(d, *doc(std::string(R"({"dataSize": )") + v + "}"));
    EXPECT_EQ(d.data_size, 1024.0) << v;
  }
  DbSize d;
  // Digits inside a string are text, not a number, and leave the figure unset.
  read_db_stats(d, *doc(R"({"dataSize": "1024"})"));
  EXPECT_FALSE(d.data_size);
}

}  // namespace
