// analyze_schema: the sample drawn on the second test server (mongo-java-server runs $sample)
// from a fixture collection with every type it stores, missing fields, embedded documents and
// arrays; the first documents on the first test server (FerretDB refuses $sample); the exact
// pipeline, find and options sent on scripted replies.
#include "support/collection_fixture.h"
#include "support/mongo_mock.h"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <map>

using namespace orvendix;
namespace json = boost::json;
using test_support::CollectionFixture;
using test_support::error_code;
using test_support::MongoMock;

namespace {

// Every type the second server stores (it drops the connection on code with scope), over four
// documents; `opt` is missing from one, `mixed` changes type, `tags` holds arrays of documents.
const char* kFixture = R"([
  {_id: ObjectId('000000000000000000000001'), kind: 'a', d: 1.5, i: 1, l: NumberLong(10), dec: NumberDecimal('2.5'),
   b: true, n: null, re: /x/i, js: {$code: 'f()'}, ts: Timestamp(1, 1), bin: BinData(0, 'eA=='),
   date: ISODate('2024-01-01T00:00:00Z'), min: MinKey(), max: MaxKey(), opt: 'x',
   mixed: 5, nested: {x: {y: 1}}, tags: [{name: 'a'}, {name: 'b'}]},
  {_id: ObjectId('000000000000000000000002'), kind: 'a', d: 2.5, i: 3, l: NumberLong(20), dec: NumberDecimal('0.5'),
   b: false, n: null, re: /y/, js: {$code: 'g()'}, ts: Timestamp(2, 1), bin: BinData(0, 'eQ=='),
   date: ISODate('2020-01-01T00:00:00Z'), min: MinKey(), max: MaxKey(), opt: 'y',
   mixed: 5, nested: {x: {y: 2}, z: 1}, tags: []},
  {_id: ObjectId('000000000000000000000003'), kind: 'b', d: -1.0, i: 2, l: NumberLong(30), dec: NumberDecimal('9.5'),
   b: true, n: null, re: /x/i, js: {$code: 'f()'}, ts: Timestamp(3, 1), bin: BinData(0, 'eA=='),
   date: ISODate('2030-01-01T00:00:00Z'), min: MinKey(), max: MaxKey(), opt: 'x',
   mixed: '5', nested: 'flat', tags: [{name: 'c', extra: 1}]},
  {_id: ObjectId('000000000000000000000004'), kind: 'b', d: 0.0, i: 9, l: NumberLong(40), dec: NumberDecimal('1.5'),
   b: true, n: null, re: /z/, js: {$code: 'h()'}, ts: Timestamp(4, 1), bin: BinData(0, 'eg=='),
   date: ISODate('2025-01-01T00:00:00Z'), min: MinKey(), max: MaxKey(),
   mixed: 5, nested: {x: {y: 3}}, tags: [{name: 'a'}]}
])";

// Looks a field up by its "name" in a JSON array and returns a reference into that array, so the
// result must not outlive the value passed in. The search is linear because the order of fields
// depends on the order in which the sample was read.
const json::object& field(const json::value& fields, const std::string& name) {
  for (const auto& f : fields.as_array())
    if (f.at("name") == name.c_str()) return f.as_object();
  // ADD_FAILURE marks the test failed but goes on, which a function with a return value needs,
  // since the ASSERT macros return void. The empty static object gives the reference something
  // lasting to point to; a caller's next at() on it throws, which also ends the test.
  ADD_FAILURE() << "no field " << name;
  static json::object none;
  return none;
}

