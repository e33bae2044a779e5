// The performance monitor and its commands against scripted wire replies (MockupDB): the test
// server (FerretDB) has no opcounters, latencies, top, currentOp in progress, profile or
// MongoDB-form slow-query log, so the figures of a tick cannot be shown with it. The last tests
// run the monitor against FerretDB itself for the paths it does take there.
#include "commands/metrics/commands.h"
#include "commands/metrics/monitor.h"
#include "commands/metrics/slow.h"
#include "state.h"
#include "support/command_call.h"
#include "support/fake_app.h"
#include "support/mongo_mock.h"
#include "support/print_app_error.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

using namespace orvendix;
using namespace std::chrono_literals;
namespace json = boost::json;
using test_support::call;
using test_support::MongoMock;

namespace {

// Records the thread of every event beside the event itself.
class App : public test_support::FakeApp {
 public:
  // Called on whichever thread raises the event, so the id taken here is that of the thread
  // running the tick. The inner scope releases mutex_ before the base class is called, which keeps
  // this lock out of whatever FakeApp::emit does.
  void emit(std::string_view event, json::value payload) override {
    {
      std::lock_guard lock(mutex_);
      threads_.push_back(std::this_thread::get_id());
    }
    FakeApp::emit(event, std::move(payload));
  }
  // Returns a copy made under the lock, so a test can walk it while a monitor is still emitting.
  std::vector<std::thread::id> threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
  }
  // The "perf-tick" payloads of one connection.
  std::vector<json::value> ticks(std::string_view conn_id) const {
    // Built anew from the recorded events on each call, so a result does not grow afterwards; a
    // test that needs later ticks has to ask again.
    std::vector<json::value> out;
    for (auto& [name, payload] : events())
      if (name == "perf-tick" && payload.at("connId").as_string() == conn_id) out.push_back(payload);
    return out;
  }
  // Waits until the connection has at least `n` ticks.
  bool wait_ticks(std::string_view conn_id, std::size_t n, std::chrono::seconds limit = 15s) const {
    // The count is looked at before the clock, so ticks that are already there succeed at once
    // whatever the limit. On a timeout it returns false and leaves it to the caller to fail the
    // test.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (ticks(conn_id).size() < n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

 private:
  // Mutable because threads() is const and still has to lock.
  mutable std::mutex mutex_;
  std::vector<std::thread::id> threads_;
};

// Holds the app and the state that the commands work on. The destructor stops monitors by
// connection id, so that their background tasks do not go on after the test; an id without a
// connection or monitor has no effect, which is why one fixed list can serve tests that use only
// some of them.
struct Fixture {
  std::shared_ptr<App> app = std::make_shared<App>();
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  Fixture() { app->manage(state); }
  ~Fixture() {
    for (const char* id : {"c1", "c2", "fast", "slow", "ferret"}) commands::metrics::stop_monitor_and_remove(*state, id);
  }
  // The ASSERT returns from this helper only, not from the calling test. If the pool does not
  // open, the id is never registered and a later perf_start on it answers conn.notConnected.
  void connect(const std::string& id, const std::string& uri) {
    bson_error_t error;
    auto pool = mongo::ClientPool::open(uri, &error);
    ASSERT_TRUE(pool) << error.message;
    state->add_connection(id, ActiveConnection{id, uri, pool});
  }
  // The first member tells whether the command succeeded; the second is its reply, or the error
  // when it failed.
  std::pair<bool, json::value> run(const std::string& name, json::object args) { return call(app, name, std::move(args)); }
};

// Builds one structured log line as text. The namespace goes in unescaped and the command must
// itself be a JSON document. The two closing braces at the end close "attr" and the line.
std::string slow_line(const std::string& ns, int ms, const std::string& command = R"({"find":"c","filter":{"a":1}})") {
  return R"({"t":{"$date":"2024-05-02T10:15:30.123+00:00"},"s":"I","c":"COMMAND","id":51803,"ctx":"conn7",)"
         R"("msg":"Slow query","attr":{"type":"command","ns":")" + ns + R"(","command":)" + command +
         R"(,"planSummary":"COLLSCAN","durationMillis":)" + std::to_string(ms) + "}}";
}

// A busy replica-set primary: status counters that grow from one reply to the next, top
// counters, two operations in progress (one of them this program's own serverStatus), and a log
// with two slow queries, a slow hello and an ordinary line.
std::string busy_server_rules() {
  // getLog returns its entries as strings that hold JSON, not as nested documents, hence the
  // json::value around each text. The same four lines come back on every call, which is what puts
  // the removal of duplicates to the test.
  json::array log = {json::value(R"({"t":{"$date":"2024-05-02T10:15:00Z"},"msg":"Connection accepted"})"),
                     json::value(slow_line("shop.orders", 250)), json::value(slow_line("shop.items", 40)),
                     json::value(slow_line("admin.$cmd", 900, R"({"hello":1})"))};
  // Each step of n adds 1000 inserts, 1000000 microseconds of read latency and 100 reads. The
  // average over any two successive replies is therefore 1000000 / 100 = 10000 microseconds, or 10
  // ms, however far apart in time they are.
  auto status = [](int n) {
    return json::parse(R"({"host": "db1:27017", "version": "7.0.5", "process": "mongod", "uptime": 100,
        "repl": {"setName": "rs0", "isWritablePrimary": true},
        "opcounters": {"insert": )" + std::to_string(1000 * n) + R"(, "query": 5},
        "connections": {"current": 12, "active": 4},
        "opLatencies": {"reads": {"latency": )" + std::to_string(1000000 * n) + R"(, "ops": )" +
                       std::to_string(100 * n) + R"(}},
        "wiredTiger": {"cache": {"maximum bytes configured": 1073741824, "bytes currently in the cache": 1048576}},
        "ok": 1})");
  };
  // The "note" entry is a string among the per-namespace documents and has to be skipped. The
  // oplog grows by 900 a step against 300 for shop.orders, so it would lead the hot list if
  // namespaces of the local database were not left out.
  auto top = [](int n) {
    return json::parse(R"({"totals": {"note": "all times in microseconds",
        "shop.orders": {"total": {"time": )" + std::to_string(300 * n) + R"(}, "readLock": {"count": 1}},
        "local.oplog.rs": {"total": {"time": )" + std::to_string(900 * n) + R"(}}}, "ok": 1})");
  };
  json::array statuses, tops;
  // Starting at 1 gives the first reply counters above zero, so a sample wrongly computed without
  // a predecessor would show as a figure, not as a plain zero.
  for (int n = 1; n <= 50; ++n) {
    statuses.push_back(status(n));
    tops.push_back(top(n));
  }
  // "replies" hands out its entries one after another, while "reply" gives the same answer to
  // every call. Only the counters need to move; the log, the operations and the profile settings
  // stay as they are.
  json::array rules = {
      json::object{{"command", "hello"}, {"reply", json::parse(R"({"setName": "rs0", "hosts": ["db1:27017"]})")}},
      json::object{{"command", "serverStatus"}, {"replies", statuses}},
      json::object{{"command", "top"}, {"replies", tops}},
      json::object{{"command", "currentOp"},
                   {"reply", json::parse(R"({"inprog": [
                        {"opid": 7, "desc": "conn3", "op": "query", "ns": "shop.orders", "microsecs_running": 5000},
                        {"opid": 8, "desc": "conn4", "command": {"serverStatus": 1}, "microsecs_running": 9000}],
                        "ok": 1})")}},
      json::object{{"command", "getLog"}, {"reply", json::object{{"log", log}, {"ok", 1}}}},
      json::object{{"command", "profile"}, {"reply", json::parse(R"({"was": 0, "slowms": 100, "sampleRate": 1.0, "ok": 1})")}},
      json::object{{"command", "killOp"}, {"reply", json::parse(R"({"info": "attempting to kill op", "ok": 1})")}},
  };
  return json::serialize(rules);
}

