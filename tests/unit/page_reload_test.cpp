// A page whose web process ended is loaded again: how often (ReloadGuard), and what the intake
// does with the calls and event subscriptions of the page that went.
#include "platform/desktop/builtins.h"
#include "platform/desktop/intake.h"
#include "platform/desktop/window.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

using namespace orvendix::desktop;
namespace json = boost::json;

namespace {

constexpr std::int64_t kSecond = 1'000'000;

TEST(ReloadGuard, AtMostThreeReloadsWithinAMinute) {
  struct Case {
    const char* what;
    std::vector<std::int64_t> deaths;  // seconds
    std::vector<bool> allowed;
  };
  const Case cases[] = {
      {"three quick deaths are reloaded, the fourth is not", {0, 1, 2, 3, 4}, {true, true, true, false, false}},
      {"deaths a minute apart never stop it", {0, 60, 120, 180, 240}, {true, true, true, true, true}},
      {"the oldest death leaves the window", {0, 10, 20, 59, 60}, {true, true, true, false, true}},
  };
  for (const auto& c : cases) {
    ReloadGuard guard;
    for (std::size_t i = 0; i < c.deaths.size(); ++i)
      EXPECT_EQ(guard.allow(c.deaths[i] * kSecond), c.allowed[i]) << c.what << ", death " << i;
  }
}

TEST(ReloadGuard, TheUsersRequestStartsTheCountOver) {
  ReloadGuard guard;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(guard.allow(i * kSecond));
  ASSERT_FALSE(guard.allow(3 * kSecond));
  guard.reset();
  EXPECT_TRUE(guard.allow(4 * kSecond));
}

// What reached the page, with the page each message was meant for.
struct Delivered {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<std::uint64_t, json::object>> messages;

  void add(std::uint64_t page, const std::string& text) {
    std::lock_guard lock(mutex);
    messages.emplace_back(page, json::parse(text).as_object());
    cv.notify_all();
  }
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return messages.size() >= count; });
  }
};

PostedCall posted(std::uint64_t page, std::string_view text) {
  return PostedCall{std::string(app_origin), true, CallText(text), page};
}

TEST(IntakePages, AGonePageHasItsCallsDroppedAndItsSubscriptionsEnded) {
  auto builtins = std::make_shared<Builtins>(Identity{"Orvendix", "9.9.9", "x"}, [] { return nullptr; });
  std::atomic<std::uint64_t> page{1};
  Delivered delivered;
  std::atomic<int> run{0};
  Intake intake(builtins, [&](std::uint64_t to, std::string m) { delivered.add(to, m); }, &page);
  intake.set_router([&](const std::string&, json::object, std::shared_ptr<Responder> r) {
    ++run;
    r->resolve(json::value("done"));
    return true;
  });

  intake.receive(posted(1, R"({"id":1,"cmd":"plugin:event|listen","args":{"event":"job-progress"}})"));
  ASSERT_TRUE(delivered.wait_for(1));
  EXPECT_TRUE(builtins->listeners().listening("job-progress"));

  // The page's process ends; a call it posted just before is still queued.
  page = 2;
  intake.page_gone();
  intake.receive(posted(1, R"({"id":2,"cmd":"find_documents","args":{}})"));
  // The new page numbers its calls from 1 again.
  intake.receive(posted(2, R"({"id":1,"cmd":"list_active_connections","args":{}})"));
  ASSERT_TRUE(delivered.wait_for(2));

  EXPECT_EQ(run.load(), 1);  // the dead page's call never ran
  std::lock_guard lock(delivered.mutex);
  ASSERT_EQ(delivered.messages.size(), 2u);
  EXPECT_EQ(delivered.messages[0].first, 1u);
  EXPECT_EQ(delivered.messages[1].first, 2u);  // the answer is addressed to the new page only
  EXPECT_EQ(delivered.messages[1].second.at("value"), "done");
  EXPECT_FALSE(builtins->listeners().listening("job-progress"));
}

}  // namespace
