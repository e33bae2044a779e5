/*
 * Checks the path a command takes from its name and JSON arguments to the answer a responder
 * records. A table of small handlers is built for each fixture test, FakeApp supplies the managed
 * state and the main thread, and RecordingResponder keeps the outcome until the test asks for it
 * with get(). An unknown name shows only in the return value of dispatch, while a bad argument,
 * missing state, returned error or exception arrives as a rejection through the responder. The
 * last tests look at which thread answers and in what order.
 */
#include "dispatch.h"

#include "support/fake_app.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace orvendix;
using orvendix::test_support::FakeApp;
using orvendix::test_support::RecordingResponder;
namespace json = boost::json;

namespace {

// Only the type matters: the fixture manages one so that the state lookup in count_documents
// succeeds.
struct Counter {
  int n = 0;
};

// Commands shaped like the real ones, echoing what they decoded.
CommandTable table() {
  CommandTable t;
  t.add("count_documents", Runs::async, [](Invocation& in) -> Reply {
    in.state<Counter>("state");
    // These three are decoded for their checks alone. With db missing, connId has already passed,
    // so the rejection names `db`.
    auto conn = in.arg<std::string>("connId");
    auto db = in.arg<std::string>("db");
    auto coll = in.arg<std::string>("coll");
    // A missing key and an explicit null both give an empty optional, echoed as null; a present
    // value of the wrong kind, such as -1 for maxTimeMs, is still rejected.
    auto filter = in.opt<std::string>("filter");
    auto max = in.opt<std::uint64_t>("maxTimeMs");
    return json::value{{"filter", filter ? json::value(*filter) : json::value(nullptr)},
                       {"maxTimeMs", max ? json::value(*max) : json::value(nullptr)}};
  });
  t.add("shell_resize", Runs::sync, [](Invocation& in) -> Reply {
    auto id = in.arg<std::string>("id");
    // Braced initialisers run left to right, so cols is decoded before rows.
    return json::value{{"cols", in.arg<std::uint32_t>("cols")}, {"rows", in.arg<std::uint32_t>("rows")}};
  });
  // Echoes the decoded text, not the input, so upper-case hex is seen to come back in lower case.
  t.add("ai_chat", Runs::sync, [](Invocation& in) -> Reply { return json::value(in.arg<Uuid>("id").text); });
  t.add("fails", Runs::async, [](Invocation&) -> Reply { return AppError("conn.notConnected"); });
  t.add("needs_vault", Runs::sync, [](Invocation& in) -> Reply {
    // A type local to this lambda cannot be managed by the fixture, so the lookup is bound to
    // fail.
    struct VaultState {};
    in.state<VaultState>("vault");
    return json::value(nullptr);
  });
  t.add("throws", Runs::async, [](Invocation&) -> Reply { throw std::runtime_error("boom"); });
  // An int carries no what() text, so the expected detail is the fixed "unknown failure".
  t.add("throws_anything", Runs::blocking, [](Invocation&) -> Reply { throw 42; });
  t.add("sleep", Runs::async, [](Invocation& in) -> Reply {
    auto ms = in.arg<std::uint64_t>("ms");
    // Holds its thread for the whole wait, so two sleeps overlap only if async commands can run on
    // separate threads.
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return json::value(ms);
  });
  return t;
}

// Returns whether the command resolved, with its answer or rejection. The name must be in the
// table and args must be the text of a JSON object, since as_object() throws on anything else.
std::pair<bool, json::value> call(const std::shared_ptr<FakeApp>& app, const CommandTable& t, const std::string& name,
                                  const char* args) {
  auto r = std::make_shared<RecordingResponder>();
  EXPECT_TRUE(dispatch(t, app, name, json::parse(args).as_object(), r));
  return r->get();
}

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override { app->manage(std::make_shared<Counter>()); }
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
  CommandTable commands = table();
};

TEST_F(Dispatch, NamesMatchExactly) {
  auto r = std::make_shared<RecordingResponder>();
  for (auto name : {"Count_documents", "count_documents ", "count", ""})
    EXPECT_FALSE(dispatch(commands, app, name, {}, r)) << name;
}