// Follows one monitor through its life: start, first tick, later ticks, a second start while it
// runs, stop, and a new start.
TEST(PerfMonitorScripted, TicksCarryTheServersFigures) {
  MongoMock mock(busy_server_rules());
  ASSERT_TRUE(mock.started());
  Fixture f;
  f.connect("c1", mock.uri());
  auto [ok, started] = f.run("perf_start", {{"connId", "c1"}, {"intervalMs", 250}});
  ASSERT_TRUE(ok) << json::serialize(started);
  // The reply describes the monitor before its first tick: no history, no header, no slow queries.
  // The threshold is already known, because the start asks the server's profile command for it;
  // 1E2 is how Boost.JSON writes the double 100.
  EXPECT_EQ(json::serialize(started), R"({"history":[],"header":null,"slow":[],"slowMs":1E2})");
  // A running capture makes every tick read the log, so repeated lines show on every tick.
  f.state->monitor("c1")->capture->set(commands::patterns::Capture{{}, UINT64_MAX, 100, 1.0});
  // The first tick has nothing to compare with and the second gives the first rates. The others
  // read the same log again, so a slow query reported twice would show up.
  ASSERT_TRUE(f.app->wait_ticks("c1", 4));
  auto ticks = f.app->ticks("c1");

  // Rates and the hot list are differences between two replies, so both are null here and that is
  // no error. The header and the operations come from a single reply and are already filled in.
  const auto& first = ticks[0];
  EXPECT_EQ(first.at("header").at("host"), "db1:27017");
  EXPECT_EQ(first.at("header").at("setName"), "rs0");
  EXPECT_EQ(first.at("header").at("isPrimary"), true);
  EXPECT_TRUE(first.at("sample").is_null());
  EXPECT_TRUE(first.at("hot").is_null());
  EXPECT_TRUE(first.at("error").is_null());
  ASSERT_EQ(first.at("ops").as_array().size(), 1u) << "the monitoring command is left out";
  EXPECT_EQ(first.at("ops").at(0).at("opid"), 7);

  const auto& second = ticks[1];
  // (2000000 - 1000000) microseconds over (200 - 100) reads is 10000 microseconds, given as 10 ms.
  EXPECT_DOUBLE_EQ(second.at("sample").at("readLatency").as_double(), 10);
  // A rate depends on the time that really passed between the two ticks: 1000 inserts in 0.25 s
  // would be 4000 a second, but a slow machine gets less. Only the sign can be checked.
  EXPECT_GT(second.at("sample").at("insert").as_double(), 0);
  // 1048576 bytes in the cache are shown as 1, that is in MiB and not as a share of the configured
  // maximum.
  EXPECT_DOUBLE_EQ(second.at("sample").at("cache").as_double(), 1);
  ASSERT_EQ(second.at("hot").as_array().size(), 1u);
  EXPECT_EQ(second.at("hot").at(0).at("ns"), "shop.orders");
  // shop.orders carries the whole load because it is the only namespace counted; with the oplog's
  // 900 in the sum its 300 would make 0.25.
  EXPECT_DOUBLE_EQ(second.at("hot").at(0).at("load").as_double(), 1);

  // The 250 ms query once, over every scrape; the 40 ms one is sampled below the 100 ms baseline;
  // the slow hello is the monitoring of some client, not a query.
  std::vector<std::string> slow;
  for (const auto& t : ticks)
    for (const auto& op : t.at("slow").as_array()) slow.emplace_back(op.at("ns").as_string());
  EXPECT_EQ(slow, std::vector<std::string>{"shop.orders"});
  auto monitor = f.state->monitor("c1");
  // The ticks may each deliver a line only once, but the monitor also keeps its own lists for a
  // page that comes back later. These must not gather duplicates either: one slow query, and two
  // samples in log order, the second being the 40 ms query.
  EXPECT_EQ(monitor->recent_slow().size(), 1u);
  ASSERT_EQ(monitor->samples().size(), 2u);
  EXPECT_TRUE(monitor->samples()[1].sampled);

  // Coming back to the running monitor: its history, unchanged, and the baseline during a capture.
  f.state->monitor("c1")->set_baseline_ms(42);
  // A start on a connection that already has a monitor changes the settings of that monitor and
  // does not replace it. The pointer taken before this call therefore sees the new interval and
  // the idle flag below.
  auto [again_ok, again] = f.run("perf_start", {{"connId", "c1"}, {"intervalMs", 5000}, {"includeIdle", true}});
  ASSERT_TRUE(again_ok);
  // The first tick adds no sample to the history, hence the minus one: four ticks leave at least
  // three samples. More may have run since the ticks were copied, so an exact count would fail at
  // random.
  EXPECT_GE(again.at("history").as_array().size(), ticks.size() - 1);
  EXPECT_EQ(again.at("header").at("host"), "db1:27017");
  EXPECT_EQ(again.at("slow").as_array().size(), 1u);
  EXPECT_EQ(again.at("slowMs"), 42.0) << "the user's baseline, not the lowered threshold of the capture";
  EXPECT_EQ(monitor->config().interval, 5000ms);
  EXPECT_TRUE(monitor->config().include_idle);

  // No tick ever ran on the page's threads.
  for (auto id : f.app->threads()) {
    EXPECT_NE(id, f.app->main_thread());
    EXPECT_NE(id, std::this_thread::get_id());
  }

  // The state drops its monitor here, but the pointer held by the test keeps the object alive, so
  // its cancel token can still be read.
  auto [stop_ok, stopped] = f.run("perf_stop", {{"connId", "c1"}});
  EXPECT_TRUE(stop_ok && stopped.is_null());
  EXPECT_TRUE(monitor->cancel.is_cancelled());
  EXPECT_FALSE(f.state->monitor("c1"));
  // A tick that was already under way at the stop may still report. The first pause lets it finish
  // before the count is taken; only ticks after that count would be wrong.
  std::this_thread::sleep_for(400ms);
  const auto after_stop = f.app->ticks("c1").size();
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(f.app->ticks("c1").size(), after_stop) << "no tick after the stop";

  auto [fresh_ok, fresh] = f.run("perf_start", {{"connId", "c1"}});
  ASSERT_TRUE(fresh_ok);
  // Nothing of the old monitor is carried over: the history is empty and the baseline is the
  // server's 100 again, not the 42 set earlier.
  EXPECT_EQ(json::serialize(fresh), R"({"history":[],"header":null,"slow":[],"slowMs":1E2})");
}

