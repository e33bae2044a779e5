// The pure index helpers: kinds, default names, the index document createIndexes gets and the reading
// of listIndexes, $collStats and $indexStats replies.
#include "commands/indexes/index_info.h"
#include "ejson.h"
#include "shell_parser.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

using namespace orvendix;
using namespace orvendix::commands::indexes;
namespace json = boost::json;

namespace {

// Takes shell syntax such as NumberLong(3). A text that fails to parse marks the test failed and
// gives an empty document, so callers can dereference the result at once.
mongo::Bson doc(const char* text) {
  auto d = shell_parser::parse_document(text);
  EXPECT_TRUE(d) << text << ": " << d.error().to_string();
  return d ? std::move(d).value() : mongo::make_bson();
}

// Fields are read in order and the first that decides wins. A plain number decides nothing, so {a:
// 1, b: 'text'} is "text", but {'a.$**': 1, b: 'text'} is already "wildcard" at its first field.
// Within one field a string value beats the wildcard name. If nothing decides, the kind is
// "regular".
TEST(IndexKind, FirstDecidingField) {
  struct Case {
    const char* keys;
    const char* kind;
  } cases[] = {
      {"{a: 1}", "regular"},       {"{a: 1, b: 'text'}", "text"},   {"{'$**': 1}", "wildcard"},
      {"{'a.$**': 1}", "wildcard"}, {"{'$**': 'text'}", "text"},     {"{}", "regular"},
      {"{loc: '2dsphere'}", "2dsphere"}, {"{h: 'hashed', a: 1}", "hashed"}, {"{'a.$**': 1, b: 'text'}", "wildcard"},
  };
  for (const auto& c : cases) EXPECT_EQ(index_kind(*doc(c.keys)), c.kind) << c.keys;
}

// Names and values are joined with "_". Numbers are cut toward zero (1.9 gives 1, -1.9 gives -1),
// 1e300 is held at the largest Int64 and NaN becomes 0. Values that are neither numbers nor
// strings, here true and null, give 1.
TEST(DefaultIndexName, ValuesRendered) {
  struct Case {
    const char* keys;
    const char* name;
  } cases[] = {
      {"{a: 1, b: -1}", "a_1_b_-1"},
      {"{title: 'text'}", "title_text"},
      {"{loc: '2dsphere', ts: -1}", "loc_2dsphere_ts_-1"},
      {"{a: 1.9}", "a_1"},
      {"{a: -1.9}", "a_-1"},
      {"{a: true}", "a_1"},
      {"{}", ""},
      {"{a: NumberLong('-9223372036854775808')}", "a_-9223372036854775808"},
      {"{a: 1e300}", "a_9223372036854775807"},
      {"{a: NumberDecimal('2.5')}", "a_2"},
      {"{a: NaN}", "a_0"},
      {"{a: null}", "a_1"},
  };
  for (const auto& c : cases) EXPECT_EQ(default_index_name(*doc(c.keys)), c.name) << c.keys;
}

// A name is added at the end only when the options have none. A "key" among the options replaces
// the document in place, but the default name still comes from the keys argument: {b: 1} is stored
// under "a_1". A name that isn't a string stays in the spec, while the returned name is empty.
TEST(IndexSpec, KeyFirstOptionsInOrderDefaultName) {
  struct Case {
    const char* keys;
    const char* options;
    const char* spec;
    const char* name;
  } cases[] = {
      {"{ a: 1 }", "", R"({"key":{"a":1},"name":"a_1"})", "a_1"},
      {"{ a: 1 }", "{ name: 'by_a', unique: true }", R"({"key":{"a":1},"name":"by_a","unique":true})", "by_a"},
      {"{ a: 1 }", "{ unique: true, key: {b: 1} }", R"({"key":{"b":1},"unique":true,"name":"a_1"})", "a_1"},
      {"", "", R"({"key":{},"name":""})", ""},
      {"{ a: 1 }", "{ name: 5 }", R"({"key":{"a":1},"name":5})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.keys) + " / " + c.options);
    auto spec = build_index_spec(c.keys, c.options);
    ASSERT_TRUE(spec) << spec.error().to_string();
    EXPECT_EQ(json::serialize(ejson::bson_to_relaxed(*spec->spec)), c.spec);
    EXPECT_EQ(spec->name, c.name);
  }
  // Both texts must be objects, and an error in either stops the build. Empty text is no error: it
  // counts as {}.
  auto bad_keys = build_index_spec("[1]", "");
  ASSERT_FALSE(bad_keys);
  EXPECT_EQ(bad_keys.error().code(), "parse.expectedObject");
  auto bad_options = build_index_spec("{a: 1}", "{unique: }");
  ASSERT_FALSE(bad_options);
  EXPECT_EQ(bad_options.error().code().rfind("parse.", 0), 0u);
}

// A reply without a cursor, or with parts of the wrong type, gives an empty list instead of an
// error.
TEST(IndexReplies, ListedSpecsFirstBatchDocumentsOnly) {
  EXPECT_TRUE(listed_specs(*doc("{ok: 1}")).empty());
  EXPECT_TRUE(listed_specs(*doc("{cursor: 1}")).empty());
  EXPECT_TRUE(listed_specs(*doc("{cursor: {firstBatch: {}}}")).empty());
  auto specs = listed_specs(*doc("{cursor: {id: 0, firstBatch: [{name: 'a'}, 5, {name: 'b'}], nextBatch: [{name: 'c'}]}}"));
  // Two remain: the 5 is skipped and nextBatch is not read. ASSERT keeps specs[1] below within
  // bounds.
  ASSERT_EQ(specs.size(), 2u);
  EXPECT_EQ(json::serialize(ejson::bson_to_relaxed(*specs[1])), R"({"name":"b"})");
}

// Sizes of any number type are read as doubles, and an entry that isn't a number, like b_1, is
// left out rather than set to 0.
TEST(IndexReplies, SizesAndUsage) {
  auto sizes = read_sizes(*doc("{storageStats: {indexSizes: {_id_: 4096, a_1: NumberLong(8192), b_1: 'x', c_1: 1.5}}}"));
  EXPECT_EQ(sizes, (SizeMap{{"_id_", 4096}, {"a_1", 8192}, {"c_1", 1.5}}));
  EXPECT_TRUE(read_sizes(*doc("{storageStats: {}}")).empty());
  EXPECT_TRUE(read_sizes(*doc("{storageStats: 5}")).empty());

  UsageMap usage;
  add_usage(usage, *doc("{name: 'a_1', accesses: {ops: NumberLong(3), since: ISODate('2024-01-02T03:04:05Z')}}"));
  add_usage(usage, *doc("{name: 'b_1', accesses: {since: ISODate('2024-01-02T03:04:05Z')}}"));
  add_usage(usage, *doc("{name: 'c_1'}"));
  // One document per shard: the last one read wins.
  add_usage(usage, *doc("{name: 'a_1', accesses: {ops: 7}}"));
  // The second document replaces the entry: ops is 7, not the sum 10, and the next line shows that
  // the earlier date isn't carried over.
  EXPECT_EQ(usage.at("a_1").ops, 7);
  EXPECT_TRUE(usage.at("a_1").since.is_null());
  EXPECT_EQ(usage.at("b_1").ops, 0);
  EXPECT_EQ(json::serialize(usage.at("b_1").since), R"({"$date":"2024-01-02T03:04:05Z"})");
  // An index without "accesses" still gets an entry, with ops 0. That differs from an index absent
  // from the map, whose ops are null in index_info.
  EXPECT_EQ(usage.at("c_1").ops, 0);
}

// Size and usage are looked up by the index's name, so "t_1" must match in all three sources.
TEST(IndexReplies, IndexInfoFields) {
  SizeMap sizes{{"t_1", 4096}};
  UsageMap usage;
  add_usage(usage, *doc("{name: 't_1', accesses: {ops: 2, since: ISODate('2024-01-02T03:04:05Z')}}"));
  auto full = index_info(*doc("{v: 2, key: {t: 1}, name: 't_1', unique: true, sparse: true, hidden: true,"
                              " expireAfterSeconds: NumberLong(60), partialFilterExpression: {a: {$gt: 1}}}"),
                         sizes, usage);
  // "raw" is the listed document's canonical text (below); the other fields are relaxed values.
  ASSERT_TRUE(full.at("raw").is_string());
  // Removed so that the other fields can be compared as one string, order included. TTL, size and
  // ops are doubles, which is why 60 prints as 6E1.
  full.as_object().erase("raw");
  EXPECT_EQ(json::serialize(full),
            R"({"name":"t_1","keys":{"t":1},"unique":true,"sparse":true,"hidden":true,"ttlSeconds":6E1,)"
            R"("partialFilter":{"a":{"$gt":1}},"kind":"regular","size":4.096E3,"ops":2E0,)"
            R"("since":{"$date":"2024-01-02T03:04:05Z"}})");
  // Odd shapes: flags that are not booleans, a TTL that is not a number, no key, no name.
  auto odd = index_info(*doc("{unique: 1, sparse: 'yes', expireAfterSeconds: '60', partialFilterExpression: 3}"), {}, {});
  // The raw text keeps the odd values with their types, while the fields below fall back: 1 and
  // 'yes' count as false, the text '60' gives a null TTL, and a missing name becomes "".
  EXPECT_EQ(odd.at("raw"), R"({"unique":{"$numberInt":"1"},"sparse":"yes","expireAfterSeconds":"60",)"
                           R"("partialFilterExpression":{"$numberInt":"3"}})");
  odd.as_object().erase("raw");
  EXPECT_EQ(json::serialize(odd),
            R"({"name":"","keys":{},"unique":false,"sparse":false,"hidden":false,"ttlSeconds":null,)"
            R"("partialFilter":null,"kind":"regular","size":null,"ops":null,"since":null})");
}

// The details dialog shows "raw": relaxed text would show another index than the stored one (an
// Int64 beyond 2^53 rounded, 5.0 as 5, NumberLong keys as plain numbers); the canonical text keeps
// every value's type and digits, and the key order (a key "2024" stays after "b").
TEST(IndexReplies, RawIsTheStoredDocumentExactly) {
  // 9007199254740993 is 2^53 + 1, the first whole number a double can't hold; passing through one
  // would turn it into 9007199254740992.
  auto info = index_info(*doc("{v: 2, key: {b: 1, '2024': NumberLong(-1)}, name: 'b_1_2024_-1',"
                              " partialFilterExpression: {n: {$gt: NumberLong('9007199254740993')}, d: {$lt: 5.0}}}"),
                         {}, {});
  EXPECT_EQ(info.at("raw"),
            R"({"v":{"$numberInt":"2"},"key":{"b":{"$numberInt":"1"},"2024":{"$numberLong":"-1"}},"name":"b_1_2024_-1",)"
            R"("partialFilterExpression":{"n":{"$gt":{"$numberLong":"9007199254740993"}},"d":{"$lt":{"$numberDouble":"5.0"}}}})");
}

}  // namespace
