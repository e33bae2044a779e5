// A pattern capture driven through the real performance monitor, as the program wires them at
// start-up: the capture lives in the monitor, the monitor refuses a new slow threshold meanwhile,
// and disconnecting puts the server's profiler settings back. Scripted wire replies: the test
// server has no profiler.
#include "commands/patterns/commands.h"
#include "commands/patterns/monitor_binding.h"
#include "commands/connection/connect.h"
#include "commands/metrics/monitor.h"
#include "state.h"
#include "support/command_call.h"
#include "support/fake_app.h"
#include "support/mongo_mock.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace orvendix;
namespace json = boost::json;
using test_support::call;
using namespace std::chrono_literals;

namespace {

// Connection "c1" to the mock, with captures held by the real performance monitor.
void connect_on_monitor(test_support::MongoMock& mock, test_support::FakeApp& app, const std::shared_ptr<AppState>& state) {
  bson_error_t error;
  auto pool = mongo::ClientPool::open(mock.uri(), &error);
  ASSERT_TRUE(pool) << error.message;
  app.manage(state);
  state->add_connection("c1", ActiveConnection{"mock", mock.uri(), pool});
  commands::patterns::set_monitor_access(commands::patterns::perf_monitor_access());
}

TEST(CaptureOnMonitor, TheMonitorHoldsTheCaptureAndDisconnectRestores) {
  // The profiler is read by perf_start and again by the capture, then lowered and put back.
  const std::string read = R"({"was": 0, "slowms": {"$numberInt": "200"}, "sampleRate": 1.0, "ok": 1})";
  test_support::MongoMock mock(R"([{"command": "profile", "replies": [)" + read + ", " + read + R"(, {"ok": 1}]}])", true);
  ASSERT_TRUE(mock.started());
  auto app = std::make_shared<test_support::FakeApp>();
  auto state = std::make_shared<AppState>();
  ASSERT_NO_FATAL_FAILURE(connect_on_monitor(mock, *app, state));

  // No monitor yet: nothing to capture with.
  auto refused = call(app, "pattern_capture_start", json::object{{"connId", "c1"}, {"seconds", 60}, {"sampleRate", 0.5}});
  EXPECT_EQ(refused.second.at("code"), "patterns.noMonitor");

  ASSERT_TRUE(call(app, "perf_start", json::object{{"connId", "c1"}, {"intervalMs", 250}}).first);
  auto started = call(app, "pattern_capture_start", json::object{{"connId", "c1"}, {"seconds", 60}, {"sampleRate", 0.5}});
  ASSERT_TRUE(started.first) << json::serialize(started.second);
  EXPECT_EQ(started.second.at("previousSlowMs").to_number<double>(), 200);
  auto monitor = state->monitor("c1");
  ASSERT_TRUE(monitor);
  EXPECT_TRUE(monitor->capture_until_ms());
  EXPECT_EQ(call(app, "set_slow_ms", json::object{{"connId", "c1"}, {"slowMs", 50}}).second.at("code"),
            "patterns.captureActive");
  auto report = call(app, "query_patterns", {});
  ASSERT_TRUE(report.first);
  EXPECT_EQ(report.second.at("servers").at(0).at("connId"), "c1");
  EXPECT_FALSE(report.second.at("servers").at(0).at("captureUntilMs").is_null());

  commands::connection::disconnect(*state, "c1");
  EXPECT_FALSE(monitor->capture_until_ms());
  auto profiles = mock.commands("profile");
  ASSERT_GE(profiles.size(), 3u);  // read, lowered, put back
  const auto& last = profiles.back().at("doc");
  EXPECT_EQ(last.at("slowms"), json::parse(R"({"$numberLong": "200"})"));
  EXPECT_EQ(last.at("sampleRate"), json::parse(R"({"$numberDouble": "1.0"})"));
}

// A restore that still fails once the monitor has stopped is not forgotten: the next monitor on
// the connection writes the recorded settings back before it reads the threshold, so the next
// capture takes the server's own settings as its previous ones, not the lowered threshold.
// Scripted: the mock keeps its profiler settings as a server does and refuses three restores.
TEST(CaptureOnMonitor, ARestoreThatFailedAfterTheMonitorStoppedIsRepairedByTheNextStart) {
  const std::string refused = R"({"ok": 0, "errmsg": "not now", "code": 8000, "codeName": "AtlasError"})";
  // perf_start's read, the capture's read and lowering; the two restore attempts and the last
  // one once the monitor has stopped are refused; then the profiler works again.
  test_support::MongoMock mock(R"([{"command": "profile", "settings": {"slowms": 200, "sampleRate": 1.0}, "replies":
      ["profiler", "profiler", "profiler", )" + refused + ", " + refused + ", " + refused + R"(, "profiler"]}])", true);
  ASSERT_TRUE(mock.started());
  auto app = std::make_shared<test_support::FakeApp>();
  auto state = std::make_shared<AppState>();
  ASSERT_NO_FATAL_FAILURE(connect_on_monitor(mock, *app, state));
  const json::object start{{"connId", "c1"}, {"seconds", 60}, {"sampleRate", 0.5}};

  ASSERT_TRUE(call(app, "perf_start", json::object{{"connId", "c1"}, {"intervalMs", 250}}).first);
  auto first = call(app, "pattern_capture_start", start);
  ASSERT_TRUE(first.first) << json::serialize(first.second);
  EXPECT_EQ(first.second.at("previousSlowMs").to_number<double>(), 200);
  ASSERT_TRUE(call(app, "perf_stop", json::object{{"connId", "c1"}}).first);
  auto slot = state->capture_slot("c1");
  ASSERT_TRUE(slot);
  const auto end = std::chrono::steady_clock::now() + 15s;
  while ((slot->until_ms() || mock.commands("profile").size() < 6) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(20ms);
  ASSERT_EQ(mock.commands("profile").size(), 6u);
  std::this_thread::sleep_for(500ms);  // the timer records its last failure after that reply
  ASSERT_TRUE(slot->restore_failure());

  auto restarted = call(app, "perf_start", json::object{{"connId", "c1"}, {"intervalMs", 250}});
  ASSERT_TRUE(restarted.first) << json::serialize(restarted.second);
  EXPECT_EQ(restarted.second.at("slowMs").to_number<double>(), 200);  // not the lowered 0
  EXPECT_FALSE(slot->restore_failure());
  auto second = call(app, "pattern_capture_start", start);
  ASSERT_TRUE(second.first) << json::serialize(second.second);
  EXPECT_EQ(second.second.at("previousSlowMs").to_number<double>(), 200);
  EXPECT_EQ(second.second.at("previousSampleRate").to_number<double>(), 1.0);

  commands::connection::disconnect(*state, "c1");
  auto profiles = mock.commands("profile");
  ASSERT_GE(profiles.size(), 7u);
  // the repair, then the new monitor's read
  EXPECT_EQ(profiles[6].at("doc").at("slowms"), json::parse(R"({"$numberLong": "200"})"));
  const auto& last = profiles.back().at("doc");
  EXPECT_EQ(last.at("slowms"), json::parse(R"({"$numberLong": "200"})"));
  EXPECT_EQ(last.at("sampleRate"), json::parse(R"({"$numberDouble": "1.0"})"));
}

}  // namespace