TEST(PerfMonitorScripted, ArgumentsAndClosedConnections) {
  Fixture f;
  // The failed start must also leave no monitor behind, or something would poll a connection that
  // does not exist.
  auto [ok, error] = f.run("perf_start", {{"connId", "nope"}});
  EXPECT_FALSE(ok);
  EXPECT_EQ(error.at("code"), "conn.notConnected");
  EXPECT_FALSE(f.state->monitor("nope"));
  // Stopping is idempotent: a page may stop a connection that is already gone and gets the same
  // null reply as after a real stop.
  auto [stop_ok, stopped] = f.run("perf_stop", {{"connId", "nope"}});
  EXPECT_TRUE(stop_ok && stopped.is_null());
  // The connection is unknown here too, so a plain string in place of an error object with a code
  // shows that the arguments are read before the connection is looked up.
  auto [bad_ok, bad] = f.run("set_slow_ms", {{"connId", "nope"}, {"slowMs", 1.5}});
  EXPECT_FALSE(bad_ok);
  EXPECT_TRUE(bad.is_string()) << "a fraction is refused while the arguments are read";
}

TEST(PerfMonitorScripted, IntervalsAreClamped) {
  MongoMock mock("[]");
  ASSERT_TRUE(mock.started());
  Fixture f;
  f.connect("c1", mock.uri());
  // A null interval takes the default of 1000 ms; everything else is held between 250 and 60000
  // ms. Thus 100 is raised to 250, 251 passes unchanged and 600000 is cut to 60000.
  struct Case {
    json::value interval;
    std::chrono::milliseconds want;
  } cases[] = {{nullptr, 1000ms}, {0, 250ms}, {100, 250ms}, {251, 251ms}, {60000, 60000ms}, {600000, 60000ms}};
  for (const auto& c : cases) {
    // Every case goes to the same connection, so from the second one on this changes a running
    // monitor. Leaving out includeIdle gives false.
    auto [ok, reply] = f.run("perf_start", {{"connId", "c1"}, {"intervalMs", c.interval}});
    ASSERT_TRUE(ok) << json::serialize(reply);
    EXPECT_EQ(f.state->monitor("c1")->config().interval, c.want) << json::serialize(c.interval);
    EXPECT_FALSE(f.state->monitor("c1")->config().include_idle);
    EXPECT_TRUE(reply.at("slowMs").is_null()) << "profile answered without slowms";
  }
}