// Checks the whole report for one known collection. Counts and probabilities can be exact although
// the sample is random, because every document of the fixture is in it.
TEST(AnalyzeSchema, FixtureCollectionOnTheSecondServer) {
  const std::string uri = test_support::mongo2_uri();
  if (uri.empty()) GTEST_SKIP() << "ORVENDIX_TEST_MONGO2_URI is not set";
  CollectionFixture f(uri, "schema_fixture");
  f.seed(kFixture);
  // 100 is more than the four documents seeded, so the sample holds the whole collection.
  auto [ok, result] = f.run("analyze_schema", {{"sampleSize", 100}});
  ASSERT_TRUE(ok) << json::serialize(result);
  EXPECT_EQ(result.at("sampleCount"), 4u);
  EXPECT_EQ(result.at("sampleMethod"), "random");
  const auto& fields = result.at("fields");
  // The sample's order is random, so are the first-seen orders: compare field by field.
  const std::map<std::string, std::string> types = {
      {"_id", "ObjectId"}, {"kind", "String"},   {"d", "Double"},     {"i", "Int32"},    {"l", "Int64"},
      {"dec", "Decimal128"}, {"b", "Boolean"},   {"n", "Null"},       {"re", "RegExp"},  {"js", "JavaScript"},
      {"ts", "Timestamp"}, {"bin", "Binary"},    {"date", "Date"},    {"min", "MinKey"}, {"max", "MaxKey"},
      {"opt", "String"},   {"tags", "Array"},
  };
  // The map has 17 names and the fixture 19 top-level fields. The count catches a field reported
  // in excess, which the loop below would not notice.
  EXPECT_EQ(fields.as_array().size(), types.size() + 2);  // and mixed, nested
  for (const auto& [name, type] : types) {
    SCOPED_TRACE(name);
    const auto& fi = field(fields, name);
    // Fatal, because the next line indexes element 0. It also shows that a field absent from a
    // document adds no extra type: `opt` stays a plain String, while a stored null in `n` counts
    // as a type of its own.
    ASSERT_EQ(fi.at("types").as_array().size(), 1u);
    EXPECT_EQ(fi.at("types").as_array()[0].at("name"), type.c_str());
    EXPECT_EQ(fi.at("path"), name.c_str());
    // `opt` is in three of the four documents, giving 3 / 4 = 0.75, which a double holds exactly,
    // so plain equality works here.
    EXPECT_EQ(fi.at("count"), name == "opt" ? 3u : 4u);
    EXPECT_EQ(fi.at("probability"), name == "opt" ? 0.75 : 1.0);
  }
  // Distinct values, samples and extremes.
  const auto& i = field(fields, "i").at("types").as_array()[0];
  // The values of `i` are 1, 3, 2 and 9: the extremes are neither the first and last stored nor
  // dependent on the order of the sample.
  EXPECT_EQ(i.at("min"), 1);
  EXPECT_EQ(i.at("max"), 9);
  EXPECT_EQ(i.at("distinctCount"), 4u);
  // Binary values are told apart by content: eA==, eQ==, eA== and eg== make three distinct values
  // out of four.
  EXPECT_EQ(field(fields, "bin").at("types").as_array()[0].at("distinctCount"), 3u);
  // The regular expression /x/i occurs twice but is listed once, so the samples are /x/i, /y/ and
  // /z/. Only their number is checked, as their order varies with the sample.
  EXPECT_EQ(field(fields, "re").at("types").as_array()[0].at("samples").as_array().size(), 3u);
  // Extremes keep their BSON type by being written as extended JSON. The earliest date belongs to
  // the second document, so taking the first value seen would fail in most orders.
  EXPECT_EQ(json::serialize(field(fields, "date").at("types").as_array()[0].at("min")), R"({"$date":"2020-01-01T00:00:00Z"})");
  EXPECT_EQ(json::serialize(field(fields, "dec").at("types").as_array()[0].at("max")), R"({"$numberDecimal":"9.5"})");
  // Strings have no extremes: the key is present and holds a JSON null. If it were left out, at()
  // would throw.
  EXPECT_EQ(field(fields, "kind").at("types").as_array()[0].at("min"), nullptr);
  // Four nulls are one distinct value.
  EXPECT_EQ(field(fields, "n").at("types").as_array()[0].at("distinctCount"), 1u);

  // Two types: the larger count first.
  const auto& mixed = field(fields, "mixed").at("types").as_array();
  // `mixed` holds 5, 5, '5' and 5, so the number and the string with the same digits must stay two
  // types: 3 / 4 = 0.75 for Int32 and the remaining quarter for String.
  ASSERT_EQ(mixed.size(), 2u);
  EXPECT_EQ(mixed[0].at("name"), "Int32");
  EXPECT_EQ(mixed[0].at("probability"), 0.75);
  EXPECT_EQ(mixed[1].at("name"), "String");

  // A document in three of four, a string in one: the children count documents only.
  const auto& nested = field(fields, "nested");
  // The base of a child's probability is the number of embedded documents, not of sampled ones.
  // `x` is in all three documents under `nested`, so it has 1.0 and not 0.75.
  const auto& x = field(nested.at("children"), "x");
  EXPECT_EQ(x.at("path"), "nested.x");
  EXPECT_EQ(x.at("probability"), 1.0);
  EXPECT_EQ(field(x.at("children"), "y").at("path"), "nested.x.y");
  // `z` is in one of the three embedded documents. A third has no exact binary form, hence the
  // tolerance.
  EXPECT_NEAR(field(nested.at("children"), "z").at("probability").as_double(), 1.0 / 3.0, 1e-12);

  // Arrays of documents: lengths 2, 0, 1, 1; the elements' fields under the array's path.
  const auto& tags = field(fields, "tags");
  // (2 + 0 + 1 + 1) / 4 = 1.0: the empty array counts in the average. Leaving it out would give 4
  // / 3.
  EXPECT_EQ(tags.at("types").as_array()[0].at("avgArrayLength"), 1.0);
  EXPECT_EQ(tags.at("types").as_array()[0].at("maxArrayLength"), 2u);
  const auto& elements = tags.at("arrayElements");
  EXPECT_EQ(elements.at("name"), "[]");
  EXPECT_EQ(elements.at("path"), "tags");
  // Counts elements, not arrays: 2 + 0 + 1 + 1 = 4. That is the base for the fields inside them,
  // so `extra`, found in one element, has 1 / 4 = 0.25.
  EXPECT_EQ(elements.at("count"), 4u);
  EXPECT_EQ(field(elements.at("children"), "name").at("path"), "tags.name");
  EXPECT_EQ(field(elements.at("children"), "extra").at("probability"), 0.25);

  // A filter narrows the sample; a sample size under the count caps it.
  auto [filtered, only_b] = f.run("analyze_schema", {{"filter", "{ kind: 'b' }"}});
  ASSERT_TRUE(filtered) << json::serialize(only_b);
  EXPECT_EQ(only_b.at("sampleCount"), 2u);
  EXPECT_EQ(field(only_b.at("fields"), "opt").at("probability"), 0.5);
  auto [capped, two] = f.run("analyze_schema", {{"sampleSize", 2}});
  ASSERT_TRUE(capped);
  EXPECT_EQ(two.at("sampleCount"), 2u);
}

