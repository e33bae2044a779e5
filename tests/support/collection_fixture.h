// A connection registered in a fresh AppState under "c1", with one collection target, for tests
// of the collection-level commands; `run` adds connId, db and coll to the arguments.
#pragma once

#include "shell_parser.h"
#include "state.h"
#include "support/command_call.h"
#include "support/fake_app.h"

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

namespace orvendix::test_support {

// The second test server's address, or "" (the test then skips).
inline std::string mongo2_uri() {
  const char* uri = std::getenv("ORVENDIX_TEST_MONGO2_URI");
  return uri ? uri : "";
}
inline std::string ferretdb_uri() {
  const char* uri = std::getenv("ORVENDIX_TEST_MONGO_URI");
  return uri ? uri : "";
}

struct CollectionFixture {
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::shared_ptr<mongo::ClientPool> pool;
  std::string db, coll;

  CollectionFixture(const std::string& uri, std::string db_name, std::string coll_name = "c")
      : db(std::move(db_name)), coll(std::move(coll_name)) {
    app->manage(state);
    bson_error_t error;
    pool = mongo::ClientPool::open(uri, &error);
    EXPECT_TRUE(pool) << error.message;
    state->add_connection("c1", ActiveConnection{"test", uri, pool});
  }

  std::pair<bool, boost::json::value> run(const std::string& name, boost::json::object args = {}) {
    args.emplace("connId", "c1");
    args.emplace("db", db);
    args.emplace("coll", coll);
    return call(app, name, std::move(args));
  }

  // Drops the collection, then inserts the documents of a shell-syntax array (none when blank).
  void seed(const std::string& documents, const std::string& name = "") {
    auto c = pool->collection(db, name.empty() ? coll : name, nullptr).value();
    bson_error_t error;
    mongoc_collection_drop(c.get(), &error);  // absent is fine
    if (documents.empty()) return;
    auto docs = shell_parser::parse_documents(documents);
    ASSERT_TRUE(docs) << docs.error().to_string();
    std::vector<const bson_t*> ptrs;
    for (const auto& d : *docs) ptrs.push_back(d.get());
    ASSERT_TRUE(mongoc_collection_insert_many(c.get(), ptrs.data(), ptrs.size(), nullptr, nullptr, &error)) << error.message;
  }

  std::int64_t count(const std::string& name) {
    auto c = pool->collection(db, name, nullptr).value();
    bson_error_t error;
    auto filter = mongo::make_bson();
    return mongoc_collection_count_documents(c.get(), filter.get(), nullptr, nullptr, nullptr, &error);
  }
};

// The code of a rejected answer that carries an AppError, else "".
inline std::string error_code(const boost::json::value& v) {
  if (!v.is_object() || !v.as_object().contains("code")) return "";
  return std::string(v.at("code").as_string());
}

}  // namespace orvendix::test_support