TEST(PerfMonitorScripted, OverlappingStartsMakeOneMonitor) {
  // The 0.2 s delay holds every start in its profile query long enough for the six calls to
  // overlap; without it they could simply run one after another and prove nothing.
  MongoMock mock(R"([{"command": "profile", "reply": {"slowms": 100, "ok": 1}, "delay": 0.2}])");
  ASSERT_TRUE(mock.started());
  Fixture f;
  f.connect("c1", mock.uri());
  std::vector<std::thread> callers;
  for (int i = 0; i < 6; ++i)
    callers.emplace_back([&] { EXPECT_TRUE(f.run("perf_start", {{"connId", "c1"}, {"intervalMs", 60000}}).first); });
  for (auto& t : callers) t.join();
  ASSERT_TRUE(f.app->wait_ticks("c1", 1));
  // Any surplus monitor would also tick at once, so half a second is enough to reveal it, while
  // the 60 s interval keeps the proper monitor from adding a second tick.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(f.app->ticks("c1").size(), 1u) << "one monitor, whose first tick comes at once and the next in a minute";
}

TEST(KillOpScripted, SendsTheOperationIdForm) {
  MongoMock mock(busy_server_rules(), true);
  ASSERT_TRUE(mock.started());
  Fixture f;
  f.connect("c1", mock.uri());
  // The id may be a plain number, a string with a shard name as a sharded cluster reports it, or a
  // long in Extended JSON.
  for (json::value opid : {json::value(12345), json::value("shard0:77"), json::parse(R"({"$numberLong": "42"})")}) {
    auto [ok, reply] = f.run("kill_op", {{"connId", "c1"}, {"opid", opid}});
    EXPECT_TRUE(ok && reply.is_null()) << json::serialize(reply);
  }
  // A fractional id is refused as an argument error, a plain string that names the field.
  auto [frac_ok, frac] = f.run("kill_op", {{"connId", "c1"}, {"opid", 1.5}});
  EXPECT_FALSE(frac_ok);
  EXPECT_NE(frac.as_string().find("opid"), json::string::npos);
  auto [bad_ok, bad] = f.run("kill_op", {{"connId", "gone"}, {"opid", json::parse(R"({"$numberLong": "oops"})")}});
  EXPECT_FALSE(bad_ok);
  EXPECT_EQ(bad.at("code"), "other") << "the unreadable id is reported before the connection is looked up";

  auto sent = mock.commands("killOp");
  ASSERT_EQ(sent.size(), 3u) << "nothing is sent for a fractional id";
  // The plain number goes out as a 64-bit integer, the same form as the explicit long below, while
  // the shard id stays a string.
  EXPECT_EQ(json::serialize(sent[0].at("doc").at("op")), R"({"$numberLong":"12345"})");
  EXPECT_EQ(sent[1].at("doc").at("op"), "shard0:77");
  EXPECT_EQ(json::serialize(sent[2].at("doc").at("op")), R"({"$numberLong":"42"})");
  EXPECT_EQ(sent[0].at("db"), "admin");
}