// An empty result is a success with an empty report, while a bad filter or connection is an error
// with its own code.
TEST(AnalyzeSchema, EmptySamplesAndErrors) {
  const std::string uri = test_support::mongo2_uri();
  if (uri.empty()) GTEST_SKIP() << "ORVENDIX_TEST_MONGO2_URI is not set";
  CollectionFixture f(uri, "schema_errors");
  f.seed("[{a: 1}]");
  auto [none, empty] = f.run("analyze_schema", {{"filter", "{ a: 2 }"}});
  ASSERT_TRUE(none) << json::serialize(empty);
  EXPECT_EQ(empty.at("sampleCount"), 0u);
  // The fields are an empty array, not null or a missing key, so a reader can loop over them
  // without a special case.
  EXPECT_EQ(empty.at("fields"), json::array());

  struct Case {
    const char* name;
    const char* conn;
    const char* filter;
    const char* code;
  } cases[] = {
      {"not a document", "c1", "[1]", "parse.expectedObject"},
      {"unknown operator", "c1", "{ a: { $nope: 1 } }", "mongo.command"},
      {"closed connection wins over a bad filter", "gone", "[1]", "conn.notConnected"},
  };
  // Goes through call() instead of the fixture's run() because the connection id differs from case
  // to case. The last case has two faults at once, an unknown connection and a filter that is an
  // array; its code shows which check comes first.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [ok, e] = test_support::call(f.app, "analyze_schema", {{"connId", c.conn}, {"db", f.db}, {"coll", f.coll}, {"filter", c.filter}});
    EXPECT_FALSE(ok);
    EXPECT_EQ(error_code(e), c.code) << json::serialize(e);
  }
}

