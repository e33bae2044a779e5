/*
 * Checks the application state that commands share: the registry of open connections and the table
 * of running jobs. Connections are looked up by id, and a collection handle taken from one must
 * stay usable after the connection is removed. A job is registered under an id and yields a token;
 * cancelling goes by id and reaches the newest token, while finishing names the token so that an
 * older run cannot remove its successor. The last test drives the same job table through the
 * cancel command.
 */
#include "state.h"

#include "commands/jobs.h"
#include "support/fake_app.h"

#include <boost/json/parse.hpp>
#include "support/print_app_error.h"

#include <gtest/gtest.h>

using namespace orvendix;
namespace json = boost::json;

namespace {

// A pool for an address nobody listens on: opening it connects to nothing.
std::shared_ptr<mongo::ClientPool> idle_pool() {
  bson_error_t error;
  auto pool = mongo::ClientPool::open("mongodb://127.0.0.1:9/?serverSelectionTimeoutMS=100", &error);
  // EXPECT rather than ASSERT, because the fatal form returns without a value and cannot be used
  // in a function that returns one.
  EXPECT_TRUE(pool) << error.message;
  return pool;
}

TEST(AppStateConnections, LookupIsExact) {
  AppState state;
  state.add_connection("Conn-1", {"local", "mongodb://127.0.0.1:9/", idle_pool()});
  EXPECT_TRUE(state.client("Conn-1").ok());
  for (const char* id : {"", "conn-1", "Conn-1 ", "Conn"}) {
    auto r = state.client(id);
    ASSERT_FALSE(r.ok()) << id;
    EXPECT_EQ(r.error(), AppError("conn.notConnected")) << id;
  }
}

TEST(AppStateConnections, HandleOutlivesDisconnect) {
  AppState state;
  state.add_connection("c", {"local", "mongodb://127.0.0.1:9/", idle_pool()});
  // The handle is taken while the connection is still registered. The odd names are accepted, as
  // no server is asked about them.
  auto coll = collection(state, "c", "no such db", "no.such$coll");
  ASSERT_TRUE(coll.ok());
  auto removed = state.remove_connection("c");
  ASSERT_TRUE(removed);
  removed.reset();  // the registry's pool handle is gone; the collection still holds the pool
  EXPECT_FALSE(state.client("c").ok());
  EXPECT_EQ(collection(state, "c", "db", "coll").error(), AppError("conn.notConnected"));
  // Reads through the handle after the registry has let go of the pool, which works only if the
  // handle keeps what it needs alive.
  EXPECT_STREQ(mongoc_collection_get_name(coll->get()), "no.such$coll");
}

// Each step: an operation on the job "j" and what it answers; tokens are numbered by their
// register call.
TEST(AppStateJobs, Lifecycle) {
  enum Op { reg, cancel, finish };
  struct Step {
    Op op;
    int token;       // register: the token's number; finish: whose finish
    // Left out in register and finish steps, where it defaults to false and is not checked.
    bool answer;     // cancel's answer
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<bool> cancelled;  // per token at the end
  } cases[] = {
      {"never registered", {{cancel, 0, false}, {finish, 0, false}, {cancel, 0, false}}, {}},
      {"cancel twice", {{reg, 0}, {cancel, 0, true}, {cancel, 0, true}, {finish, 0}, {cancel, 0, false}}, {true}},
      {"cancel after finish", {{reg, 0}, {finish, 0}, {cancel, 0, false}}, {false}},
      {"replaced: only the newer is cancelled", {{reg, 0}, {reg, 1}, {cancel, 0, true}}, {false, true}},
      {"replaced: the older finishing leaves the newer reachable",
       {{reg, 0}, {reg, 1}, {finish, 0}, {cancel, 0, true}, {finish, 1}, {cancel, 0, false}}, {false, true}},
      {"replaced: the newer finishing removes the entry", {{reg, 0}, {reg, 1}, {finish, 1}, {cancel, 0, false}},
       {false, false}},
  };
  for (const auto& c : cases) {
    AppState state;
    std::vector<runtime::CancellationToken> tokens;
    for (const auto& s : c.steps) {
      switch (s.op) {
        // Tokens are stored in the order of registration, which is what the token numbers in the
        // steps index.
        case reg: tokens.push_back(state.register_job("j")); break;
        case cancel: EXPECT_EQ(state.cancel_job("j"), s.answer) << c.name; break;
        case finish:
          // The "never registered" case finishes without having a token, so a default one stands
          // in and the index stays within the vector.
          state.finish_job("j", s.token < int(tokens.size()) ? tokens[s.token] : runtime::CancellationToken());
          break;
      }
    }
    ASSERT_EQ(tokens.size(), c.cancelled.size()) << c.name;
    for (std::size_t i = 0; i < tokens.size(); ++i) EXPECT_EQ(tokens[i].is_cancelled(), c.cancelled[i]) << c.name << " #" << i;
  }
}

TEST(AppStateJobs, ScopeFinishesWhateverTheOutcome) {
  AppState state;
  int callbacks = 0;
  {
    JobScope job(state, "export-1");
    // The callback refers to a counter declared outside the block, so it outlives the scope object
    // that is destroyed at the block's end.
    job.token().on_cancel([&] { ++callbacks; });
    EXPECT_TRUE(state.cancel_job("export-1"));
    EXPECT_TRUE(state.cancel_job("export-1"));
    EXPECT_TRUE(job.token().is_cancelled());
  }
  EXPECT_EQ(callbacks, 1);  // the job sees one cancellation
  EXPECT_FALSE(state.cancel_job("export-1"));
}

TEST(CancelJobCommand, AnswersWhetherAJobWasFound) {
  auto app = std::make_shared<orvendix::test_support::FakeApp>();
  auto state = std::make_shared<AppState>();
  // The command finds its state through the app, so this must be the same object the test
  // registers the job in.
  app->manage(state);
  CommandTable table;
  commands::register_core_commands(table);
  const Command* cmd = table.find("cancel_job");
  ASSERT_NE(cmd, nullptr);
  EXPECT_EQ(cmd->runs, Runs::async);
  auto token = state->register_job("job-7");
  struct Case {
    const char* args;
    bool answer;
  } cases[] = {{R"({"jobId":"job-7"})", true}, {R"({"jobId":"job-8"})", false}};
  for (const auto& c : cases) {
    json::object args = json::parse(c.args).as_object();
    Invocation in("cancel_job", args, app);
    // Calls the body directly, without the dispatcher. An unknown job is a successful answer of
    // false, not an error.
    auto r = cmd->body(in);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, json::value(c.answer)) << c.args;
  }
  EXPECT_TRUE(token.is_cancelled());
}

}  // namespace
