// Database and collection listings, creation options and statistics read from reply fixtures
// shaped like a MongoDB server's (the test server lists only plain collections and gives tidy
// figures, so the odd shapes are shown here).
#include "commands/database/listing.h"

#include "support/print_app_error.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

using namespace orvendix;
using namespace orvendix::commands::database;
namespace json = boost::json;

namespace {

// Bad fixture text records a failure and gives an empty document, so the result can be
// dereferenced at once.
mongo::Bson doc(const char* ejson) {
  bson_error_t error;
  auto d = mongo::bson_from_json(ejson, &error);
  EXPECT_TRUE(d) << ejson << ": " << error.message;
  return d ? std::move(d) : mongo::make_bson();
}

TEST(DatabaseListing, FullListingSortedByBytes) {
  // Sorting goes by the bytes of the name, not by size: "Zeta" comes before "alpha" because
  // capitals have lower codes, and "app" before its longer neighbour "app2".
  auto list = read_databases(*doc(R"({"databases": [
      {"name": "app2", "sizeOnDisk": {"$numberLong": "8192"}, "empty": false},
      {"name": "alpha", "sizeOnDisk": 4096.0, "empty": false, "shards": {"s0": 1}},
      {"name": "Zeta", "sizeOnDisk": 0, "empty": true},
      {"name": "app", "sizeOnDisk": 12, "empty": false}], "totalSize": 1, "ok": 1})"), false);
  ASSERT_TRUE(list) << list.error().to_string();
  // The parsed sizes are integers, and Boost.JSON does not treat an integer and a double as equal,
  // so 4096.0 must have been stored as a whole number. Keys such as shards are not passed on.
  EXPECT_EQ(*list, json::parse(R"([
      {"name": "Zeta", "sizeOnDisk": 0, "empty": true},
      {"name": "alpha", "sizeOnDisk": 4096, "empty": false},
      {"name": "app", "sizeOnDisk": 12, "empty": false},
      {"name": "app2", "sizeOnDisk": 8192, "empty": false}])"));
}

TEST(DatabaseListing, NamesOnlyKeepTheServersOrder) {
  // With the second argument true, a missing size and empty flag are no error and become 0 and
  // false. The order b, a shows that no sorting takes place.
  auto list = read_databases(*doc(R"({"databases": [{"name": "b"}, {"name": "a"}], "ok": 1})"), true);
  ASSERT_TRUE(list) << list.error().to_string();
  EXPECT_EQ(*list, json::parse(R"([{"name": "b", "sizeOnDisk": 0, "empty": false},
                                   {"name": "a", "sizeOnDisk": 0, "empty": false}])"));
}

TEST(DatabaseListing, UnreadableEntriesFailTheFullListing) {
  // A size must be a whole number of at least 0, and name, size and the empty flag must all be
  // there. One entry that breaks this fails the listing as a whole instead of being left out of
  // it.
  for (const char* reply : {
           R"({"databases": [{"name": "a", "sizeOnDisk": -1, "empty": false}]})",
           R"({"databases": [{"name": "a", "sizeOnDisk": 1.5, "empty": false}]})",
           R"({"databases": [{"name": "a", "sizeOnDisk": "1", "empty": false}]})",
           R"({"databases": [{"name": "a", "empty": false}]})",
           R"({"databases": [{"name": "a", "sizeOnDisk": 1}]})",
           R"({"databases": [{"sizeOnDisk": 1, "empty": false}]})",
           R"({"ok": 1})",
       }) {
    auto list = read_databases(*doc(reply), false);
    ASSERT_FALSE(list) << reply;
    EXPECT_EQ(list.error().code(), "mongo");
  }
}