// FerretDB answers $sample with 238 NotImplemented: the schema comes from the first documents in
// natural order, and says so.
TEST(AnalyzeSchema, FirstDocumentsWhereTheServerHasNoSample) {
  const std::string uri = test_support::ferretdb_uri();
  if (uri.empty()) GTEST_SKIP() << "ORVENDIX_TEST_MONGO_URI is not set";
  CollectionFixture f(uri, "schema_first");
  // The ids and `i` rise in the order of insertion, so the values of `i` in a report tell which
  // documents were read.
  f.seed("[{_id: 1, kind: 'a', i: 1}, {_id: 2, kind: 'b', i: 2, extra: true}, {_id: 3, kind: 'b', i: 3},"
         " {_id: 4, kind: 'a', i: 4}]");
  // The samples of `i` as text. Comparing the text checks the choice of documents and their order
  // together.
  auto samples = [](const json::value& result) {
    return json::serialize(field(result.at("fields"), "i").at("types").as_array()[0].at("samples"));
  };

  // The limit of 2 reads ids 1 and 2. `extra` is only in the second, hence 1 / 2 = 0.5.
  auto [ok, two] = f.run("analyze_schema", {{"sampleSize", 2}});
  ASSERT_TRUE(ok) << json::serialize(two);
  EXPECT_EQ(two.at("sampleMethod"), "first");
  EXPECT_EQ(two.at("sampleCount"), 2u);
  EXPECT_EQ(samples(two), "[1,2]");
  EXPECT_EQ(field(two.at("fields"), "extra").at("probability"), 0.5);

  auto [all_ok, all] = f.run("analyze_schema");
  ASSERT_TRUE(all_ok) << json::serialize(all);
  EXPECT_EQ(all.at("sampleCount"), 4u);
  EXPECT_EQ(samples(all), "[1,2,3,4]");

  // The filter applies before the limit: the first match is id 2. Limiting first would read id 1,
  // which does not match, and return nothing.
  auto [filtered, only_b] = f.run("analyze_schema", {{"filter", "{ kind: 'b' }"}, {"sampleSize", 1}});
  ASSERT_TRUE(filtered) << json::serialize(only_b);
  EXPECT_EQ(only_b.at("sampleMethod"), "first");
  EXPECT_EQ(samples(only_b), "[2]");

  // A filter the server cannot run is still an error (238 too, for its operator).
  auto [bad, error] = f.run("analyze_schema", {{"filter", "{ $expr: { $add: [1, 2] } }"}});
  EXPECT_FALSE(bad);
  EXPECT_EQ(error_code(error), "mongo.command") << json::serialize(error);
  // The message must name the operator, so the user learns that the filter is at fault and not the
  // missing $sample stage.
  EXPECT_NE(json::serialize(error).find("$add"), std::string::npos) << json::serialize(error);
}

