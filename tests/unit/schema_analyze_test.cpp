// The schema sampler's fold on fixture documents: type names, counts, probabilities, samples,
// distinct counts, extremes, array lengths, embedded fields and array elements.
#include "commands/schema/analyze.h"
#include "ejson.h"
#include "shell_parser.h"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

using namespace orvendix;
using namespace orvendix::commands::schema;
namespace json = boost::json;

namespace {

// A text that does not parse records a failure without ending the test, and an empty document
// takes its place, so the result keeps one entry per text. gtest evaluates the streamed message
// just on failure, so error() is not called on a good result.
std::vector<mongo::Bson> docs(std::initializer_list<const char*> texts) {
  std::vector<mongo::Bson> out;
  for (const char* t : texts) {
    auto d = shell_parser::parse_document(t);
    EXPECT_TRUE(d) << t << ": " << d.error().to_string();
    out.push_back(d ? std::move(d).value() : mongo::make_bson());
  }
  return out;
}

// The reference points into the caller's vector, so the result of analyze has to be bound to a
// variable first; a temporary would leave it dangling. Children are not searched. With no match a
// failure is recorded and a static empty FieldInfo keeps the reference valid.
const FieldInfo& field(const std::vector<FieldInfo>& fields, const std::string& name) {
  for (const auto& f : fields)
    if (f.name == name) return f;
  ADD_FAILURE() << "no field " << name;
  static FieldInfo none;
  return none;
}

std::string relaxed(const std::optional<mongo::BsonValue>& v) {
  return v ? json::serialize(ejson::bson_to_relaxed(v->get())) : "null";
}

TEST(SchemaFold, EveryBsonTypeHasItsName) {
  auto list = docs({R"({d: 1.5, s: 'x', arr: [], doc: {}, b: true, n: null, re: /a/i, js: {$code: 'f()'},
      jss: {$code: 'g()', $scope: {x: 1}}, i: 5, l: NumberLong(5), ts: Timestamp(1, 2), bin: BinData(0, 'eA=='),
      oid: ObjectId('0123456789abcdef01234567'), date: ISODate('2024-01-01T00:00:00Z'), sym: {$symbol: 'y'},
      dec: NumberDecimal('1.5'), u: {$undefined: true}, max: MaxKey(), min: MinKey()})"});
  bson_oid_t oid;
  bson_oid_init_from_string(&oid, "0123456789abcdef01234567");
  // Appended through libbson after the twenty parsed keys, so the DBPointer is the twenty-first
  // field and ends the expected list.
  BSON_APPEND_DBPOINTER(list[0].get(), "ptr", "db.c", &oid);
  auto fields = analyze(list);
  const std::pair<const char*, const char*> expected[] = {
      {"d", "Double"},     {"s", "String"},   {"arr", "Array"},       {"doc", "Document"},  {"b", "Boolean"},
      {"n", "Null"},       {"re", "RegExp"},  {"js", "JavaScript"},   {"jss", "JavaScript"}, {"i", "Int32"},
      {"l", "Int64"},      {"ts", "Timestamp"}, {"bin", "Binary"},    {"oid", "ObjectId"},  {"date", "Date"},
      {"sym", "Symbol"},   {"dec", "Decimal128"}, {"u", "Undefined"}, {"max", "MaxKey"},    {"min", "MinKey"},
      {"ptr", "DBPointer"},
  };
  ASSERT_EQ(fields.size(), std::size(expected));
  for (std::size_t i = 0; i < fields.size(); ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(fields[i].name, expected[i].first);  // first-seen order
    ASSERT_EQ(fields[i].types.size(), 1u);
    EXPECT_EQ(fields[i].types[0].name, expected[i].second);
    EXPECT_EQ(fields[i].count, 1u);
    EXPECT_EQ(fields[i].probability, 1.0);
  }
  // Code with and without scope are one type; their values stay apart.
  auto js = analyze(docs({"{js: {$code: 'f()'}}", "{js: {$code: 'f()', $scope: {}}}", "{js: {$code: 'f()'}}"}));
  ASSERT_EQ(js[0].types.size(), 1u);
  // The third document repeats the first, so the count is 3 but there are two distinct values, f()
  // alone and f() with an empty scope.
  EXPECT_EQ(js[0].types[0].count, 3u);
  EXPECT_EQ(js[0].types[0].distinct_count, 2u);
  EXPECT_EQ(js[0].types[0].samples.size(), 2u);
}

TEST(SchemaFold, CountsProbabilitiesAndTypeOrder) {
  // Field probabilities are relative to the documents, type probabilities to the field's own
  // count: a is in 3 of 4 documents, and 2 of its 3 values are Int32.
  auto fields = analyze(docs({"{a: 5, b: 'x'}", "{a: 5}", "{a: '5', b: 1}", "{b: 'y'}"}));
  const auto& a = field(fields, "a");
  EXPECT_EQ(a.count, 3u);
  EXPECT_DOUBLE_EQ(a.probability, 0.75);
  ASSERT_EQ(a.types.size(), 2u);
  EXPECT_EQ(a.types[0].name, "Int32");
  EXPECT_EQ(a.types[0].count, 2u);
  EXPECT_DOUBLE_EQ(a.types[0].probability, 2.0 / 3.0);
  EXPECT_EQ(a.types[1].name, "String");
  EXPECT_DOUBLE_EQ(a.types[1].probability, 1.0 / 3.0);
  // b: String twice, Int32 once; the Int32 came second.
  const auto& b = field(fields, "b");
  EXPECT_EQ(b.types[0].name, "String");
  // Equal counts keep the order in which the types were first seen.
  auto tie = analyze(docs({"{t: 'x'}", "{t: 1}", "{t: true}", "{t: 2}", "{t: 'y'}"}));
  // String and Int32 have count 2, Boolean 1. Boolean is met before the second Int32 yet comes
  // last: the count decides, and first appearance just breaks ties.
  ASSERT_EQ(tie[0].types.size(), 3u);
  EXPECT_EQ(tie[0].types[0].name, "String");
  EXPECT_EQ(tie[0].types[1].name, "Int32");
  EXPECT_EQ(tie[0].types[2].name, "Boolean");
  EXPECT_TRUE(analyze(std::vector<mongo::Bson>{}).empty());
}

TEST(SchemaFold, SamplesAndDistinctValues) {
  std::vector<mongo::Bson> list;
  // Thirteen distinct integers, 0 to 12, then five more zeros. The temporary string lives until
  // the end of the statement, so docs can still read the pointer from c_str().
  for (int i = 0; i < 13; ++i) list.push_back(std::move(docs({("{v: " + std::to_string(i) + "}").c_str()})[0]));
  for (int i = 0; i < 5; ++i) list.push_back(std::move(docs({"{v: 0}"})[0]));
  auto fields = analyze(list);
  const auto& t = fields[0].types[0];
  // Samples stop at 12 values in order of appearance, so the last is 11, while the distinct count
  // goes on to 13 and the repeated zeros add nothing.
  EXPECT_EQ(t.samples.size(), 12u);
  EXPECT_EQ(json::serialize(ejson::bson_to_relaxed(t.samples.back().get())), "11");
  EXPECT_EQ(t.distinct_count, 13u);
  EXPECT_FALSE(t.distinct_overflow);

  // Repeats appear once among the samples.
  auto repeats = analyze(docs({"{v: 'a'}", "{v: 'a'}", "{v: 'b'}", "{v: 'a'}"}));
  EXPECT_EQ(repeats[0].types[0].samples.size(), 2u);
  EXPECT_EQ(repeats[0].types[0].distinct_count, 2u);

  // 2000 distinct texts are held; a repeat of one of them does not overflow, a new one does.
  FieldAcc root;
  auto add = [&](const std::string& s) {
    auto d = mongo::make_bson();
    BSON_APPEND_UTF8(d.get(), "s", s.c_str());
    root.observe_doc(*d);
  };
  for (int i = 0; i < 2000; ++i) add("v" + std::to_string(i));
  add("v17");
  // finish takes the accumulator as an rvalue, so root is spent and the next case starts a new
  // one. 2001 matches the documents observed: 2000 distinct texts plus the repeated v17.
  auto before = std::move(root).finish("", "", 2001);
  EXPECT_FALSE(before.children[0].types[0].distinct_overflow);
  EXPECT_EQ(before.children[0].types[0].distinct_count, 2000u);
  FieldAcc again;
  for (int i = 0; i <= 2000; ++i) {
    auto d = mongo::make_bson();
    BSON_APPEND_UTF8(d.get(), "s", ("v" + std::to_string(i)).c_str());
    again.observe_doc(*d);
  }
  auto after = std::move(again).finish("", "", 2001);
  // The inclusive loop gave 2001 distinct texts. With the flag set the count stays at 2000 and is
  // a lower bound, not the exact number.
  EXPECT_TRUE(after.children[0].types[0].distinct_overflow);
  EXPECT_EQ(after.children[0].types[0].distinct_count, 2000u);
}

TEST(SchemaFold, Extremes) {
  auto ints = analyze(docs({"{v: 3}", "{v: 9}", "{v: 1}"}));
  EXPECT_EQ(relaxed(ints[0].types[0].min), "1");
  EXPECT_EQ(relaxed(ints[0].types[0].max), "9");
  auto dates = analyze(docs({"{v: ISODate('2024-05-01T00:00:00Z')}", "{v: ISODate('2020-01-01T00:00:00Z')}",
                             "{v: ISODate('2030-01-01T00:00:00Z')}"}));
  EXPECT_EQ(relaxed(dates[0].types[0].min), R"({"$date":"2020-01-01T00:00:00Z"})");
  EXPECT_EQ(relaxed(dates[0].types[0].max), R"({"$date":"2030-01-01T00:00:00Z"})");
  auto strings = analyze(docs({"{v: 'a'}", "{v: 'z'}"}));
  EXPECT_EQ(relaxed(strings[0].types[0].min), "null");
  EXPECT_EQ(relaxed(strings[0].types[0].max), "null");
  // Ties keep the value seen first; each type has its own extremes.
  auto ties = analyze(docs({"{v: NumberDecimal('1.0')}", "{v: NumberDecimal('1.00')}", "{v: 2.5}", "{v: -1.5}"}));
  // Both types have count 2 and Decimal128 was seen first, so it is types[0]. 1.0 and 1.00 are
  // equal as numbers but differ in digits, which shows that an equal later value replaces neither
  // extreme.
  EXPECT_EQ(relaxed(ties[0].types[0].min), R"({"$numberDecimal":"1.0"})");
  EXPECT_EQ(relaxed(ties[0].types[0].max), R"({"$numberDecimal":"1.0"})");
  EXPECT_EQ(relaxed(ties[0].types[1].min), "-1.5E0");
  // NaN sorts below every number, wherever it comes in the sample.
  for (bool nan_first : {true, false}) {
    // Both orders are tried because ordering comparisons with NaN are false: a fold using a plain
    // < would depend on whether NaN was the starting value.
    auto nan = analyze(nan_first ? docs({"{v: NaN}", "{v: 5.5}", "{v: -2.5}"}) : docs({"{v: 5.5}", "{v: NaN}", "{v: -2.5}"}));
    EXPECT_EQ(relaxed(nan[0].types[0].min), R"({"$numberDouble":"NaN"})");
    EXPECT_EQ(relaxed(nan[0].types[0].max), "5.5E0");
  }
}

TEST(SchemaFold, ArraysAndEmbeddedDocuments) {
  auto fields = analyze(docs({"{tags: [{name: 'a'}, {name: 'b', n: 1}], a: [1, 2], m: {x: {y: 1}}}",
                              "{tags: 'none', a: [1, 2, 'x', 4], m: 'flat', e: []}",
                              "{tags: [], m: {x: {y: 2}, z: 1}, e: []}"}));
  const auto& tags = field(fields, "tags");
  // tags is an array of two, a string and an empty array, so two elements are pooled. Their path
  // stays tags, with no step for the array, so a field inside reads tags.name.
  ASSERT_TRUE(tags.array_elements);
  EXPECT_EQ(tags.array_elements->name, "[]");
  EXPECT_EQ(tags.array_elements->path, "tags");
  EXPECT_EQ(tags.array_elements->count, 2u);
  EXPECT_DOUBLE_EQ(tags.array_elements->probability, 1.0);
  ASSERT_EQ(tags.array_elements->children.size(), 2u);
  EXPECT_EQ(tags.array_elements->children[0].path, "tags.name");
  EXPECT_DOUBLE_EQ(tags.array_elements->children[1].probability, 0.5);  // n: in 1 of 2 element documents

  const auto& a = field(fields, "a");
  EXPECT_EQ(a.types[0].name, "Array");
  // Lengths 2 and 4 average to 3. The six elements of both arrays are pooled, five Int32 and one
  // String, hence 5 and 1/6.
  EXPECT_DOUBLE_EQ(*a.types[0].avg_array_length, 3.0);
  EXPECT_EQ(*a.types[0].max_array_length, 4u);
  EXPECT_EQ(a.array_elements->types[0].name, "Int32");
  EXPECT_EQ(a.array_elements->types[0].count, 5u);
  EXPECT_DOUBLE_EQ(a.array_elements->types[1].probability, 1.0 / 6.0);
  EXPECT_FALSE(tags.types[1].avg_array_length);  // the String type of tags
  EXPECT_FALSE(tags.types[1].max_array_length);

  // Sometimes a document, sometimes a string: children are relative to the documents only.
  const auto& m = field(fields, "m");
  ASSERT_EQ(m.types.size(), 2u);
  EXPECT_EQ(m.types[0].name, "Document");
  EXPECT_EQ(m.children[0].path, "m.x");
  // Two of the three values of m are documents; x is in both, 2/2, and z in one, 1/2.
  EXPECT_DOUBLE_EQ(m.children[0].probability, 1.0);
  EXPECT_DOUBLE_EQ(m.children[1].probability, 0.5);
  EXPECT_EQ(m.children[0].children[0].path, "m.x.y");
  EXPECT_EQ(m.children[0].children[0].count, 2u);

  // Always an empty array: elements with count 0, probability 0 and no types.
  const auto& e = field(fields, "e");
  EXPECT_DOUBLE_EQ(e.probability, 2.0 / 3.0);
  ASSERT_TRUE(e.array_elements);
  EXPECT_EQ(e.array_elements->count, 0u);
  // There are no elements to divide by, so this must be a plain 0 and not the NaN of 0/0.
  EXPECT_EQ(e.array_elements->probability, 0.0);
  EXPECT_TRUE(e.array_elements->types.empty());
  EXPECT_DOUBLE_EQ(*e.types[0].avg_array_length, 0.0);
}

TEST(SchemaFold, EmptyKeysAreStepsOfThePath) {
  // Below a key with no name the path keeps its step: "x" would name another field.
  auto fields = analyze(docs({"{'': {x: 1, '': 2}, x: 'top', l: [{'': 3}]}"}));
  ASSERT_EQ(fields.size(), 3u);
  // A path is parent, dot, key even when a part is empty: x below the unnamed field is .x, an
  // unnamed key below it is a lone dot.
  EXPECT_EQ(fields[0].path, "");
  ASSERT_EQ(fields[0].children.size(), 2u);
  EXPECT_EQ(fields[0].children[0].path, ".x");
  EXPECT_EQ(fields[0].children[1].path, ".");
  EXPECT_EQ(fields[1].path, "x");
  ASSERT_TRUE(fields[2].array_elements);
  EXPECT_EQ(fields[2].array_elements->children[0].path, "l.");
}

TEST(SchemaFold, DeepNestingIsCutNotFollowed) {
  // 5000 levels of {a: [{a: ...}]}: the fold stops descending instead of exhausting the stack.
  auto doc = mongo::make_bson();
  // Two bson_t per level: index 2i is the array of level i, 2i+1 the document in it. The vector
  // gets its full size up front because an open libbson child keeps a pointer to its parent, which
  // a reallocation would break.
  std::vector<bson_t> levels(10000);
  bson_t* parent = doc.get();
  for (int i = 0; i < 5000; ++i) {
    bson_append_array_begin(parent, "a", 1, &levels[2 * i]);
    bson_append_document_begin(&levels[2 * i], "0", 1, &levels[2 * i + 1]);
    parent = &levels[2 * i + 1];
  }
  // Closed from the innermost outwards, each document before the array that holds it. The array of
  // level i ends in the document of the level above, levels[2i-1], so i = 1 uses levels[1]; level
  // 0 ends in doc itself.
  for (int i = 4999; i >= 0; --i) {
    bson_append_document_end(&levels[2 * i], &levels[2 * i + 1]);
    bson_append_array_end(i ? &levels[2 * i - 1] : doc.get(), &levels[2 * i]);
  }
  std::vector<const bson_t*> one{doc.get()};
  auto fields = analyze(one);
  int depth = 0;
  // Goes from a field to the first child of its array elements, one step per input level, until
  // the fold left out the elements or their children.
  for (const FieldInfo* f = &fields.at(0); f;) {
    ++depth;
    EXPECT_EQ(f->types.at(0).name, "Array");
    const FieldInfo* elements = f->array_elements.get();
    f = elements && !elements->children.empty() ? &elements->children[0] : nullptr;
  }
  EXPECT_GT(depth, 50);
  EXPECT_LE(depth, kMaxDepth);
  EXPECT_FALSE(json::serialize(to_json(fields[0])).empty());
}

TEST(SchemaFold, Int64BeyondDoublePrecisionKeepsItsDigits) {
  // The page reads JSON numbers as doubles, and a clicked sample becomes the documents' filter.
  auto fields = analyze(docs({"{v: NumberLong('9007199254740993')}", "{v: NumberLong(5)}",
                              "{v: NumberLong('-9223372036854775808')}", "{v: NumberLong('9007199254740992')}"}));
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so it is wrapped in $numberLong,
  // while 2^53 itself stays a bare number. The smallest Int64 is wrapped although a double holds
  // -2^63 exactly: magnitude decides, not whether the value happens to fit.
  const json::value t = to_json(fields[0].types[0]);
  EXPECT_EQ(json::serialize(t.at("samples")),
            R"([{"$numberLong":"9007199254740993"},5,{"$numberLong":"-9223372036854775808"},9007199254740992])");
  EXPECT_EQ(json::serialize(t.at("min")), R"({"$numberLong":"-9223372036854775808"})");
  EXPECT_EQ(json::serialize(t.at("max")), R"({"$numberLong":"9007199254740993"})");

  // Values one apart that a double cannot tell apart keep their order, whichever comes first.
  for (bool larger_first : {true, false}) {
    SCOPED_TRACE(larger_first);
    auto longs = larger_first ? docs({"{v: NumberLong('9007199254740993')}", "{v: NumberLong('9007199254740992')}"})
                              : docs({"{v: NumberLong('9007199254740992')}", "{v: NumberLong('9007199254740993')}"});
    const json::value l = to_json(analyze(longs)[0].types[0]);
    EXPECT_EQ(json::serialize(l.at("min")), "9007199254740992");
    EXPECT_EQ(json::serialize(l.at("max")), R"({"$numberLong":"9007199254740993"})");
    auto dates = larger_first ? docs({"{v: Date(NumberLong('9007199254740993'))}", "{v: Date(NumberLong('9007199254740992'))}"})
                              : docs({"{v: Date(NumberLong('9007199254740992'))}", "{v: Date(NumberLong('9007199254740993'))}"});
    // These dates lie far past the year 9999, so relaxed Extended JSON writes both as $numberLong
    // instead of an ISO string, the one ending in 992 included.
    const json::value d = to_json(analyze(dates)[0].types[0]);
    EXPECT_EQ(json::serialize(d.at("min")), R"({"$date":{"$numberLong":"9007199254740992"}})");
    EXPECT_EQ(json::serialize(d.at("max")), R"({"$date":{"$numberLong":"9007199254740993"}})");
  }
}

TEST(SchemaFold, JsonShape) {
  auto fields = analyze(docs({"{a: [1]}"}));
  // The whole text is compared, so key order and null entries count too. The array type has no
  // samples, distinct values or extremes; its contents show up under arrayElements. Probabilities
  // are doubles, which Boost.JSON writes as 1E0, while counts are integers.
  EXPECT_EQ(json::serialize(to_json(fields[0])),
            R"({"name":"a","path":"a","count":1,"probability":1E0,"types":[{"name":"Array","count":1,"probability":1E0,)"
            R"("samples":[],"distinctCount":0,"distinctOverflow":false,"min":null,"max":null,"avgArrayLength":1E0,"maxArrayLength":1}],)"
            R"("children":[],"arrayElements":{"name":"[]","path":"a","count":1,"probability":1E0,"types":[{"name":"Int32",)"
            R"("count":1,"probability":1E0,"samples":[1],"distinctCount":1,"distinctOverflow":false,"min":1,"max":1,)"
            R"("avgArrayLength":null,"maxArrayLength":null}],"children":[],"arrayElements":null}})");
}

}  // namespace