TEST(CollectionListing, KindsFlagsAndOptions) {
  // The read-only flag comes from info and is false where info is missing; the uuid beside it is
  // dropped. Options are read as a whole: one wrong type makes them null, which differs from the
  // {} of a collection created without any.
  struct Case {
    const char* entry;
    const char* want;
  } cases[] = {
      {R"({"name": "v", "type": "view", "options": {"viewOn": "src", "pipeline": [{"$match": {"a": 1}}]},
           "info": {"readOnly": true}})",
       R"({"name": "v", "kind": "view", "readOnly": true, "options": {"viewOn": "src", "pipeline": [{"$match": {"a": 1}}]}})"},
      {R"({"name": "ts", "type": "timeseries",
           "options": {"timeseries": {"timeField": "t", "granularity": "seconds", "bucketMaxSpanSeconds": 3600}},
           "info": {"readOnly": false, "uuid": {"$binary": {"base64": "AAAAAAAAAAAAAAAAAAAAAA==", "subType": "04"}}}})",
       R"({"name": "ts", "kind": "timeseries", "readOnly": false,
           "options": {"timeseries": {"timeField": "t", "granularity": "seconds", "bucketMaxSpanSeconds": 3600}}})"},
      // Kept keys in a fixed order; a write concern and unknown keys are dropped.
      {R"({"name": "c", "type": "collection", "options": {"max": 10, "writeConcern": {"w": 1}, "capped": true,
           "size": {"$numberLong": "4096"}, "flags": 1}, "idIndex": {}})",
       R"({"name": "c", "kind": "collection", "readOnly": false, "options": {"capped": true, "size": 4096, "max": 10}})"},
      {R"({"name": "e", "type": "collection", "options": {}})",
       R"({"name": "e", "kind": "collection", "readOnly": false, "options": {}})"},
      // A value of the wrong type cannot be read as creation options.
      {R"({"name": "bad", "type": "collection", "options": {"capped": "yes"}})",
       R"({"name": "bad", "kind": "collection", "readOnly": false, "options": null})"},
      {R"({"name": "d", "type": "collection", "options": {"validator": {"a": {"$gt": {"$date": "2020-01-01T00:00:00Z"}}}}})",
       R"({"name": "d", "kind": "collection", "readOnly": false,
           "options": {"validator": {"a": {"$gt": {"$date": "2020-01-01T00:00:00Z"}}}}})"},
  };
  for (const auto& c : cases) {
    auto info = read_collection(*doc(c.entry));
    ASSERT_TRUE(info) << c.entry << ": " << info.error().to_string();
    EXPECT_EQ(*info, json::parse(c.want)) << json::serialize(*info);
  }
}

TEST(CollectionListing, UnknownKindOrNoNameIsUnreadable) {
  // In turn: a type that is not known, no type at all and no name.
  for (const char* entry : {R"({"name": "x", "type": "bucket"})", R"({"name": "x"})", R"({"type": "view"})"}) {
    auto info = read_collection(*doc(entry));
    ASSERT_FALSE(info) << entry;
    EXPECT_EQ(info.error().code(), "mongo");
  }
}

TEST(CollectionListing, SortIsStableByteOrder) {
  // "B" is 0x42 and sorts first, while "é" starts with 0xC3 in UTF-8 and sorts last. The two
  // entries named "b" carry k to show that equal names keep their order.
  json::array list = json::parse(R"([{"name": "b", "k": 1}, {"name": "B"}, {"name": "é"}, {"name": "b", "k": 2}, {"name": "a"}])").as_array();
  sort_by_name(list);
  EXPECT_EQ(json::value(list), json::parse(R"([{"name": "B"}, {"name": "a"}, {"name": "b", "k": 1}, {"name": "b", "k": 2}, {"name": "é"}])"));
}

// Canonical extended JSON spells out the number types, so comparing these texts also tells a
// 32-bit integer from a 64-bit one and shows the order of the keys.
std::string canonical(const bson_t& d) {
  char* s = bson_as_canonical_extended_json(&d, nullptr);
  std::string out(s);
  bson_free(s);
  return out;
}

