// Driver failures converted into AppError, provoked against real servers: the test server for
// what it can produce, a closed port and an unresolvable name for connection failures, and the
// scripted wire-protocol server (MockupDB) for replies the test server cannot give (it has no
// authorisation, no replica set and only partial time limits).
#include "error.h"
#include "platform/mongo/client_pool.h"

#include "support/closed_port.h"
#include "support/mongo_mock.h"
#include "support/print_app_error.h"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>

using namespace orvendix;
using mongo::Bson;

namespace {

// A parse failure is recorded with EXPECT, so the test goes on and the empty handle is still
// returned. Most callers dereference the result at once, so the literal they pass has to be valid
// JSON.
Bson doc(const char* json) {
  bson_error_t error;
  Bson d = mongo::bson_from_json(json, &error);
  EXPECT_TRUE(d) << error.message;
  return d;
}

// ASSERT cannot be used in a function that returns a value, so a failed open is recorded here and
// a caller that must stop checks the pool itself. A successful open says nothing about the server:
// the pool for a closed port opens too, and its first command fails.
std::shared_ptr<mongo::ClientPool> open_pool(const std::string& uri) {
  bson_error_t error;
  auto pool = mongo::ClientPool::open(uri, &error);
  EXPECT_TRUE(pool) << error.message;
  return pool;
}

// Runs a command; the AppError of its failure, or none.
std::optional<AppError> command_error(mongo::ClientPool& pool, const char* json) {
  mongo::Reply reply;
  bson_error_t error;
  // The lease and the parsed document are temporaries that last until the condition has been
  // evaluated, long enough for the call. The reply and the error are locals because the conversion
  // below still reads them after the lease is gone.
  if (pool.lease()->command("test", *doc(json), reply.get(), &error)) return std::nullopt;
  return AppError::from(error, reply.ptr());
}

using test_support::closed_port;

TEST(DriverErrorsClientSide, InvalidUri) {
  // One bad port, one unknown scheme and one set of bad option values: all three are rejected
  // while the URI is parsed, so no server is needed.
  for (const char* uri : {"mongodb://127.0.0.1:notaport/", "mongo://127.0.0.1/", "mongodb://a/?w=bogus&w=1&journal=maybe"}) {
    bson_error_t error;
    auto pool = mongo::ClientPool::open(uri, &error);
    // The error struct has no initial value, so it may be read only after a failed open. That is
    // why this assertion stops the test instead of merely recording.
    ASSERT_FALSE(pool) << uri;
    AppError e = AppError::from(error);
    EXPECT_EQ(e.code(), "mongo.invalidArgument") << uri << ": " << e.to_string();
    EXPECT_TRUE(e.detail_text() && !e.detail_text()->empty());
  }
}

// Both pools open normally and the failure appears with the first command. The 300 ms selection
// timeout replaces the driver's much longer default wait. The name ends in .invalid, a top-level
// domain reserved so that it does not resolve.
TEST(DriverErrorsClientSide, UnreachableAndUnresolvable) {
  struct Case {
    std::string uri;
    const char* code;
  } cases[] = {
      {"mongodb://127.0.0.1:" + std::to_string(closed_port()) + "/?serverSelectionTimeoutMS=300", "mongo.unreachable"},
      {"mongodb://no-such-host.invalid:27017/?serverSelectionTimeoutMS=300", "mongo.dns"},
  };
  for (const auto& c : cases) {
    auto pool = open_pool(c.uri);
    ASSERT_TRUE(pool);
    auto e = command_error(*pool, R"({"ping": 1})");
    ASSERT_TRUE(e) << c.uri;
    EXPECT_EQ(e->code(), c.code) << e->to_string();
    // No server answered, so there is no codeName to pass on as a parameter.
    EXPECT_TRUE(e->params().empty());
  }
}

class DriverErrorsOnTestServer : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* uri = std::getenv("ORVENDIX_TEST_MONGO_URI");
    // The skip returns from SetUp before a pool exists. The test body is then not run, but
    // TearDown still is.
    if (!uri) GTEST_SKIP() << "ORVENDIX_TEST_MONGO_URI is not set";
    pool = open_pool(uri);
    ASSERT_TRUE(pool);
    // The process id keeps parallel runs against one server apart, and the counter keeps the tests
    // of one process apart: process 4242 uses errors_4242_0, then errors_4242_1. Each test
    // therefore starts with a collection that holds no documents of another.
    static std::atomic<int> n{0};
    coll_name = "errors_" + std::to_string(getpid()) + "_" + std::to_string(n++);
  }
  void TearDown() override {
    // The pool is null after a skip or a failed open. The outcome of the drop is ignored because a
    // test may never have created its collection, as with the unknown command.
    if (pool) command_error(*pool, ("{\"drop\": \"" + coll_name + "\"}").c_str());
  }
  std::shared_ptr<mongo::ClientPool> pool;
  std::string coll_name;
};

