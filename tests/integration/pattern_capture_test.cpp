// A pattern capture's whole life through the driver against scripted "profile" replies (neither
// test server has a profiler): settings read, lowered and restored; a failed restore, its retry,
// its record and the next capture that inherits it; a failed lowering; stopping the monitor.
#include "commands/patterns/capture.h"

#include "commands/common.h"
#include "support/child_process.h"
#include "support/command_record.h"
#include "support/mongo_mock.h"
#include "support/print_app_error.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <tuple>

using namespace orvendix;
using namespace orvendix::commands::patterns;
using namespace std::chrono_literals;
namespace json = boost::json;

namespace {

const char* kRead200 = R"({"was": 0, "slowms": {"$numberInt": "200"}, "sampleRate": 0.5, "ok": 1})";
const char* kOk = R"({"ok": 1})";
const char* kRefused = R"({"ok": 0, "errmsg": "not now", "code": 8000, "codeName": "AtlasError"})";

struct Fixture {
  std::string record = test_support::record_path("capture");
  test_support::MongoMock mock;
  std::shared_ptr<mongo::ClientPool> pool;
  CaptureHost host;
  std::vector<std::optional<double>> baselines;

  explicit Fixture(std::vector<const char*> profile_replies) : mock(rules(profile_replies), record) {
    bson_error_t error;
    pool = mongo::ClientPool::open(mock.uri(), &error);
    EXPECT_TRUE(pool) << error.message;
    host.slot = std::make_shared<CaptureSlot>();
    host.set_baseline_ms = [this](std::optional<double> v) { baselines.push_back(v); };
  }
  ~Fixture() { host.monitor_cancel.cancel(); }  // ends any timer still waiting

  static std::string rules(const std::vector<const char*>& replies) {
    std::string list;
    for (auto r : replies) list += (list.empty() ? "" : ", ") + std::string(r);
    return R"([{"command": "profile", "replies": [)" + list + "]}]";
  }

  Result<CaptureInfo> start(std::uint64_t seconds = 60, double rate = 0.25, CaptureTiming timing = {}) {
    return start_capture(host, pool, seconds, rate, timing);
  }

  // The profile commands the server received, as (slowms, sampleRate); (none, none) for a read.
  std::vector<std::pair<std::optional<std::int64_t>, std::optional<double>>> profile_calls() const {
    std::vector<std::pair<std::optional<std::int64_t>, std::optional<double>>> out;
    for (const auto& c : test_support::recorded_commands(record)) {
      if (!c.contains("profile")) continue;
      EXPECT_EQ(json::value(c.at("profile")), json::parse(R"({"$numberInt": "-1"})"));
      std::optional<std::int64_t> slowms;
      std::optional<double> rate;
      if (auto* s = c.if_contains("slowms")) slowms = std::stoll(std::string(s->at("$numberLong").as_string()));
      if (auto* r = c.if_contains("sampleRate")) rate = std::stod(std::string(r->at("$numberDouble").as_string()));
      out.emplace_back(slowms, rate);
    }
    return out;
  }
};

template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

using Calls = std::vector<std::pair<std::optional<std::int64_t>, std::optional<double>>>;
const std::pair<std::optional<std::int64_t>, std::optional<double>> kReadCall{std::nullopt, std::nullopt};

TEST(PatternCapture, LowersThenRestoresWhenStopped) {
  Fixture f({kRead200, kOk, kOk});
  ASSERT_TRUE(f.mock.started());
  const auto before = std::chrono::system_clock::now();
  auto info = f.start(5, 2.5);
  ASSERT_TRUE(info) << info.error().to_string();
  EXPECT_EQ(info->previous_slow_ms, 200);
  EXPECT_EQ(info->previous_sample_rate, 0.5);
  const auto expected = std::chrono::duration_cast<std::chrono::milliseconds>(before.time_since_epoch()).count() + 10000;
  EXPECT_GE(info->until_ms, expected);
  EXPECT_LT(info->until_ms, expected + 5000);
  EXPECT_EQ(f.host.slot->until_ms(), std::uint64_t(info->until_ms));
  EXPECT_EQ(f.baselines, (std::vector<std::optional<double>>{200.0}));
  EXPECT_EQ(f.host.slot->restore_values(), (std::pair{200.0, 0.5}));

  // a second start changes nothing
  auto again = f.start();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), AppError("patterns.captureActive"));

  stop_capture(f.host);
  ASSERT_TRUE(eventually([&] { return !f.host.slot->until_ms(); }));
  EXPECT_EQ(f.profile_calls(), (Calls{kReadCall, {0, 1.0}, {200, 0.5}}));
  EXPECT_FALSE(f.host.slot->restore_failure());
}