// Which refusals lead to the find, and the find sent: scripted, since the test servers cannot show
// which command failed, nor give MongoDB's code for an unknown stage.
TEST(AnalyzeSchemaScripted, FirstDocumentsOnlyWhenTheStageIsRefused) {
  // The five aggregate replies are used up one per run, in the order of `cases` below, so the two
  // lists must change together. The single find reply serves each find.
  MongoMock mock(R"([{"command": "aggregate", "replies": [
      {"ok": 0, "code": 238, "codeName": "NotImplemented", "errmsg": "`aggregate` stage \"$sample\" is not implemented yet"},
      {"ok": 0, "code": 40324, "codeName": "Location40324", "errmsg": "Unrecognized pipeline stage name: '$sample'"},
      {"ok": 0, "code": 238, "codeName": "NotImplemented", "errmsg": "Invalid $match :: caused by :: The operator $add is not implemented yet"},
      {"ok": 0, "code": 13, "codeName": "Unauthorized", "errmsg": "not authorized on d to execute command { aggregate: \"c\", pipeline: [ { $sample: {} } ] }"},
      {"ok": 0, "code": 28747, "codeName": "Location28747", "errmsg": "$sample stage must specify a size"}]},
    {"command": "find", "reply": {"cursor": {"id": 0, "ns": "d.c", "firstBatch": [{"a": 1}, {"a": 1, "b": 2}]}, "ok": 1}}])",
                 true);
  ASSERT_TRUE(mock.started());
  CollectionFixture f(mock.uri(), "d");
  struct Case {
    const char* name;
    const char* code;  // "" when the first documents answer
  } cases[] = {
      {"stage not implemented", ""},
      {"unknown stage", ""},
      {"the filter not implemented", "mongo.command"},
      {"not authorized", "mongo.unauthorized"},
      {"another refusal naming the stage", "mongo.command"},
  };
  // Total of finds expected so far. The mock's log is never cleared, so it should read 1, 2, 2, 2,
  // 2 over the five cases: a refusal that is passed on sends no find.
  std::size_t finds = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [ok, result] = f.run("analyze_schema", {{"filter", "{ a: 1 }"}, {"sampleSize", 500}});
    // Success is expected exactly in the cases with an empty code.
    EXPECT_EQ(ok, *c.code == '\0') << json::serialize(result);
    if (ok) {
      EXPECT_EQ(result.at("sampleMethod"), "first");
      EXPECT_EQ(result.at("sampleCount"), 2u);
      ++finds;
    } else {
      EXPECT_EQ(error_code(result), c.code) << json::serialize(result);
    }
    EXPECT_EQ(mock.commands("find").size(), finds);
  }
  // The filter, no sort: natural order.
  const auto find = mock.commands("find").at(0).at("doc").as_object();
  EXPECT_EQ(json::serialize(find.at("filter")), R"({"a":{"$numberInt":"1"}})");
  // The sample size becomes the find's limit, sent as a 64-bit integer.
  EXPECT_EQ(json::serialize(find.at("limit")), R"({"$numberLong":"500"})");
  EXPECT_FALSE(find.contains("sort"));
}

// Pins the aggregate command as the server receives it, for the default and for sizes and filters
// at the edges.
TEST(AnalyzeSchemaScripted, PipelineAndOptionsSent) {
  MongoMock mock(R"([{"command": "aggregate", "reply": {"cursor": {"id": 0, "ns": "d.c", "firstBatch": [{"a": 1}, {"a": "x"}]}, "ok": 1}}])", true);
  ASSERT_TRUE(mock.started());
  CollectionFixture f(mock.uri(), "d");
  struct Case {
    json::object args;
    const char* pipeline;
  } cases[] = {
      {{}, R"([{"$sample":{"size":{"$numberLong":"1000"}}}])"},
      {{{"filter", "  "}, {"sampleSize", 0}}, R"([{"$sample":{"size":{"$numberLong":"1"}}}])"},
      {{{"filter", "{}"}, {"sampleSize", -5}}, R"([{"$sample":{"size":{"$numberLong":"1"}}}])"},
      {{{"filter", "{ a: 1 }"}, {"sampleSize", 500}}, R"([{"$match":{"a":{"$numberInt":"1"}}},{"$sample":{"size":{"$numberLong":"500"}}}])"},
  };
  for (const auto& c : cases) {
    auto [ok, result] = f.run("analyze_schema", c.args);
    ASSERT_TRUE(ok) << json::serialize(result);
    EXPECT_EQ(result.at("sampleCount"), 2u);
    // The reply holds `a` once as a number and once as a string: one field with two types.
    EXPECT_EQ(result.at("fields").as_array()[0].at("types").as_array().size(), 2u);
  }
  auto sent = mock.commands("aggregate");
  // Fatal, because the loop uses the same index for `sent` and `cases`. It also shows that each
  // run sent exactly one aggregate.
  ASSERT_EQ(sent.size(), std::size(cases));
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const auto& doc = sent[i].at("doc").as_object();
    EXPECT_EQ(json::serialize(doc.at("pipeline")), cases[i].pipeline);
    EXPECT_EQ(doc.at("allowDiskUse"), true);
    EXPECT_FALSE(doc.contains("maxTimeMS"));
  }
}

}  // namespace