TEST_F(DriverErrorsOnTestServer, DuplicateKeyOfOneInsertIsAWriteError) {
  mongo::Collection coll = pool->collection("test", coll_name, nullptr).value();
  mongo::Failure first;
  ASSERT_TRUE(coll.insert_one(*doc(R"({"_id": 1})"), nullptr, first)) << first.error.message;
  mongo::Failure second;
  ASSERT_FALSE(coll.insert_one(*doc(R"({"_id": 1})"), nullptr, second));
  AppError e = AppError::from(second.error, second.reply.ptr());
  EXPECT_EQ(e.code(), "mongo.duplicateKey") << e.to_string();
  ASSERT_TRUE(e.detail_text());
  EXPECT_NE(e.detail_text()->find("E11000"), std::string::npos) << *e.detail_text();
}

TEST_F(DriverErrorsOnTestServer, InsertManyTakesTheFirstWriteError) {
  mongo::Collection coll = pool->collection("test", coll_name, nullptr).value();
  mongo::Failure setup;
  ASSERT_TRUE(coll.insert_one(*doc(R"({"_id": 2})"), nullptr, setup)) << setup.error.message;
  // With _id 2 already stored, the unordered insert stores 1, rejects 2, stores 3 and rejects the
  // second 1. Two write errors are needed to make the driver summarise; an ordered insert would
  // stop at the first.
  Bson docs[] = {doc(R"({"_id": 1})"), doc(R"({"_id": 2})"), doc(R"({"_id": 3})"), doc(R"({"_id": 1})")};
  // These pointers borrow from docs, which has to stay alive until the insert returns.
  const bson_t* ptrs[] = {docs[0].get(), docs[1].get(), docs[2].get(), docs[3].get()};
  mongo::Failure f;
  ASSERT_FALSE(coll.insert_many(ptrs, 4, doc(R"({"ordered": false})").get(), f));
  AppError e = AppError::from_insert_many(f.error, f.reply.ptr());
  EXPECT_EQ(e.code(), "mongo.duplicateKey") << e.to_string();
  // The first write error's own message, not the driver's summary of all of them.
  ASSERT_TRUE(e.detail_text());
  EXPECT_EQ(e.detail_text()->find("Multiple write errors"), std::string::npos) << *e.detail_text();
  EXPECT_NE(e.detail_text()->find("E11000"), std::string::npos) << *e.detail_text();
}

TEST_F(DriverErrorsOnTestServer, UnknownCommandIsACommandError) {
  auto e = command_error(*pool, R"({"noSuchCommandHere": 1})");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code(), "mongo.command") << e->to_string();
  // The whole map is compared, so an additional parameter would fail the test as well as a missing
  // codeName.
  EXPECT_EQ(e->params(), (std::map<std::string, std::string>{{"codeName", "CommandNotFound"}}));
  EXPECT_TRUE(e->detail_text() && !e->detail_text()->empty());
}

// Replies of a real server that the test server cannot produce, scripted.
// A server message longer than the driver's 504-byte error buffer, non-ASCII all along: the
// buffer would cut it, possibly inside a character.
std::string long_message() {
  // The prefix is 64 bytes and the 300 two-byte characters add 600. A 504-byte buffer holds 503
  // bytes of text plus the terminator: the prefix, 219 whole characters and the first byte of the
  // next.
  std::string m = "E11000 duplicate key error collection: test.c dup key: { nome: \"";
  for (int i = 0; i < 300; ++i) m += "\xC3\xA9";
  return m + "\" }";
}