TEST(PatternCapture, StoppingTheMonitorRestoresAtOnce) {
  Fixture f({R"({"ok": 1})", kOk, kOk});  // no settings in the reply: 100 and 1
  auto info = f.start(600, 0);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->previous_slow_ms, 100);
  EXPECT_EQ(info->previous_sample_rate, 1);
  f.host.monitor_cancel.cancel();
  ASSERT_TRUE(eventually([&] { return !f.host.slot->until_ms(); }));
  EXPECT_EQ(f.profile_calls(), (Calls{kReadCall, {0, 0.01}, {100, 1.0}}));
  // a stopped monitor takes no capture
  EXPECT_EQ(f.start().error(), AppError("patterns.noMonitor"));
}

TEST(PatternCapture, ARestoreIsRetriedOnceAfterTwoSeconds) {
  Fixture f({kRead200, kOk, kRefused, kOk});
  ASSERT_TRUE(f.start());
  const auto stopped = std::chrono::steady_clock::now();
  stop_capture(f.host);
  ASSERT_TRUE(eventually([&] { return !f.host.slot->until_ms(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - stopped, 2s);
  EXPECT_EQ(f.profile_calls(), (Calls{kReadCall, {0, 0.25}, {200, 0.5}, {200, 0.5}}));
  EXPECT_FALSE(f.host.slot->restore_failure());
}

TEST(PatternCapture, ARestoreThatKeepsFailingIsRecordedAndRetried) {
  // read, lower, two refused restores, a third refused, then accepted
  Fixture f({kRead200, kOk, kRefused, kRefused, kRefused, kOk});
  ASSERT_TRUE(f.start(60, 0.25, CaptureTiming{100ms, 300ms}));
  stop_capture(f.host);
  ASSERT_TRUE(eventually([&] { return f.host.slot->restore_failure().has_value(); }));
  auto failure = f.host.slot->restore_failure();
  EXPECT_EQ(failure->slowms, 200);
  EXPECT_EQ(failure->sample_rate, 0.5);
  EXPECT_EQ(failure->error.code(), "mongo.command");
  EXPECT_FALSE(f.host.slot->until_ms());  // the capture itself is over: a new one may start
  ASSERT_TRUE(eventually([&] { return !f.host.slot->restore_failure(); }));
  EXPECT_EQ(f.profile_calls(), (Calls{kReadCall, {0, 0.25}, {200, 0.5}, {200, 0.5}, {200, 0.5}, {200, 0.5}}));
}

TEST(PatternCapture, TheNextCaptureRestoresWhatTheFailedOneCouldNot) {
  // the second read reports the lowered settings; the real previous ones are the recorded ones
  Fixture f({kRead200, kOk, kRefused, kRefused, R"({"slowms": 0, "sampleRate": 0.25, "ok": 1})", kOk, kOk});
  ASSERT_TRUE(f.start(60, 0.25, CaptureTiming{100ms, 60s}));
  stop_capture(f.host);
  ASSERT_TRUE(eventually([&] { return f.host.slot->restore_failure().has_value(); }));
  auto second = f.start(60, 0.5, CaptureTiming{100ms, 60s});
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_EQ(second->previous_slow_ms, 200);
  EXPECT_EQ(second->previous_sample_rate, 0.5);
  EXPECT_FALSE(f.host.slot->restore_failure());  // the new capture owns it now
  stop_capture(f.host);
  ASSERT_TRUE(eventually([&] { return !f.host.slot->until_ms(); }));
  EXPECT_EQ(f.profile_calls(),
            (Calls{kReadCall, {0, 0.25}, {200, 0.5}, {200, 0.5}, kReadCall, {0, 0.5}, {200, 0.5}}));
}

TEST(PatternCapture, FailuresBeforeTheTimerStarts) {
  {
    Fixture f({kRefused});  // reading the settings fails: nothing changes
    auto r = f.start();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "mongo.command");
    EXPECT_FALSE(f.host.slot->until_ms());
    EXPECT_TRUE(f.baselines.empty());
  }
  {
    Fixture f({kRead200, kRefused, kRead200, kOk, kOk});  // lowering fails, then a new start is accepted
    auto r = f.start();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().params().at("codeName"), "AtlasError");
    EXPECT_FALSE(f.host.slot->until_ms());
    EXPECT_EQ(f.baselines, (std::vector<std::optional<double>>{200.0}));
    ASSERT_TRUE(f.start());
  }
  {
    Fixture f({kRead200});
    auto r = start_capture(f.host, AppError("conn.notConnected"), 60, 0.5);
    EXPECT_EQ(r.error(), AppError("conn.notConnected"));
    EXPECT_FALSE(f.host.slot->until_ms());
  }
}

TEST(PatternCapture, ALoweringWhoseConnectionDroppedIsPutBack) {
  {
    Fixture f({kRead200, R"("hangup")", kOk});  // the server may have taken it: put back
    auto r = f.start();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "mongo.network");
    EXPECT_FALSE(f.host.slot->until_ms());
    EXPECT_FALSE(f.host.slot->restore_failure());
    EXPECT_EQ(f.profile_calls(), (Calls{kReadCall, {0, 0.25}, {200, 0.5}}));
  }
  {
    Fixture f({kRead200, R"("hangup")", kRefused, kOk, kOk});  // not put back: recorded for the next capture
    ASSERT_FALSE(f.start());
    auto failure = f.host.slot->restore_failure();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->slowms, 200);
    EXPECT_EQ(failure->sample_rate, 0.5);
    auto next = f.start(60, 0.5);
    ASSERT_TRUE(next) << next.error().to_string();
    EXPECT_EQ(next->previous_slow_ms, 200);
  }
}

