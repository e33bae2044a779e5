// Calls commands of the real command table against an open connection, as the page would: an
// AppState holding one connection to the test server (or to a scripted server), a window-less app,
// and a database of the test's own that is dropped afterwards.
#pragma once

#include "dispatch.h"
#include "lib.h"
#include "platform/mongo/client_pool.h"
#include "state.h"
#include "support/fake_app.h"
#include "support/print_app_error.h"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <utility>

namespace orvendix::test_support {

// One answer: ok with the result, or not ok with the error object (or the dispatcher's text).
struct Answer {
  bool ok = false;
  boost::json::value value;
  std::string code() const {
    const auto* o = value.if_object();
    const auto* c = o ? o->if_contains("code") : nullptr;
    return c && c->is_string() ? std::string(c->get_string()) : std::string();
  }
  std::string param(const char* name) const {
    const auto& p = value.at("params").as_object();
    return p.contains(name) ? std::string(p.at(name).as_string()) : std::string("<none>");
  }
};

inline std::ostream& operator<<(std::ostream& os, const Answer& a) {
  return os << (a.ok ? "ok " : "failed ") << boost::json::serialize(a.value);
}

class CommandFixture : public ::testing::Test {
 protected:
  static constexpr const char* kConn = "3f0e7c52-8d3c-4f7e-9a61-0c2b7d5e1a90";

  // Connects kConn to `uri`.
  void connect(const std::string& uri) {
    bson_error_t error;
    pool = mongo::ClientPool::open(uri, &error);
    ASSERT_TRUE(pool) << error.message;
    state->add_connection(kConn, ActiveConnection{"test", uri, pool});
  }
  // Connects to the test server, or skips the test when there is none.
  void connect_test_server() {
    const char* uri = std::getenv("ORVENDIX_TEST_MONGO_URI");
    if (!uri) GTEST_SKIP() << "ORVENDIX_TEST_MONGO_URI is not set";
    static std::atomic<int> n{0};
    db = "t" + std::to_string(getpid()) + "_" + std::to_string(n++);
    owns_db = true;
    connect(uri);
  }
  void TearDown() override {
    if (owns_db) call("drop_database", {{"db", db}});
  }

  // Dispatches a command where its kind says and waits for its answer; connId (kConn) and db are
  // added unless given.
  Answer call(const char* name, boost::json::object args) {
    if (!args.contains("connId")) args["connId"] = kConn;
    if (!args.contains("db")) args["db"] = db;
    auto responder = std::make_shared<RecordingResponder>();
    EXPECT_TRUE(dispatch(command_table(), app, name, std::move(args), responder)) << name;
    auto [ok, value] = responder->get();
    return {ok, std::move(value)};
  }
  // Same, on collection `coll`.
  Answer on(const char* name, boost::json::object args, const char* coll = "c") {
    if (!args.contains("coll")) args["coll"] = coll;
    return call(name, std::move(args));
  }
  // A command that must succeed; its result.
  boost::json::value ok(const char* name, boost::json::object args, const char* coll = "c") {
    Answer a = on(name, std::move(args), coll);
    EXPECT_TRUE(a.ok) << name << ": " << a;
    return a.value;
  }

  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::shared_ptr<FakeApp> app = [this] {
    auto a = std::make_shared<FakeApp>();
    a->manage(state);
    return a;
  }();
  std::shared_ptr<mongo::ClientPool> pool;
  std::string db = "test";
  bool owns_db = false;
};

}  // namespace orvendix::test_support