class DriverErrorsScripted : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One server is shared by the suite, so the rules give the same answer whichever test runs
    // first. The long message contains a quote, and serializing it as a JSON string escapes that
    // before it is spliced into the script.
    mock = new test_support::MongoMock(R"([
      {"command": "distinct", "reply": {"ok": 0, "code": 2, "codeName": "BadValue",
                                        "errmsg": )" + boost::json::serialize(boost::json::string(long_message())) + R"(}},
      {"command": "dbStats", "reply": {"ok": 0, "code": 13, "codeName": "Unauthorized",
                                       "errmsg": "not authorized on test to execute command"}},
      {"command": "collStats", "reply": {"ok": 0, "code": 50, "codeName": "MaxTimeMSExpired",
                                         "errmsg": "operation exceeded time limit"}},
      {"command": "createIndexes", "reply": {"ok": 0, "code": 11000, "codeName": "DuplicateKey",
                                             "errmsg": "E11000 duplicate key error collection: test.c index: a_1"}},
      {"command": "insert", "reply": {"ok": 1, "n": 1, "writeConcernError": {
          "code": 64, "codeName": "WriteConcernFailed", "errmsg": "waiting for replication timed out"}}}
    ])");
  }
  static void TearDownTestSuite() {
    delete mock;
    mock = nullptr;
  }
  void SetUp() override {
    // The start is checked here because each test needs it, and the URI is only asked for once the
    // server is known to run.
    ASSERT_TRUE(mock->started()) << "the scripted server did not start";
    pool = open_pool(mock->uri());
    ASSERT_TRUE(pool);
  }
  static test_support::MongoMock* mock;
  std::shared_ptr<mongo::ClientPool> pool;
};
test_support::MongoMock* DriverErrorsScripted::mock = nullptr;

TEST_F(DriverErrorsScripted, AnswersThroughTheDriver) {
  // No rule above covers ping, yet it succeeds. This shows that the driver can talk to the
  // scripted server, so the failures in the other tests come from their replies.
  EXPECT_EQ(command_error(*pool, R"({"ping": 1})"), std::nullopt);
}

TEST_F(DriverErrorsScripted, ServerCodes) {
  // Whole errors are compared: code, parameters and detail. Code 11000 from createIndexes stays a
  // plain command error with its codeName, unlike the same code from an insert. The distinct case
  // expects the long message uncut, which the driver's error buffer could not supply.
  struct Case {
    const char* command;
    AppError expected;
  } cases[] = {
      {R"({"dbStats": 1})", AppError("mongo.unauthorized").detail("not authorized on test to execute command")},
      {R"({"collStats": "c"})", AppError("mongo.timeout").detail("operation exceeded time limit")},
      {R"({"createIndexes": "c", "indexes": [{"key": {"a": 1}, "name": "a_1", "unique": true}]})",
       AppError("mongo.command").with("codeName", "DuplicateKey").detail("E11000 duplicate key error collection: test.c index: a_1")},
      {R"({"distinct": "c", "key": "nome"})", AppError("mongo.command").with("codeName", "BadValue").detail(long_message())},
  };
  for (const auto& c : cases) EXPECT_EQ(command_error(*pool, c.command), c.expected) << c.command;
}

TEST_F(DriverErrorsScripted, WriteConcernError) {
  mongo::Collection coll = pool->collection("test", "c", nullptr).value();
  mongo::Failure one;
  ASSERT_FALSE(coll.insert_one(*doc(R"({"_id": 1})"), nullptr, one));
  // The scripted insert reply has ok 1 and n 1, so the document was written and only the write
  // concern failed. The detail is the server's errmsg from inside writeConcernError.
  EXPECT_EQ(AppError::from(one.error, one.reply.ptr()),
            AppError("mongo.writeConcern").detail("waiting for replication timed out"));

  // An insert of many documents with only a write-concern error has no write error to name.
  Bson docs[] = {doc(R"({"_id": 1})"), doc(R"({"_id": 2})")};
  const bson_t* ptrs[] = {docs[0].get(), docs[1].get()};
  mongo::Failure many;
  ASSERT_FALSE(coll.insert_many(ptrs, 2, nullptr, many));
  AppError e = AppError::from_insert_many(many.error, many.reply.ptr());
  // Without a write error to take, the conversion falls back to the general code and the driver's
  // own message.
  EXPECT_EQ(e.code(), "mongo");
  EXPECT_EQ(e.detail_text(), std::string(many.error.message));
}

}  // namespace