// A scripted replica set (no test server has one, tests/mock/mongo_replset_mock.py): two
// members whose primary changes on request, each with its own profiler settings.
struct ReplicaSet {
  std::string log = test_support::record_path("replset");
  test_support::ChildProcess process{
      {"/usr/bin/python3", (test_support::mock_dir() / "mongo_replset_mock.py").string(), log}};
  std::string first, second;  // host:port, the first primary at the start
  std::shared_ptr<mongo::ClientPool> pool;
  CaptureHost host;

  ReplicaSet() {
    std::istringstream ports(process.first_line());
    std::string a, b;
    ports >> a >> b;
    first = "127.0.0.1:" + a;
    second = "127.0.0.1:" + b;
    bson_error_t error;
    if (!b.empty())
      pool = mongo::ClientPool::open(
          "mongodb://" + first + "," + second + "/?replicaSet=rs&heartbeatFrequencyMS=500&serverSelectionTimeoutMS=5000",
          &error);
    host.slot = std::make_shared<CaptureSlot>();
  }
  ~ReplicaSet() {
    host.monitor_cancel.cancel();
    std::remove(log.c_str());
  }

  // (member, slowms, sampleRate) of every profile command; -1 for what a read leaves out.
  std::vector<std::tuple<int, std::int64_t, double>> profile_calls() const {
    std::vector<std::tuple<int, std::int64_t, double>> calls;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
      auto entry = json::parse(line).as_object();
      if (entry.at("command") != "profile") continue;
      const auto& doc = entry.at("doc").as_object();
      std::int64_t slowms = -1;
      double rate = -1;
      if (auto* v = doc.if_contains("slowms")) slowms = std::stoll(std::string(v->at("$numberLong").as_string()));
      if (auto* v = doc.if_contains("sampleRate")) rate = std::stod(std::string(v->at("$numberDouble").as_string()));
      calls.emplace_back(int(entry.at("member").as_int64()), slowms, rate);
    }
    return calls;
  }
};
using MemberCalls = std::vector<std::tuple<int, std::int64_t, double>>;

