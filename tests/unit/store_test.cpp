// The saved-connections file and the password helpers, on a temporary data folder.
#include "store.h"

#include "support/fake_app.h"
#include "support/print_app_error.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iterator>

using namespace orvendix;
using store::SavedConnection;
namespace fs = std::filesystem;

namespace {

// Gives each test its own data folder and an app that points to it, with raw access to the file so
// that tests can plant and compare exact bytes.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test processes that run at the same time out of each
    // other's folders.
    root = fs::temp_directory_path() / ("store-test-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run with the same process id may have left behind.
    fs::remove_all(root);
    app.data_folder = root / "data" / "com.quendrax.app";
  }
  void TearDown() override { fs::remove_all(root); }

  fs::path file() const { return app.data_folder / "connections.json"; }
  void write(std::string_view text) {
    fs::create_directories(app.data_folder);
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // store reads it. Binary mode keeps the bytes unchanged.
    std::ofstream(file(), std::ios::binary) << text;
  }
  // A missing file reads as an empty string, so a test that cares about existence has to ask the
  // file system.
  std::string read() const {
    std::ifstream in(file(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path root;
  test_support::FakeApp app;
};

SavedConnection record(std::string id, std::string name = "n") {
  return SavedConnection{std::move(id), std::move(name), "mongodb://h/", std::nullopt, false, std::nullopt};
}

TEST_F(StoreTest, MissingFileIsAnEmptyListAndCreatesTheFolderWithoutWriting) {
  auto list = store::load_all(app);
  ASSERT_TRUE(list) << list.error().to_string();
  EXPECT_TRUE(list->empty());
  EXPECT_TRUE(fs::is_directory(app.data_folder));
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(StoreTest, WritesTwoSpacePrettyJsonWithEveryKeyAndReadsItBack) {
  std::vector<SavedConnection> list{
      {"a", "Prod \"eu\" ü", "mongodb://u@h:1/?x=1", "#00ed64", true, -5},
      {"b", "b", "mongodb://h/", std::nullopt, false, std::nullopt}};
  ASSERT_TRUE(store::save_all(app, list));
  // The exact text is the contract: known keys in a fixed order, unset optionals as null, "ü"
  // unescaped and no newline at the end.
  EXPECT_EQ(read(),
            "[\n  {\n    \"id\": \"a\",\n    \"name\": \"Prod \\\"eu\\\" ü\",\n    \"uri\": \"mongodb://u@h:1/?x=1\",\n"
            "    \"color\": \"#00ed64\",\n    \"favorite\": true,\n    \"lastUsed\": -5\n  },\n"
            "  {\n    \"id\": \"b\",\n    \"name\": \"b\",\n    \"uri\": \"mongodb://h/\",\n    \"color\": null,\n"
            "    \"favorite\": false,\n    \"lastUsed\": null\n  }\n]");
  auto back = store::load_all(app);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, list);
  ASSERT_TRUE(store::save_all(app, {}));
  EXPECT_EQ(read(), "[]");
}

// Keys a newer version wrote are kept, in their order, and written back after the known ones.
TEST_F(StoreTest, ReaderDefaultsAndKeepsUnknownKeys) {
  // The unknown keys stand before and after known ones here. Reading fills in the missing colour,
  // favourite and last use; saving puts the known keys first and then "extra" and "z", so the
  // file's own order is kept just among the unknown keys.
  write(R"([{"uri":"mongodb://h/","extra":[1,{"a":2},[]],"name":"x","id":"1","z":{}}])");
  auto list = store::load_all(app);
  ASSERT_TRUE(list) << list.error().to_string();
  ASSERT_EQ(list->size(), 1u);
  SavedConnection expected{"1", "x", "mongodb://h/", std::nullopt, false, std::nullopt};
  expected.unknown = boost::json::parse(R"({"extra":[1,{"a":2},[]],"z":{}})").as_object();
  EXPECT_EQ((*list)[0], expected);
  ASSERT_TRUE(store::save_all(app, *list));
  EXPECT_EQ(read(),
            "[\n  {\n    \"id\": \"1\",\n    \"name\": \"x\",\n    \"uri\": \"mongodb://h/\",\n    \"color\": null,\n"
            "    \"favorite\": false,\n    \"lastUsed\": null,\n    \"extra\": [\n      1,\n      {\n        \"a\": 2\n"
            "      },\n      []\n    ],\n    \"z\": {}\n  }\n]");
  auto back = store::load_all(app);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *list);
}

// Every row must fail as a whole, with no partial list. Bad JSON and wrong fields give "json",
// while bytes that are not UTF-8 give "io". The long lastUsed value is one above the largest
// signed 64-bit integer, so it must be refused rather than wrapped.
TEST_F(StoreTest, InvalidFilesFailWholeAndAreNeverRewritten) {
  struct Case {
    const char* text;
    const char* code;
  } cases[] = {
      {"", "json"},
      {"  \n ", "json"},
      {"{}", "json"},
      {R"([{"id":"1","uri":"u"}])", "json"},                                  // no name
      {R"([{"id":"1","name":"n","uri":"u","favorite":null}])", "json"},       // null favourite
      {R"([{"id":"1","name":"n","uri":"u","lastUsed":1.5}])", "json"},        // fraction
      {R"([{"id":"1","name":"n","uri":"u","lastUsed":9223372036854775808}])", "json"},
      {R"([{"id":"1","name":"n","uri":"u","id":"2"}])", "json"},              // repeated key
      {R"([{"id":"1","name":"n","uri":"u"},])", "json"},                      // trailing comma
      {R"([{"id":1,"name":"n","uri":"u"}])", "json"},
      {"[] // comment", "json"},
      {"[]x", "json"},
      {"[{\"id\":\"\xff\",\"name\":\"n\",\"uri\":\"u\"}]", "io"},               // not UTF-8
  };
  for (const Case& c : cases) {
    write(c.text);
    auto list = store::load_all(app);
    ASSERT_FALSE(list) << c.text;
    EXPECT_EQ(list.error().code(), c.code) << c.text;
    // Changing calls must fail as well. If they took an unreadable file for an empty list, they
    // would write over connections the user could still rescue by hand.
    EXPECT_FALSE(store::touch(app, "1")) << c.text;
    EXPECT_FALSE(store::merge(app, {record("1")})) << c.text;
    EXPECT_EQ(read(), c.text);
  }
  write("[\n  {\"id\":\"1\",\n  \"id\":\"2\", \"name\":\"n\",\"uri\":\"u\"}]");
  auto dup = store::load_all(app);
  ASSERT_FALSE(dup);
  // The position is that of the repeated key, counted from 1: after two spaces, "id" with its
  // quotes fills columns 3 to 6 of the third line, so column 6 is its closing quote.
  EXPECT_NE(dup.error().detail_text()->find("line 3, column 6"), std::string::npos) << dup.error().to_string();
}

TEST_F(StoreTest, FindMergeAndTouch) {
  ASSERT_TRUE(store::save_all(app, {record("a"), record("b")}));
  EXPECT_EQ(store::find(app, "b")->id, "b");
  EXPECT_EQ(store::find(app, "B").error().code(), "conn.savedNotFound");

  // Merging goes by id. "b" is replaced in place at index 1, and the two records for "c" end up as
  // one new entry in which the later one wins, so the list grows from two to three.
  auto n = store::merge(app, {record("b", "b2"), record("c", "first"), record("c", "second")});
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 3u);
  auto list = store::load_all(app);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[1].name, "b2");
  EXPECT_EQ((*list)[2].name, "second");

  auto before = fs::last_write_time(file());
  std::string text = read();
  // Touching an unknown id succeeds without writing. The time stamp is compared as well as the
  // text, because a rewrite of identical bytes would leave the text the same.
  ASSERT_TRUE(store::touch(app, "nobody"));
  EXPECT_EQ(read(), text);
  EXPECT_EQ(fs::last_write_time(file()), before);
  ASSERT_TRUE(store::touch(app, "a"));
  auto touched = store::find(app, "a");
  ASSERT_TRUE(touched->last_used);
  EXPECT_GT(*touched->last_used, 1700000000000);
}

// The password comes out as it is written, still percent-encoded: "p%40ss" stays "p%40ss". The
// first colon of the user part starts it and the last "@" of the authority ends it, so
// "u:p@ss@h1,h2" gives "p@ss".
TEST(StorePasswords, SplitAndInsert) {
  struct Case {
    const char* uri;
    const char* bare;
    std::optional<std::string> password;
  } cases[] = {
      {"mongodb://user@h/", "mongodb://user@h/", std::nullopt},
      {"mongodb://h:27017/db", "mongodb://h:27017/db", std::nullopt},
      {"no-scheme user:pw@h", "no-scheme user:pw@h", std::nullopt},
      {"mongodb://u:p%40ss@h/", "mongodb://u@h/", "p%40ss"},
      {"mongodb://u:a:b@h/", "mongodb://u@h/", "a:b"},
      {"mongodb://u:p@ss@h1,h2/?x=1", "mongodb://u@h1,h2/?x=1", "p@ss"},  // last "@" of the authority
      {"mongodb://h/?authSource=a@b", "mongodb://h/?authSource=a@b", std::nullopt},  // "@" after "?"
      {"mongodb://h/db@x", "mongodb://h/db@x", std::nullopt},
      {"mongodb://u:p?ss@h/", "mongodb://u@h/", "p?ss"},  // unescaped "?", as the driver reads it
      {"mongodb://u:p?s@s@h/?x=1", "mongodb://u@h/?x=1", "p?s@s"},
      {"mongodb://u:@h/", "mongodb://u@h/", std::nullopt},               // empty password
      {"mongodb+srv://ü:pä@c0/", "mongodb+srv://ü@c0/", "pä"},
  };
  for (const Case& c : cases) {
    auto [bare, password] = store::split_password(c.uri);
    EXPECT_EQ(bare, c.bare) << c.uri;
    EXPECT_EQ(password.has_value(), c.password.has_value()) << c.uri;
    EXPECT_EQ(store::has_password(c.uri), c.password.has_value()) << c.uri;
    if (password) {
      EXPECT_EQ(password->view(), *c.password) << c.uri;
      // Putting the password back must restore the original URI. An empty password is left out of
      // this check, since splitting "u:@h" drops the colon and reports no password.
      EXPECT_EQ(store::insert_password(bare, password->view()), c.uri);
    }
  }
  // Inserting leaves a URI alone if it already has a password or has no user part. An empty user
  // part before "@" does count as one and takes the password.
  EXPECT_EQ(store::insert_password("mongodb://u:x@h/", "p"), "mongodb://u:x@h/");
  EXPECT_EQ(store::insert_password("mongodb://h/", "p"), "mongodb://h/");
  EXPECT_EQ(store::insert_password("mongodb://@h/", "p"), "mongodb://:p@h/");
  EXPECT_EQ(store::userinfo_span("mongodb://@h/"), (std::pair<std::size_t, std::size_t>{10, 10}));
  EXPECT_FALSE(store::has_user("mongodb://@h/"));
  EXPECT_TRUE(store::has_user("mongodb://u@h/"));
}

// The service name is kept between calls, so the order matters. The first identifier gives the
// bare name, which a different identifier may still replace; once the name carries an identifier,
// later calls leave it unchanged. Changing it midway would make passwords stored under the old
// name unreachable.
TEST(StoreKeyring, ServiceNameIsFixedOnceFromTheIdentifier) {
  store::init_keyring_service("com.quendrax.app");
  EXPECT_EQ(store::keyring_service(), "Quendrax");
  store::init_keyring_service("org.example.other");
  EXPECT_EQ(store::keyring_service(), "Quendrax:org.example.other");
  store::init_keyring_service("org.example.third");
  EXPECT_EQ(store::keyring_service(), "Quendrax:org.example.other");
}

}  // namespace
