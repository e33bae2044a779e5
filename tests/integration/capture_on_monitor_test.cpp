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

using namespace orvendix;
namespace json = boost::json;
using test_support::call;

namespace {

TEST(CaptureOnMonitor, TheMonitorHoldsTheCaptureAndDisconnectRestores) {
  // The profiler is read by perf_start and again by the capture, then lowered and put back.
  const std::string read = R"({"was": 0, "slowms": {"$numberInt": "200"}, "sampleRate": 1.0, "ok": 1})";
  test_support::MongoMock mock(R"([{"command": "profile", "replies": [)" + read + ", " + read + R"(, {"ok": 1}]}])", true);
  ASSERT_TRUE(mock.started());
  bson_error_t error;
  auto pool = mongo::ClientPool::open(mock.uri(), &error);
  ASSERT_TRUE(pool) << error.message;
  auto app = std::make_shared<test_support::FakeApp>();
  auto state = std::make_shared<AppState>();
  app->manage(state);
  state->add_connection("c1", ActiveConnection{"mock", mock.uri(), pool});
  commands::patterns::set_monitor_access(commands::patterns::perf_monitor_access());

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

}  // namespace