TEST(SetSlowMsScripted, ChangesTheServerAndTheBaseline) {
  MongoMock mock(busy_server_rules(), true);
  ASSERT_TRUE(mock.started());
  Fixture f;
  f.connect("c1", mock.uri());
  // The command works without a monitor: it changes the server and answers with the threshold that
  // was in force before, here the 100 of the scripted profile reply.
  auto [no_monitor_ok, previous] = f.run("set_slow_ms", {{"connId", "c1"}, {"slowMs", 250}});
  ASSERT_TRUE(no_monitor_ok) << json::serialize(previous);
  EXPECT_EQ(previous, 100.0);
  auto sent = mock.commands("profile");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(json::serialize(sent[0].at("doc").at("slowms")), R"({"$numberLong":"250"})");
  // Level -1 changes the threshold and leaves the profiling level as it is; 0, 1 or 2 would switch
  // the profiler.
  EXPECT_EQ(json::serialize(sent[0].at("doc").at("profile")), R"({"$numberInt":"-1"})");

  ASSERT_TRUE(f.run("perf_start", {{"connId", "c1"}, {"intervalMs", 60000}}).first);
  auto monitor = f.state->monitor("c1");
  ASSERT_TRUE(f.run("set_slow_ms", {{"connId", "c1"}, {"slowMs", 30}}).first);
  // With a monitor running, the new threshold also becomes its baseline, so the monitor need not
  // ask the server again.
  EXPECT_EQ(monitor->baseline_ms(), 30.0);

  // A capture could not put back a sample rate of 0.5 on this server: it goes back with the next
  // threshold, and the failure is forgotten only then. One recorded for another member (a former
  // primary) is not this threshold's to settle.
  const std::string here = mock.uri().substr(10, mock.uri().find('/', 10) - 10);  // 127.0.0.1:port
  monitor->capture->set_restore_failure(commands::patterns::RestoreFailure{100, 0.5, AppError("mongo.network"), "elsewhere:27017"});
  ASSERT_TRUE(f.run("set_slow_ms", {{"connId", "c1"}, {"slowMs", 35}}).first);
  EXPECT_FALSE(mock.commands("profile").back().at("doc").as_object().contains("sampleRate"));
  EXPECT_TRUE(monitor->capture->restore_failure());
  monitor->capture->set_restore_failure(commands::patterns::RestoreFailure{100, 0.5, AppError("mongo.network"), here});
  ASSERT_TRUE(f.run("set_slow_ms", {{"connId", "c1"}, {"slowMs", 40}}).first);
  // The outstanding sample rate travels in the same command as the new threshold, so both are
  // taken or refused together.
  const auto last = mock.commands("profile").back().at("doc");
  EXPECT_EQ(json::serialize(last.at("slowms")), R"({"$numberLong":"40"})");
  EXPECT_EQ(json::serialize(last.at("sampleRate")), R"({"$numberDouble":"0.5"})");
  EXPECT_FALSE(monitor->capture->restore_failure());

  monitor->capture->set(commands::patterns::Capture{{}, UINT64_MAX, 100, 1.0});
  // Counted before the call, because the earlier steps have already sent several profile commands;
  // only the difference matters.
  const auto profiles = mock.commands("profile").size();
  auto [capture_ok, refused] = f.run("set_slow_ms", {{"connId", "c1"}, {"slowMs", 500}});
  EXPECT_FALSE(capture_ok);
  EXPECT_EQ(json::serialize(refused), R"({"code":"patterns.captureActive","params":{},"detail":null})");
  EXPECT_EQ(mock.commands("profile").size(), profiles) << "nothing reaches the server during a capture";
  // The refused 500 must not reach the baseline, which stays at the 40 last accepted.
  EXPECT_EQ(monitor->baseline_ms(), 40.0);
}