TEST_F(Dispatch, ArgumentsAndTheirRejections) {
  // For the 32-bit cols, 80.0 passes as 80 because nothing is lost, 2.5 does not, and 4294967296
  // is 2^32, one past the largest value.
  struct Case {
    const char* cmd;
    const char* args;
    bool ok;
    const char* answer;  // the JSON answer, or the start of the rejection text
  } cases[] = {
      {"count_documents", R"({"connId":"c","db":"d","coll":"x"})", true, R"({"filter":null,"maxTimeMs":null})"},
      {"count_documents", R"({"connId":"c","db":"d","coll":"x","filter":null})", true, R"({"filter":null,"maxTimeMs":null})"},
      {"count_documents", R"({"connId":"c","db":"d","coll":"x","filter":"{a:1}","maxTimeMs":5,"extra":[1]})", true,
       R"({"filter":"{a:1}","maxTimeMs":5})"},
      {"count_documents", R"({"connId":"c","coll":"x"})", false,
       "\"invalid args `db` for command `count_documents`: command count_documents missing required key db\""},
      {"count_documents", R"({"connId":"c","db":null,"coll":"x"})", false,
       "\"invalid args `db` for command `count_documents`: command count_documents missing required key db\""},
      {"count_documents", R"({"connId":"c","db":7,"coll":"x"})", false, "\"invalid args `db` for command `count_documents`: "},
      {"count_documents", R"({"connId":"c","db":"d","coll":"x","maxTimeMs":-1})", false,
       "\"invalid args `maxTimeMs` for command `count_documents`: "},
      {"shell_resize", R"({"id":"s","cols":0,"rows":24})", true, R"({"cols":0,"rows":24})"},
      {"shell_resize", R"({"id":"s","cols":80.0,"rows":24})", true, R"({"cols":80,"rows":24})"},
      {"shell_resize", R"({"id":"s","cols":-1,"rows":24})", false, "\"invalid args `cols` for command `shell_resize`: "},
      {"shell_resize", R"({"id":"s","cols":2.5,"rows":24})", false, "\"invalid args `cols` for command `shell_resize`: "},
      {"shell_resize", R"({"id":"s","cols":4294967296,"rows":24})", false, "\"invalid args `cols` for command `shell_resize`: "},
      {"shell_resize", R"({"id":"s","cols":"80","rows":24})", false, "\"invalid args `cols` for command `shell_resize`: "},
      {"ai_chat", R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E"})", true, R"("0f8fad5b-d9cb-469f-a165-70867728950e")"},
      {"ai_chat", R"({"id":"0f8fad5bd9cb469fa16570867728950e"})", false, "\"invalid args `id` for command `ai_chat`: "},
      {"ai_chat", R"({"id":"../../etc/passwd"})", false, "\"invalid args `id` for command `ai_chat`: "},
      {"needs_vault", R"({})", false, "\"state not managed for field `vault` on command `needs_vault`"},
      {"fails", R"({})", false, R"({"code":"conn.notConnected","params":{},"detail":null})"},
      {"throws", R"({})", false, R"({"code":"other","params":{},"detail":"boom"})"},
      {"throws_anything", R"({})", false, R"({"code":"other","params":{},"detail":"unknown failure"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cmd) + " " + c.args);
    auto [ok, value] = call(app, commands, c.cmd, c.args);
    EXPECT_EQ(ok, c.ok);
    std::string text = json::serialize(value);
    // Structured errors are compared whole; text rejections only by their start, because the rest
    // is the decoder's wording. The answer must not be empty, as front() needs a character.
    if (c.ok || std::string_view(c.answer).front() == '{')
      EXPECT_EQ(text, c.answer);
    else
      EXPECT_EQ(text.substr(0, std::strlen(c.answer)), c.answer);
  }
}

TEST(CommandTable, RefusesANameTwice) {
  CommandTable t;
  t.add("cancel_job", Runs::async, [](Invocation&) -> Reply { return json::value(true); });
  // The two modes differ so that the check below can tell which registration the table holds.
  EXPECT_THROW(t.add("cancel_job", Runs::sync, [](Invocation&) -> Reply { return json::value(false); }),
               std::logic_error);
  EXPECT_EQ(t.find("cancel_job")->runs, Runs::async);  // the first stays
}

TEST_F(Dispatch, SyncOnTheMainThreadAsyncOffIt) {
  auto sync = std::make_shared<RecordingResponder>();
  dispatch(commands, app, "shell_resize", json::parse(R"({"id":"s","cols":1,"rows":1})").as_object(), sync);
  sync->get();
  EXPECT_EQ(sync->answered_on(), app->main_thread());

  auto async = std::make_shared<RecordingResponder>();
  dispatch(commands, app, "sleep", json::parse(R"({"ms":0})").as_object(), async);
  async->get();
  EXPECT_NE(async->answered_on(), app->main_thread());
}

TEST_F(Dispatch, AsyncCallsAnswerInCompletionOrder) {
  std::mutex m;
  std::vector<std::uint64_t> order;
  struct Probe : RecordingResponder {
    std::mutex* m;
    std::vector<std::uint64_t>* order;
    void resolve(json::value v) override {
      {
        // Recorded before the base class is told, so once get() has returned for both probes the
        // test can read the order without the lock.
        std::lock_guard lock(*m);
        order->push_back(v.to_number<std::uint64_t>());
      }
      RecordingResponder::resolve(std::move(v));
    }
  };
  auto slow = std::make_shared<Probe>(), fast = std::make_shared<Probe>();
  for (auto* p : {slow.get(), fast.get()}) p->m = &m, p->order = &order;
  // The longer sleep is dispatched first: calls run one after another would give {300, 1},
  // overlapping ones give {1, 300}.
  dispatch(commands, app, "sleep", json::parse(R"({"ms":300})").as_object(), slow);
  dispatch(commands, app, "sleep", json::parse(R"({"ms":1})").as_object(), fast);
  slow->get();
  fast->get();
  EXPECT_EQ(order, (std::vector<std::uint64_t>{1, 300}));
}

}  // namespace
