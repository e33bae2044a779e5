// Names the driver cannot take whole (empty, holding a NUL, a database name with a dot) are
// refused before they reach it, by every command that drops, writes or reads: nothing else is hit
// (a NUL would cut "victimdb\0zzz" to "victimdb"), and the process lives on (an empty collection
// name makes the driver assert in a find).
#include "support/command_fixture.h"
#include "support/mongo_mock.h"

#include <boost/json/parse.hpp>

namespace orvendix {
namespace {

namespace json = boost::json;

class Names : public test_support::CommandFixture {
 protected:
  void SetUp() override {
    connect_test_server();
    if (!pool) return;
    // The victims: what a cut name would address.
    victim_db = db + "victim";
    ok("insert_documents", {{"db", victim_db}, {"documents", "[{a: 1}]"}}, "c");
    ok("insert_documents", {{"documents", "[{a: 1}]"}}, "other");
  }
  void TearDown() override {
    if (pool) call("drop_database", {{"db", victim_db}});
    CommandFixture::TearDown();
  }
  std::int64_t count(const std::string& in_db, const char* coll) {
    auto v = ok("count_documents", {{"db", in_db}}, coll);
    return v.at("count").to_number<std::int64_t>();
  }
  std::string victim_db;
};

TEST_F(Names, RefusedBeforeTheDriverByEveryCommandThatDropsWritesOrReads) {
  const std::string nul_db = victim_db + std::string("\0zzz", 4);
  const std::string nul_coll = std::string("other\0x", 7);
  struct Target {
    std::string db, coll;
  } targets[] = {{"", "c"}, {nul_db, "c"}, {db + ".other", "c"}, {db, ""}, {db, nul_coll}};
  struct Command {
    const char* name;
    const char* args;  // besides connId, db, coll
  } commands[] = {
      {"drop_database", "{}"},
      {"drop_collection", "{}"},
      {"delete_many", R"({"filter": "{}"})"},
      {"update_many", R"({"filter": "{}", "update": "{$set: {b: 1}}"})"},
      {"insert_documents", R"({"documents": "[{b: 1}]"})"},
      {"replace_document", R"({"id": 1, "document": "{b: 1}"})"},
      {"delete_document", R"({"id": 1})"},
      {"find_documents", R"({"query": {}})"},
      {"count_documents", "{}"},
      {"distinct_values", R"({"field": "a"})"},
      {"run_aggregation", R"({"pipeline": "[]"})"},
      {"list_indexes", "{}"},
      {"collection_stats", "{}"},
      {"list_collections", "{}"},
      {"database_stats", "{}"},
      {"create_collection", "{}"},
  };
  for (const auto& c : commands) {
    for (const auto& t : targets) {
      json::object args = json::parse(c.args).as_object();
      args["db"] = t.db;
      args["coll"] = t.coll;
      const bool uses_coll = std::string(c.name) != "drop_database" && std::string(c.name) != "list_collections" &&
                             std::string(c.name) != "database_stats";
      if (!uses_coll && t.db == db) continue;  // a bad collection name means nothing to them
      auto a = call(c.name, args);
      EXPECT_FALSE(a.ok) << c.name << " on " << json::serialize(json::value(t.db)) << "." << json::serialize(json::value(t.coll));
      // create builds its own command document: the name reaches the server whole, and the
      // server judges it. Every other command is stopped before the driver.
      if (std::string(c.name) != "create_collection" || t.db != db)
        EXPECT_EQ(a.code(), "mongo.invalidArgument") << c.name << ": " << a;
    }
  }
  EXPECT_EQ(count(victim_db, "c"), 1);
  EXPECT_EQ(count(db, "other"), 1);
}

// A server quotes a name it refuses; the error does not bring the whole name back.
TEST_F(Names, AHugeNameIsNotQuotedWhole) {
  const std::string huge(1'000'000, 'n');
  for (const char* command : {"find_documents", "drop_collection"}) {
    auto a = on(command, {{"query", json::object()}}, huge.c_str());
    EXPECT_FALSE(a.ok) << command;
    EXPECT_LT(json::serialize(a.value).size(), 10'000u) << command;
  }
}

class DropRefused : public test_support::CommandFixture {};

TEST_F(DropRefused, FailuresCarryTheServersCodeName) {
  test_support::MongoMock server(R"([
    {"command": "dropDatabase", "reply": {"ok": 0, "code": 20, "codeName": "IllegalOperation", "errmsg": "no"}},
    {"command": "drop", "reply": {"ok": 0, "code": 20, "codeName": "IllegalOperation", "errmsg": "no"}}])");
  ASSERT_TRUE(server.started());
  connect(server.uri());
  for (const char* command : {"drop_database", "drop_collection"}) {
    auto a = on(command, {});
    EXPECT_EQ(a.code(), "mongo.command") << command << ": " << a;
    EXPECT_EQ(a.param("codeName"), "IllegalOperation") << command << ": " << a;
  }
}

}  // namespace
}  // namespace orvendix