TEST(SetSlowMsScripted, RefusedThresholdIsNoBaseline) {
  MongoMock mock(R"([{"command": "profile", "reply": {"ok": 0, "code": 13, "codeName": "Unauthorized",
                       "errmsg": "not authorized on admin to execute command"}}])");
  ASSERT_TRUE(mock.started());
  Fixture f;
  f.connect("c1", mock.uri());
  // perf_start treats the threshold as optional: when profile is refused it starts all the same
  // and reports null.
  auto [ok, reply] = f.run("perf_start", {{"connId", "c1"}, {"intervalMs", 60000}});
  ASSERT_TRUE(ok);
  EXPECT_TRUE(reply.at("slowMs").is_null()) << "a refused profile query is no error";
  const std::string here = mock.uri().substr(10, mock.uri().find('/', 10) - 10);  // 127.0.0.1:port
  f.state->monitor("c1")->capture->set_restore_failure(
      commands::patterns::RestoreFailure{100, 0.5, AppError("mongo.network"), here});
  auto [set_ok, error] = f.run("set_slow_ms", {{"connId", "c1"}, {"slowMs", 5}});
  EXPECT_FALSE(set_ok);
  // The same refusal that perf_start passes over is an error here, since changing the threshold is
  // all that was asked for. Baseline and restore failure may change only after the server has
  // accepted.
  EXPECT_EQ(error.at("code"), "mongo.unauthorized");
  EXPECT_FALSE(f.state->monitor("c1")->baseline_ms()) << "the server never took 5 ms";
  EXPECT_TRUE(f.state->monitor("c1")->capture->restore_failure()) << "the sample rate is still to be put back";
}

