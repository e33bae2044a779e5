// What connecting derives without a server: the description read from hello and buildInfo
// replies (fixture documents), display names, the login check before a stored password is filled
// in, and the display order of saved connections.
#include "commands/connection/connect.h"
#include "commands/connection/saved.h"
#include "commands/connection/server_info.h"
#include "platform/mongo/bson.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

using namespace orvendix;
using namespace orvendix::commands::connection;

namespace {

// Fixtures must be valid JSON: otherwise the failure is recorded and the returned handle is empty.
mongo::Bson doc(const char* json) {
  bson_error_t error;
  auto d = mongo::bson_from_json(json, &error);
  EXPECT_TRUE(d) << error.message;
  return d;
}

TEST(ServerInfo, FromHelloAndBuildInfo) {
  // Values of the wrong type count as missing. The hosts 5 and {"x": 1} drop out of their list, a
  // text in place of the list gives no hosts, and a setName of 7 leaves the server standalone. The
  // isdbgrid message decides for sharded even when a set name is there, and a version that is not
  // text becomes "?".
  struct Case {
    const char* hello;
    const char* build;
    const char* expected;
  } cases[] = {
      {R"({"ismaster": true})", R"({"version": "7.0.1"})",
       R"({"version":"7.0.1","topology":"Standalone","hosts":[],"setName":null})"},
      {R"({"setName": "rs0", "hosts": ["a:1", 5, "b:2", {"x": 1}]})", R"({"version": "6.0"})",
       R"({"version":"6.0","topology":"ReplicaSet","hosts":["a:1","b:2"],"setName":"rs0"})"},
      {R"({"msg": "isdbgrid", "setName": "rs0"})", R"({"version": "7.0"})",
       R"({"version":"7.0","topology":"Sharded","hosts":[],"setName":"rs0"})"},
      {R"({"setName": 7, "hosts": "a:1"})", R"({"version": 7})",
       R"({"version":"?","topology":"Standalone","hosts":[],"setName":null})"},
      {R"({"msg": "other"})", R"({})", R"({"version":"?","topology":"Standalone","hosts":[],"setName":null})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(boost::json::serialize(server_info(*doc(c.hello), *doc(c.build)).to_value()), c.expected) << c.hello;
}

TEST(ConnectionNames, DefaultNameAndVisibleCharacters) {
  // The name is the host list alone, without scheme, user, path and options. The user part ends at
  // the last "@" before the path, so "u:p@ss@[::1]:27017" leaves "[::1]:27017". A missing scheme
  // is accepted, and no hosts gives an empty name.
  struct Case {
    const char* uri;
    const char* name;
  } cases[] = {
      {"mongodb://appuser@db1:27017,db2:27017/app?replicaSet=rs0", "db1:27017,db2:27017"},
      {"mongodb://appuser:pw@db1:27017,db2:27017/app", "db1:27017,db2:27017"},
      {"mongodb+srv://appuser@cluster0/", "cluster0"},
      {"mongodb://h?x=1", "h"},
      {"h1:1/x", "h1:1"},
      {"mongodb://", ""},
      {"a://b://c@d", "b"},
      // An "@" after the hosts is not the user's.
      {"mongodb://h:27017/?appName=me@laptop", "h:27017"},
      {"mongodb://u:p@ss@[::1]:27017,[fe80::1]/db?tlsCertificateKeyFile=/home/a@b/c.pem", "[::1]:27017,[fe80::1]"},
  };
  for (const Case& c : cases) EXPECT_EQ(default_name(c.uri), c.name) << c.uri;
  EXPECT_FALSE(has_visible_char(""));
  // No-break space, ideographic space and line separator count as white space too, so a test for
  // ASCII blanks would not be enough.
  EXPECT_FALSE(has_visible_char(" \t\n\u00a0\u3000\u2028"));
  EXPECT_TRUE(has_visible_char("  a  "));
  EXPECT_TRUE(has_visible_char("\u200b"));  // zero-width space is not white space
}

// A stored password may only travel to the server and login it was saved for.
TEST(ConnectionFill, SameLoginTable) {
  const char* saved = "mongodb://app@db1:27017,db2:27017/app?authSource=admin&tls=true";
  // Hosts are compared as a whole set, without regard to order or letter case; one host fewer is
  // already another login. Options that do not touch the login, like appName, are ignored. For the
  // certificate checks the value counts and not the presence of the option:
  // tlsAllowInvalidHostnames=false changes nothing. The older ssl names are held to the same rule.
  struct Case {
    const char* typed;
    bool same;
  } cases[] = {
      {"mongodb://app@db2:27017,DB1:27017/app?authSource=admin&tls=true&appName=x", true},
      {"mongodb://app@evil:27017/app?authSource=admin&tls=true", false},
      {"mongodb://app@db1:27017/app?authSource=admin&tls=true", false},
      {"mongodb://other@db1:27017,db2:27017/app?authSource=admin&tls=true", false},
      {"mongodb://app@db1:27017,db2:27017/app?authSource=other&tls=true", false},
      {"mongodb://app@db1:27017,db2:27017/app?authSource=admin&tls=true&authMechanism=PLAIN", false},
      {"mongodb://app@db1:27017,db2:27017/app?authSource=admin", false},  // TLS dropped
      // TLS kept, certificate checks dropped
      {"mongodb://app@db1:27017,db2:27017/app?authSource=admin&tls=true&tlsInsecure=true", false},
      {"mongodb://app@db1:27017,db2:27017/app?authSource=admin&tls=true&tlsAllowInvalidCertificates=true", false},
      {"mongodb://app@db1:27017,db2:27017/app?authSource=admin&tls=true&tlsAllowInvalidHostnames=true", false},
      {"mongodb://app@db1:27017,db2:27017/app?authSource=admin&ssl=true&sslAllowInvalidCertificates=true", false},
      {"mongodb://app@db1:27017,db2:27017/app?authSource=admin&tls=true&tlsAllowInvalidHostnames=false", true},
      {"mongodb+srv://app@db1/app?authSource=admin", false},
      {"not a connection string", false},
  };
  for (const Case& c : cases) EXPECT_EQ(same_login(c.typed, saved), c.same) << c.typed;
  // The arguments are not interchangeable: the typed string comes first and may be stricter than
  // the saved one, not looser.
  EXPECT_TRUE(same_login("mongodb://app@h/?tls=true", "mongodb://app@h/"));  // adding TLS is fine
  // Checks the saved string dropped itself may stay dropped.
  EXPECT_TRUE(same_login("mongodb://app@h/?tls=true&tlsInsecure=true", "mongodb://app@h/?tls=true&tlsInsecure=true"));
}

TEST(SavedConnections, DisplayOrder) {
  auto c = [](const char* id, bool fav, std::optional<std::int64_t> used) {
    return store::SavedConnection{id, id, "mongodb://h/", std::nullopt, fav, used};
  };
  // Favourites come first, then the latest use, with never used at the end of each group. So D
  // (200) leads A and F (both 100) and C (never), and B follows them although its 300 is the
  // latest of all.
  std::vector<store::SavedConnection> list{c("A", true, 100), c("B", false, 300), c("C", true, std::nullopt),
                                           c("D", true, 200), c("E", false, std::nullopt), c("F", true, 100)};
  sort_for_display(list);
  std::string order;
  for (const auto& e : list) order += e.id;
  EXPECT_EQ(order, "DAFCBE");
}

TEST(SavedConnections, InputDecoding) {
  auto decode = [](const char* text) {
    return boost::json::try_value_to<SaveConnectionInput>(boost::json::parse(text));
  };
  // Spaces around the name are kept by decoding, a null color reads as not set, and the unknown
  // key is ignored.
  auto full = decode(R"({"name":" n ","uri":"mongodb://u:p@h/","id":"x","color":null,"favorite":true,)"
                     R"("keepPassword":true,"other":1})");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->name, " n ");
  EXPECT_EQ(full->id, std::optional<std::string>("x"));
  EXPECT_FALSE(full->color);
  EXPECT_TRUE(full->favorite && full->keep_password);
  // A missing name, a uri or favorite of the wrong type and an array each give an error, not a
  // default.
  for (const char* bad : {R"({"uri":"u"})", R"({"name":"n","uri":1})", R"({"name":"n","uri":"u","favorite":"yes"})",
                          R"([])"})
    EXPECT_FALSE(decode(bad).has_value()) << bad;
}

TEST(SavedConnections, NewIdsAreVersion4Uuids) {
  std::string a = new_uuid(), b = new_uuid();
  EXPECT_NE(a, b);
  ASSERT_EQ(a.size(), 36u);
  // In the 8-4-4-4-12 layout index 14 opens the third group and holds the version. Index 19 opens
  // the fourth, where the variant bits allow only 8, 9, a or b.
  EXPECT_EQ(a[14], '4');
  EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
  for (char ch : a) EXPECT_TRUE(ch == '-' || std::isdigit(static_cast<unsigned char>(ch)) || (ch >= 'a' && ch <= 'f'));
}

}  // namespace

namespace {

TEST(ConnectionOptions, DefaultsOnlyWhereTheStringIsSilent) {
  // Each default is filled in on its own: the second string sets no connect timeout and still gets
  // 10000. An explicit 0 counts as set and must not be replaced by the default.
  struct Case {
    const char* uri;
    const char* appname;
    std::int32_t connect_ms, selection_ms, socket_ms;
  } cases[] = {
      {"mongodb://h/", "Orvendix", 10000, 10000, 75000},
      {"mongodb://h/?serverSelectionTimeoutMS=2000&appName=mine&socketTimeoutMS=500", "mine", 10000, 2000, 500},
      {"mongodb://h/?connectTimeoutMS=0&serverSelectionTimeoutMS=0&socketTimeoutMS=0", "Orvendix", 0, 0, 0},
  };
  for (const Case& c : cases) {
    auto uri = connection_options(c.uri);
    ASSERT_TRUE(uri) << c.uri;
    EXPECT_STREQ(mongoc_uri_get_appname(uri->get()), c.appname) << c.uri;
    // Read from the options document: the getter treats 0 as unset.
    auto option = [&](const char* name) {
      // The key is looked up without regard to letter case. A missing option gives -1, which no
      // row expects, so it cannot pass for an explicit 0.
      bson_iter_t it;
      return bson_iter_init_find_case(&it, mongoc_uri_get_options(uri->get()), name) ? bson_iter_int32(&it) : -1;
    };
    EXPECT_EQ(option(MONGOC_URI_CONNECTTIMEOUTMS), c.connect_ms) << c.uri;
    EXPECT_EQ(option(MONGOC_URI_SERVERSELECTIONTIMEOUTMS), c.selection_ms) << c.uri;
    EXPECT_EQ(option(MONGOC_URI_SOCKETTIMEOUTMS), c.socket_ms) << c.uri;
  }
  // A port that is not a number makes the string unreadable, and the caller gets an error code
  // instead of options.
  EXPECT_EQ(connection_options("mongodb://h:x/").error().code(), "mongo.invalidArgument");
}

}  // namespace