TEST(CreateCommand, OptionsFollowTheName) {
  // Blank text counts as no options, and the text may use unquoted keys and single quotes. In the
  // last row the option named create replaces the value but not the position: the server takes the
  // first key as the command's name, so create must stay ahead of max.
  struct Case {
    std::optional<std::string> options;
    const char* want;
  } cases[] = {
      {std::nullopt, R"({"create": "c"})"},
      {"  ", R"({"create": "c"})"},
      {"{capped: true, size: 4096}", R"({"create": "c", "capped": true, "size": {"$numberInt": "4096"}})"},
      {"{max: 5, create: 'other'}", R"({"create": "other", "max": {"$numberInt": "5"}})"},
  };
  for (const auto& c : cases) {
    auto cmd = create_command("c", c.options);
    ASSERT_TRUE(cmd) << cmd.error().to_string();
    EXPECT_EQ(canonical(**cmd), canonical(*doc(c.want)));
  }
  // An array is readable text but no set of options, so it gets an error code of its own.
  auto bad = create_command("c", std::string("[1]"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code(), "parse.expectedObject");
}

TEST(RenameCommand, JoinsWithOneDot) {
  // The database name is put before both names, and the dots inside a collection name stay: "shop"
  // and "a.b" give "shop.a.b".
  EXPECT_EQ(canonical(*rename_command("shop", "a.b", "a.c")),
            canonical(*doc(R"({"renameCollection": "shop.a.b", "to": "shop.a.c"})")));
}

TEST(Statistics, DatabaseFiguresOrNull) {
  // Figures are given as doubles, so 2^53 + 1 comes out as 2^53, ending in 992 instead of 993.
  // Infinity has no JSON form and becomes null, as do the text "7" and the figures that the reply
  // lacks.
  auto stats = database_stats(*doc(R"({"db": "x", "collections": 3, "objects": {"$numberLong": "9007199254740993"},
      "dataSize": {"$numberDecimal": "1234.5"}, "storageSize": {"$numberDouble": "Infinity"}, "indexes": "7",
      "indexSize": 4096.0, "ok": 1})"));
  EXPECT_EQ(json::serialize(stats),
            R"({"collections":3E0,"views":null,"objects":9.007199254740992E15,"dataSize":1.2345E3,"storageSize":null,"indexes":null,"indexSize":4.096E3,"fsUsedSize":null})");
}

TEST(Statistics, CollectionFiguresDefaultToZero) {
  const char* zeros = R"({"count":0,"size":0,"avgObjSize":0,"storageSize":0,"totalIndexSize":0,"nIndexes":0,"capped":false})";
  // The index count is read from the lower-case key nindexes, so the fourth row's nIndexes of 4 is
  // ignored and gives 0. A value of the wrong type falls back like a missing one: "many" gives 0,
  // and a capped of 1 gives false.
  struct Case {
    const char* first;  // null: the aggregation gave no document
    const char* want;
  } cases[] = {
      {nullptr, zeros},
      {R"({"ns": "d.c"})", zeros},
      {R"({"storageStats": 5})", zeros},
      {R"({"storageStats": {"count": 3, "size": {"$numberLong": "300"}, "avgObjSize": 100.5, "storageSize": 4096,
          "totalIndexSize": 8192, "nIndexes": 4, "capped": true}})",
       R"({"count":3,"size":300,"avgObjSize":100.5,"storageSize":4096,"totalIndexSize":8192,"nIndexes":0,"capped":true})"},
      {R"({"storageStats": {"nindexes": 2, "capped": 1, "count": "many"}})",
       R"({"count":0,"size":0,"avgObjSize":0,"storageSize":0,"totalIndexSize":0,"nIndexes":2,"capped":false})"},
  };
  for (const auto& c : cases) {
    // The temporary document lives until the end of this statement, so the pointer holds for the
    // call but not beyond it.
    auto stats = collection_stats(c.first ? doc(c.first).get() : nullptr);
    json::value want = json::parse(c.want);
    // The parser reads whole numbers as integers, which would not equal the doubles in the result.
    // avgObjSize of 100.5 is a double already and is left alone.
    for (auto& [k, v] : want.as_object())
      if (v.is_int64()) v = double(v.as_int64());  // the figures are doubles, whole or not
    EXPECT_EQ(stats, want) << json::serialize(stats);
    // Every figure travels as a double.
    for (const auto& [k, v] : stats.as_object())
      if (k != "capped") EXPECT_TRUE(v.is_double()) << k;
  }
}

}  // namespace