TEST(StopMonitorHook, RestoresTheProfilerOfARunningCapture) {
  MongoMock mock(busy_server_rules(), true);
  ASSERT_TRUE(mock.started());
  Fixture f;
  f.connect("c1", mock.uri());
  ASSERT_TRUE(f.run("perf_start", {{"connId", "c1"}, {"intervalMs", 60000}}).first);
  auto monitor = f.state->monitor("c1");
  // The last two values are the threshold and the sample rate to be put back when the capture
  // ends. 99.9 is chosen to show the conversion to a whole number.
  commands::patterns::Capture capture{{}, UINT64_MAX, 99.9, 0.5};
  auto capture_token = capture.token;
  monitor->capture->set(capture);
  // perf_start has sent a profile command of its own, so the restore is recognised as exactly one
  // more than this.
  const auto before = mock.commands("profile").size();
  EXPECT_TRUE(commands::metrics::stop_monitor_and_remove(*f.state, "c1"));
  EXPECT_FALSE(f.state->monitor("c1"));
  EXPECT_FALSE(f.state->client("c1"));
  EXPECT_TRUE(monitor->cancel.is_cancelled());
  EXPECT_FALSE(monitor->capture_until_ms());
  // The stop cancels the monitor's token but not the capture's own; the capture is ended by taking
  // it out of the monitor.
  EXPECT_FALSE(capture_token.is_cancelled());
  auto sent = mock.commands("profile");
  ASSERT_EQ(sent.size(), before + 1);
  const auto& doc = sent.back().at("doc").as_object();
  std::vector<std::string> keys;
  for (const auto& kv : doc) keys.emplace_back(kv.key());
  // The order counts, because MongoDB takes the first key of a command document as the command's
  // name. Only three keys are compared, as the driver adds fields of its own, such as $db, after
  // them.
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 3), (std::vector<std::string>{"profile", "slowms", "sampleRate"}));
  EXPECT_EQ(json::serialize(doc.at("profile")), R"({"$numberInt":"-1"})");
  EXPECT_EQ(json::serialize(doc.at("slowms")), R"({"$numberLong":"99"})") << "the fraction is cut";
  EXPECT_EQ(json::serialize(doc.at("sampleRate")), R"({"$numberDouble":"0.5"})");
  EXPECT_FALSE(commands::metrics::stop_monitor_and_remove(*f.state, "c1"));  // nothing left: no effect
}