// Slow-query settings are each member's own: after a failover they go back to the member that
// took the lowering, a secondary by then, and the new primary's are left alone.
TEST(PatternCapture, AfterAFailoverTheSettingsGoBackToTheMemberThatTookThem) {
  ReplicaSet set;
  ASSERT_TRUE(set.pool);
  auto info = start_capture(set.host, set.pool, 60, 0.5);
  ASSERT_TRUE(info) << info.error().to_string();
  EXPECT_EQ(set.host.slot->member(), set.first);
  auto failover = mongo::make_bson();
  BSON_APPEND_INT32(failover.get(), "failover", 1);
  ASSERT_TRUE(commands::run_command(*set.pool, "admin", *failover).ok);
  ASSERT_TRUE(eventually([&] {
    auto now = writable_member(*set.pool);
    return now && *now == set.second;
  }));
  stop_capture(set.host);
  ASSERT_TRUE(eventually([&] { return !set.host.slot->until_ms(); }));
  EXPECT_FALSE(set.host.slot->restore_failure());
  EXPECT_EQ(set.profile_calls(), (MemberCalls{{0, -1, -1}, {0, 0, 0.5}, {0, 100, 1.0}}));
}

// Settings recorded as not put back on the other member go back there before a capture on the
// primary reads its own.
TEST(PatternCapture, ARecordOfAnotherMemberIsRepairedBeforeTheNextCapture) {
  ReplicaSet set;
  ASSERT_TRUE(set.pool);
  set.host.slot->set_restore_failure(RestoreFailure{150, 0.5, AppError("mongo.network"), set.second});
  auto info = start_capture(set.host, set.pool, 60, 0.25);
  ASSERT_TRUE(info) << info.error().to_string();
  EXPECT_EQ(info->previous_slow_ms, 100);  // the primary's own, not the other member's record
  EXPECT_FALSE(set.host.slot->restore_failure());
  stop_capture(set.host);
  ASSERT_TRUE(eventually([&] { return !set.host.slot->until_ms(); }));
  EXPECT_EQ(set.profile_calls(), (MemberCalls{{1, 150, 0.5}, {0, -1, -1}, {0, 0, 0.25}, {0, 100, 1.0}}));
}

// A record of a member the connection no longer reaches cannot be repaired: no capture starts
// (its own restore failing would replace the record), and the record stays.
TEST(PatternCapture, NoCaptureWhileAnotherMemberCannotBeRepaired) {
  Fixture f({kRead200, kOk, kOk});
  f.host.slot->set_restore_failure(RestoreFailure{150, 0.5, AppError("mongo.network"), "127.0.0.1:1"});
  auto r = f.start();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "mongo.unreachable");
  EXPECT_FALSE(f.host.slot->until_ms());
  ASSERT_TRUE(f.host.slot->restore_failure());
  EXPECT_EQ(f.host.slot->restore_failure()->member, "127.0.0.1:1");
  EXPECT_TRUE(f.profile_calls().empty());
}

// Starts a capture, closes "the window", and tells by its exit status whether the settings were
// put back.
void capture_then_close() {
  Fixture f({kRead200, kOk, kOk});
  bool ok = f.start(600, 0.5).ok();
  ok = ok && restore_captures_on_exit(5s);
  ok = ok && f.profile_calls() == Calls{kReadCall, {0, 0.5}, {200, 0.5}};
  std::_Exit(ok ? 0 : 1);
}

// Run in a process of its own: ending the captures at exit is for good.
TEST(PatternCaptureDeathTest, ClosingTheWindowRestoresRunningCaptures) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(capture_then_close(), testing::ExitedWithCode(0), "");
}

}  // namespace
