// Page calls are taken in and quick ones answered however busy the blocking pool is: every
// blocking thread here waits on a server that never answers (a scripted server holds the
// replies), and cancel_job, a synchronous command, a built-in operation and an asset still answer.
#include "commands/jobs.h"
#include "dispatch.h"
#include "platform/desktop/asset_scheme.h"
#include "platform/desktop/intake.h"
#include "platform/mongo/client_pool.h"
#include "state.h"
#include "support/fake_app.h"
#include "support/mongo_mock.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace orvendix::desktop {
extern const AssetTable embedded_assets;
}

using namespace orvendix;
namespace json = boost::json;

namespace {

// What reached the page, in order.
class Page {
 public:
  void deliver(std::string message) {
    std::lock_guard lock(mutex_);
    replies_.push_back(json::parse(message).as_object());
    cv_.notify_all();
  }
  // Waits until `id` is answered; its reply.
  json::object reply(std::string_view id) {
    std::unique_lock lock(mutex_);
    json::object* found = nullptr;
    cv_.wait_for(lock, std::chrono::seconds(30), [&] { return (found = find(id)) != nullptr; });
    return found ? *found : json::object{};
  }
  bool answered(std::string_view id) {
    std::lock_guard lock(mutex_);
    return find(id) != nullptr;
  }
  std::vector<std::string> order() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> ids;
    for (const auto& r : replies_) ids.emplace_back(r.at("id").as_string());
    return ids;
  }

 private:
  json::object* find(std::string_view id) {
    for (auto& r : replies_)
      if (r.at("id").is_string() && r.at("id").get_string() == id) return &r;
    return nullptr;
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<json::object> replies_;
};

desktop::PostedCall call_text(std::string_view id, std::string_view cmd, json::object args = {}) {
  json::object message{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}};
  return {"orvendix://app", true, desktop::CallText(json::serialize(message))};
}

TEST(Intake, QuickCallsAnswerWhileEveryBlockingThreadWaitsOnAServer) {
  auto server = std::make_unique<test_support::MongoMock>(R"([{"command": "hold", "hold": true}])");
  ASSERT_TRUE(server->started());
  bson_error_t error;
  auto pool = mongo::ClientPool::open(server->uri(), &error);
  ASSERT_TRUE(pool) << error.message;

  runtime::Runtime runtime({2, 2});
  auto app = std::make_shared<test_support::FakeApp>();
  auto state = std::make_shared<AppState>();
  app->manage(state);

  std::mutex started_mutex;
  std::condition_variable started_cv;
  int started = 0;
  CommandTable table;
  commands::register_core_commands(table);
  table.add("wait_on_server", Runs::blocking, [&, pool](Invocation& in) -> Reply {
    JobScope job(in.state<AppState>("state"), in.arg<std::string>("jobId"));
    in.answer_on_cancel(job.token());
    {
      std::lock_guard lock(started_mutex);
      ++started;
      started_cv.notify_all();
    }
    bson_t* cmd = BCON_NEW("hold", BCON_INT32(1));
    bson_t reply;
    bson_error_t error;
    bool ok = pool->lease()->command("admin", *cmd, &reply, &error);
    bson_destroy(cmd);
    bson_destroy(&reply);
    if (!ok) return AppError::from(error);
    return json::value("answered");
  });
  table.add("ping", Runs::sync, [](Invocation&) -> Reply { return json::value("pong"); });

  Page page;
  desktop::Intake intake(std::make_shared<desktop::Builtins>(desktop::Identity{"Orvendix", "9.9.9", "x"},
                                                             [] { return nullptr; }),
                         [&page](std::string m) { page.deliver(std::move(m)); });
  intake.set_router([&](const std::string& name, json::object args, std::shared_ptr<desktop::Responder> r) {
    return dispatch(table, app, name, std::move(args), std::move(r), runtime);
  });

  // Both blocking threads wait on the server, and a third call waits for a thread.
  for (int i = 0; i < 3; ++i)
    intake.receive(call_text("hold-" + std::to_string(i), "wait_on_server", {{"jobId", "job-" + std::to_string(i)}}));
  {
    std::unique_lock lock(started_mutex);
    ASSERT_TRUE(started_cv.wait_for(lock, std::chrono::seconds(30), [&] { return started == 2; }));
  }

  intake.receive(call_text("cancel-0", "cancel_job", {{"jobId", "job-0"}}));
  intake.receive(call_text("ping", "ping"));
  intake.receive(call_text("version", "plugin:app|version"));
  std::mutex asset_mutex;
  std::condition_variable asset_cv;
  std::optional<desktop::AssetResponse> asset;
  desktop::serve_asset_async(runtime, desktop::embedded_assets, "/index.html", [&](desktop::AssetResponse r) {
    std::lock_guard lock(asset_mutex);
    asset = std::move(r);
    asset_cv.notify_all();
  });

  EXPECT_EQ(page.reply("cancel-0").at("value"), true);
  EXPECT_EQ(page.reply("ping").at("value"), "pong");
  EXPECT_EQ(page.reply("version").at("value"), "9.9.9");
  {
    std::unique_lock lock(asset_mutex);
    ASSERT_TRUE(asset_cv.wait_for(lock, std::chrono::seconds(30), [&] { return asset.has_value(); }));
    EXPECT_EQ(asset->status, 200);
    EXPECT_EQ(asset->content_type, "text/html");
  }
  // The cancelled job answers the moment its token trips, before cancel_job itself; the other
  // held call is still waiting.
  json::object cancelled = page.reply("hold-0");
  EXPECT_EQ(cancelled.at("ok"), false);
  EXPECT_EQ(cancelled.at("value").at("code"), "job.cancelled");
  auto order = page.order();
  auto at = [&](const char* id) { return std::find(order.begin(), order.end(), id) - order.begin(); };
  EXPECT_LT(at("hold-0"), at("cancel-0"));
  EXPECT_EQ(order.size(), 4u);  // nothing else: the other calls still wait on the server
  EXPECT_FALSE(page.answered("hold-1"));

  intake.receive(call_text("cancel-1", "cancel_job", {{"jobId", "job-1"}}));
  EXPECT_EQ(page.reply("hold-1").at("value").at("code"), "job.cancelled");
  EXPECT_EQ(page.reply("cancel-1").at("value"), true);

  // The server goes away: the held threads return, the queued call runs and fails on its own,
  // and every job has left the registry.
  server.reset();
  json::object last = page.reply("hold-2");
  EXPECT_EQ(last.at("ok"), false);
  EXPECT_EQ(last.at("value").at("code").as_string().subview(0, 5), "mongo");
  for (const char* id : {"job-0", "job-1", "job-2"}) {
    // A job leaves the registry when its body ends, which may be just after its answer.
    for (int i = 0; i < 300 && state->cancel_job(id); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(state->cancel_job(id)) << id;
  }
  auto all = page.order();
  for (const char* id : {"hold-0", "hold-1", "hold-2"})
    EXPECT_EQ(std::count(all.begin(), all.end(), id), 1) << id;  // answered exactly once
}

}  // namespace