// A perf_start racing a disconnect either finishes first (and disconnect stops its monitor) or
// finds the connection gone: no monitor is ever left polling a closed connection. Here it comes
// while the disconnect waits on the server to put the profiler back (every profile command
// takes a second).
TEST(StopMonitorHook, APerfStartRacingADisconnectLeavesNoMonitor) {
  MongoMock mock(R"([{"command": "profile", "reply": {"was": 0, "slowms": 100, "ok": 1}, "delay": 1}])");
  ASSERT_TRUE(mock.started());
  Fixture f;
  f.connect("c1", mock.uri());
  ASSERT_TRUE(f.run("perf_start", {{"connId", "c1"}, {"intervalMs", 60000}}).first);
  // The capture is what gives the disconnect something to restore, and so makes it wait a second
  // for the profile reply. Without it the window for the race would be too short to hit.
  f.state->monitor("c1")->capture->set(commands::patterns::Capture{{}, UINT64_MAX, 100, 1.0});
  auto closed = std::async(std::launch::async, [&] { return f.run("disconnect", {{"connId", "c1"}}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the disconnect is restoring now
  auto [started, reply] = f.run("perf_start", {{"connId", "c1"}, {"intervalMs", 60000}});
  EXPECT_TRUE(closed.get().first);
  EXPECT_FALSE(started) << json::serialize(reply);
  EXPECT_EQ(reply.at("code"), "conn.notConnected");
  auto left = f.state->monitor("c1");
  // Either outcome is right: no monitor at all, or one that is still registered but already
  // cancelled and so about to end.
  EXPECT_FALSE(left && !left->cancel.is_cancelled()) << "a monitor polls a closed connection";
}

TEST(PerfMonitorScripted, AServerThatStallsDelaysOnlyItsOwnMonitor) {
  MongoMock fast("[]");
  MongoMock stalled(R"([{"command": "serverStatus", "reply": {"ok": 1}, "delay": 4}])");
  ASSERT_TRUE(fast.started() && stalled.started());
  Fixture f;
  f.connect("fast", fast.uri());
  f.connect("slow", stalled.uri());
  ASSERT_TRUE(f.run("perf_start", {{"connId", "slow"}, {"intervalMs", 250}}).first);
  ASSERT_TRUE(f.run("perf_start", {{"connId", "fast"}, {"intervalMs", 250}}).first);
  // Five ticks need about one second, the first coming at once. The limit of 3 s stays below the 4
  // s stall, so the check that follows still finds the other monitor waiting for its first reply.
  EXPECT_TRUE(f.app->wait_ticks("fast", 5, 3s));
  EXPECT_TRUE(f.app->ticks("slow").empty()) << "its first tick still waits for serverStatus";
  // Stopped while its request hangs: that tick still reports, then the task ends.
  ASSERT_TRUE(f.run("perf_stop", {{"connId", "slow"}}).first);
  EXPECT_TRUE(f.app->wait_ticks("slow", 1, 10s));
  std::this_thread::sleep_for(500ms);
  // At 250 ms a monitor that went on would have started another round by now; the single tick is
  // the one that was hanging at the stop.
  EXPECT_EQ(f.app->ticks("slow").size(), 1u);
}

// FerretDB: a standalone server with no profiler, no top and no slow-query lines.
TEST(PerfMonitorFerretDB, StandaloneTicks) {
  const char* uri = std::getenv("ORVENDIX_TEST_MONGO_URI");
  if (!uri) GTEST_SKIP() << "ORVENDIX_TEST_MONGO_URI is not set (run inside scripts/test-env)";
  Fixture f;
  f.connect("ferret", uri);
  auto [ok, reply] = f.run("perf_start", {{"connId", "ferret"}, {"intervalMs", 250}});
  ASSERT_TRUE(ok) << json::serialize(reply);
  EXPECT_TRUE(reply.at("slowMs").is_null()) << "FerretDB has no profile command";
  // The second tick is needed for a sample, as the first has no predecessor.
  ASSERT_TRUE(f.app->wait_ticks("ferret", 2));
  auto ticks = f.app->ticks("ferret");
  for (const auto& t : ticks) {
    EXPECT_TRUE(t.at("error").is_null()) << json::serialize(t);
    EXPECT_EQ(t.at("header").at("process"), "ferretdb");
    EXPECT_TRUE(t.at("header").at("setName").is_null());
    EXPECT_TRUE(t.at("hot").is_null()) << "no top on FerretDB";
    EXPECT_EQ(t.at("hotError").at("params").at("codeName"), "CommandNotFound") << "which the page says";
    EXPECT_TRUE(t.at("opsError").is_null()) << "currentOp answers, with nothing in progress";
    EXPECT_TRUE(t.at("slow").as_array().empty());
  }
  EXPECT_FALSE(ticks[1].at("sample").is_null());
  // A server without opcounters yields a rate of zero, not null, so the sample itself is there.
  EXPECT_EQ(ticks[1].at("sample").at("insert"), 0.0);
  // The missing command that perf_start turned into a null threshold is passed on here as an error
  // with the server's code name.
  auto [err_ok, error] = f.run("set_slow_ms", {{"connId", "ferret"}, {"slowMs", 100}});
  EXPECT_FALSE(err_ok);
  EXPECT_EQ(error.at("code"), "mongo.command");
  EXPECT_EQ(error.at("params").at("codeName"), "CommandNotFound");
}

// mongo-java-server refuses currentOp, top and getLog: the ticks say so rather than show a server
// with no operations, no load and no slow queries.
TEST(PerfMonitorJavaServer, RefusedMonitoringCommandsReachThePage) {
  const char* uri = std::getenv("ORVENDIX_TEST_MONGO2_URI");
  if (!uri) GTEST_SKIP() << "ORVENDIX_TEST_MONGO2_URI is not set (run inside scripts/test-env)";
  Fixture f;
  f.connect("java", uri);
  auto [ok, reply] = f.run("perf_start", {{"connId", "java"}, {"intervalMs", 250}});
  ASSERT_TRUE(ok) << json::serialize(reply);
  ASSERT_TRUE(f.app->wait_ticks("java", 1));
  auto first = f.app->ticks("java").front();
  // A refused part has its own error field; the tick as a whole succeeds, since serverStatus
  // answered.
  EXPECT_TRUE(first.at("error").is_null()) << json::serialize(first);
  EXPECT_EQ(first.at("opsError").at("params").at("codeName"), "CommandNotFound") << json::serialize(first);
  EXPECT_EQ(first.at("hotError").at("params").at("codeName"), "CommandNotFound");
  EXPECT_EQ(first.at("slowError").at("code"), "mongo.command") << "the first tick reads the log";
  // The list is empty just as on an idle server, so only opsError tells the two apart.
  EXPECT_TRUE(first.at("ops").as_array().empty());
}

}  // namespace
