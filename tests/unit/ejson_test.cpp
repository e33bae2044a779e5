/*
 * Holds the BSON to Extended JSON conversions to three standards: libbson's own text, fixed
 * expected values, and each other. The tree from doc_to_json is the reference. It is compared with
 * libbson's output, and the text writers, append_canonical and CanonicalText, must then give the
 * same bytes as that tree serialised. One shared document with a field of each type feeds the
 * canonical, relaxed and text-writer tests, so a field added to it is checked in several places at
 * once. The random tests use fixed seeds, so the same build meets the same inputs on each run. The
 * last tests cover lookup by dotted path and reading numbers as doubles.
 */
#include "ejson.h"
#include "platform/mongo/bson.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace orvendix;
namespace json = boost::json;
using mongo::Bson;

namespace {

Bson from_json(const char* text) {
  // The check below is an EXPECT because googletest allows ASSERT only in functions that return
  // void.
  bson_error_t error;
  Bson doc = mongo::bson_from_json(text, &error);
  EXPECT_TRUE(doc) << error.message << " in " << text;
  return doc;
}

// One field of every BSON type, with the values whose texts are easy to get wrong.
Bson every_type() {
  Bson d(bson_new());
  bson_t* b = d.get();
  BSON_APPEND_DOUBLE(b, "double", 1.5);
  BSON_APPEND_DOUBLE(b, "double_whole", 3.0);
  BSON_APPEND_DOUBLE(b, "double_tenth", 0.1);
  BSON_APPEND_DOUBLE(b, "double_big", 1e300);
  BSON_APPEND_DOUBLE(b, "double_neg_zero", -0.0);
  BSON_APPEND_DOUBLE(b, "double_nan", std::nan(""));
  BSON_APPEND_DOUBLE(b, "double_inf", HUGE_VAL);
  BSON_APPEND_DOUBLE(b, "double_neg_inf", -HUGE_VAL);
  // Two-byte and four-byte characters, a quote, a backslash and control characters, so both
  // escaping and plain copying are exercised.
  BSON_APPEND_UTF8(b, "string", "caf\xc3\xa9 \"quoted\" \\ \n\t\x01 \xf0\x9f\x98\x80");
  // The length is given because the macro measures with strlen and would stop at the NUL, storing
  // only "a".
  bson_append_utf8(b, "string_nul", -1, "a\0b", 3);
  // While a child is open it writes into b's own buffer, so b itself must not be appended to until
  // the matching end call. After that call the same variable can serve for the next child.
  bson_t child;
  BSON_APPEND_DOCUMENT_BEGIN(b, "document", &child);
  BSON_APPEND_INT32(&child, "z", 1);
  BSON_APPEND_INT32(&child, "a", 2);
  bson_append_document_end(b, &child);
  BSON_APPEND_ARRAY_BEGIN(b, "array", &child);
  BSON_APPEND_INT32(&child, "0", 1);
  BSON_APPEND_UTF8(&child, "1", "two");
  bson_append_array_end(b, &child);
  BSON_APPEND_DOCUMENT_BEGIN(b, "empty_document", &child);
  bson_append_document_end(b, &child);
  const uint8_t bytes[] = {0, 1, 2, 250, 251, 252, 253};
  // Base64 turns three bytes into four characters, so lengths 1, 2 and 3 end with two, one and no
  // padding signs, and length 0 gives an empty text.
  for (uint32_t len = 0; len <= 3; ++len) {
    const std::string key = "binary" + std::to_string(len);
    BSON_APPEND_BINARY(b, key.c_str(), BSON_SUBTYPE_BINARY, bytes, len);
  }
  BSON_APPEND_BINARY(b, "binary_uuid", BSON_SUBTYPE_UUID, bytes, 7);
  BSON_APPEND_BINARY(b, "binary_user", BSON_SUBTYPE_USER, bytes, 5);
  BSON_APPEND_UNDEFINED(b, "undefined");
  bson_oid_t oid;
  bson_oid_init_from_string(&oid, "5f1d7c0e9b1e8a3d2c4b6a01");
  BSON_APPEND_OID(b, "oid", &oid);
  BSON_APPEND_BOOL(b, "true", true);
  BSON_APPEND_BOOL(b, "false", false);
  BSON_APPEND_DATE_TIME(b, "date", 1700000000123);
  BSON_APPEND_DATE_TIME(b, "date_whole_second", 1700000000000);
  BSON_APPEND_DATE_TIME(b, "date_epoch", 0);
  // Relaxed text writes dates as ISO strings only for the years 1970 to 9999. This value lies one
  // millisecond before that range, 253402300799999 is its last millisecond, and 253402300800000 is
  // the first one after it.
  BSON_APPEND_DATE_TIME(b, "date_before_1970", -1);
  BSON_APPEND_DATE_TIME(b, "date_last_relaxed", 253402300799999);
  BSON_APPEND_DATE_TIME(b, "date_after_9999", 253402300800000);
  BSON_APPEND_NULL(b, "null");
  BSON_APPEND_REGEX(b, "regex", "^a.*\"b", "ix");
  BSON_APPEND_DBPOINTER(b, "dbpointer", "db.coll", &oid);
  BSON_APPEND_CODE(b, "code", "function () { return 1; }");
  BSON_APPEND_SYMBOL(b, "symbol", "sym");
  bson_t scope;
  bson_init(&scope);
  BSON_APPEND_INT32(&scope, "x", 1);
  // The scope is copied into b, which is why it can be destroyed straight away.
  BSON_APPEND_CODE_WITH_SCOPE(b, "code_w_scope", "return x;", &scope);
  bson_destroy(&scope);
  BSON_APPEND_INT32(b, "int32", -5);
  BSON_APPEND_INT32(b, "int32_min", std::numeric_limits<int32_t>::min());
  // The largest unsigned 32-bit value; a writer that read it as signed would print -1.
  BSON_APPEND_TIMESTAMP(b, "timestamp", 4294967295u, 7);
  BSON_APPEND_INT64(b, "int64", 5);
  // Both 64-bit limits need more than the 53 bits of precision a double has, so a detour through a
  // double would show here for the maximum.
  BSON_APPEND_INT64(b, "int64_max", std::numeric_limits<int64_t>::max());
  BSON_APPEND_INT64(b, "int64_min", std::numeric_limits<int64_t>::min());
  // These texts carry what a conversion to a plain number would lose: the trailing zero of 1.50,
  // the sign of -0, an exponent beyond a double's range and 32 significant digits. The text is
  // also part of the key, so a failure shows which value differs.
  for (const char* text : {"1.50", "-0", "NaN", "-Infinity", "1.234E+6000", "12345678901234567890123456789012E-10"}) {
    bson_decimal128_t dec;
    bson_decimal128_from_string(text, &dec);
    BSON_APPEND_DECIMAL128(b, (std::string("decimal ") + text).c_str(), &dec);
  }
  BSON_APPEND_MINKEY(b, "minkey");
  BSON_APPEND_MAXKEY(b, "maxkey");
  return d;
}

json::value libbson(const bson_t& doc, bool canonical) {
  // libbson allocates the text and the caller must release it with bson_free. A null text is
  // reported by the EXPECT and then read as JSON null, so parse does not receive a null pointer.
  char* text = canonical ? bson_as_canonical_extended_json(&doc, nullptr) : bson_as_relaxed_extended_json(&doc, nullptr);
  EXPECT_NE(text, nullptr);
  json::value v = json::parse(text ? text : "null");
  bson_free(text);
  return v;
}

// Field by field, so a failure names the type that differs.
void expect_same_fields(const json::value& ours, const json::value& theirs) {
  ASSERT_TRUE(ours.is_object());
  // The loop below tests only our own end, so equal sizes are what keeps the second iterator
  // inside its object. A failed ASSERT leaves this helper, not the test that called it.
  ASSERT_EQ(ours.as_object().size(), theirs.as_object().size());
  // Walking both objects in step compares the order of the top-level keys as well. Inside a nested
  // value, == on Boost.JSON objects ignores order, so nested order is left to the tests that
  // compare serialised text.
  auto a = ours.as_object().begin();
  auto b = theirs.as_object().begin();
  for (; a != ours.as_object().end(); ++a, ++b) {
    EXPECT_EQ(a->key(), b->key());
    EXPECT_EQ(a->value(), b->value()) << a->key() << ": ours " << json::serialize(a->value()) << ", libbson "
                                      << json::serialize(b->value());
  }
}

// libbson 1.23 writes doubles with 20 significant digits; ours are the shortest that read back.
json::value with_shortest_doubles(json::value theirs) {
  // Only these two fields need replacing, as 1.5 and 3.0 are exact in binary and have no further
  // digits to print. Assigning to a key that exists keeps its place, which the walk in step relies
  // on.
  const std::pair<const char*, const char*> shortest[] = {{"double_tenth", "0.1"}, {"double_big", "1e+300"}};
  for (auto [key, text] : shortest) theirs.as_object()[key] = json::object{{"$numberDouble", text}};
  return theirs;
}

TEST(Ejson, EveryTypeMatchesLibbsonCanonical) {
  Bson doc = every_type();
  json::value theirs = libbson(*doc, true);
  // Pins the long form that the replacement exists for. If libbson wrote the short form, this line
  // would fail first and show that the replacement had become needless.
  ASSERT_EQ(theirs.at("double_tenth"), json::parse(R"({"$numberDouble":"0.10000000000000000555"})"));
  expect_same_fields(ejson::doc_to_json(*doc), with_shortest_doubles(theirs));
}

TEST(Ejson, CanonicalDoublesAreTheShortestTextThatReadsBack) {
  const double inf = std::numeric_limits<double>::infinity();
  // Whole numbers gain ".0" so that they still read as doubles. 9007199254740993 is 2^53 + 1,
  // which a double cannot hold, so the literal is already 9007199254740992 before any text is
  // written. 5e-324 and 1.7976931348623157e+308 are the smallest and largest positive doubles.
  const std::pair<double, const char*> cases[] = {
      {19.99, "19.99"}, {0.1, "0.1"}, {-1.5, "-1.5"}, {3.0, "3.0"}, {-0.0, "-0.0"}, {0.0, "0.0"},
      {123456789.0, "123456789.0"}, {9007199254740993.0, "9007199254740992.0"}, {1e21, "1e+21"},
      {1e300, "1e+300"}, {1e-7, "1e-07"}, {5e-324, "5e-324"}, {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::nan(""), "NaN"}, {inf, "Infinity"}, {-inf, "-Infinity"},
  };
  for (auto [d, text] : cases) {
    Bson doc(bson_new());
    BSON_APPEND_DOUBLE(doc.get(), "d", d);
    EXPECT_EQ(ejson::doc_to_json(*doc).at("d"), (json::object{{"$numberDouble", text}})) << text;
  }
  // Any finite double: the text reads back to the same bits, and stays a double to a JSON reader.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    double d;
    // Random bits rather than random values reach the whole range of exponents, both signs and
    // subnormals. About one pattern in 2048 has the exponent of NaN or infinity and is skipped, as
    // those have fixed texts of their own.
    const std::uint64_t bits = rng();
    std::memcpy(&d, &bits, sizeof d);
    if (!std::isfinite(d)) continue;
    Bson doc(bson_new());
    BSON_APPEND_DOUBLE(doc.get(), "d", d);
    const std::string text(ejson::doc_to_json(*doc).at("d").at("$numberDouble").as_string());
    double back = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_TRUE(r.ec == std::errc() && r.ptr == text.data() + text.size()) << text;
    // Comparing bytes tells -0.0 from 0.0, which == would treat as equal.
    EXPECT_EQ(std::memcmp(&back, &d, sizeof d), 0) << text;
    EXPECT_NE(text.find_first_of(".e"), std::string::npos) << text;
  }
  // Numbers with a few decimals take a short way; the text is still what to_chars writes.
  std::uniform_int_distribution<std::int64_t> digits(-2000000000000, 2000000000000);
  for (int i = 0; i < 200000; ++i) {
    const double scale[] = {1, 10, 100, 1000, 10000, 100000};
    // The shift by 0 to 39 bits varies the size of the number, and the division leaves at most
    // five decimals: 1999 with scale 100 gives 19.99. With scale 1 the result is whole, which
    // exercises the ".0" rule too.
    const double d = double(digits(rng) >> (rng() % 40)) / scale[rng() % 6];
    Bson doc(bson_new());
    BSON_APPEND_DOUBLE(doc.get(), "d", d);
    char expected[40];
    // to_chars writes no terminating NUL, so the string ends at the returned pointer.
    std::string want(expected, std::to_chars(expected, expected + sizeof expected, d).ptr);
    // A text of only digits and a minus sign, such as "42", would read back as an integer and
    // needs ".0". One such as "1e+21" holds an e and stays as it is.
    if (want.find_first_not_of("0123456789-") == std::string::npos) want += ".0";
    ASSERT_EQ(ejson::doc_to_json(*doc).at("d").at("$numberDouble").as_string(), want) << d;
  }
}

TEST(Ejson, EveryTypeMatchesLibbsonRelaxed) {
  Bson doc = every_type();
  json::value theirs = libbson(*doc, false);
  // libbson 1.23 writes years past 9999 as text ("10000-01-01T00:00:00Z"); Extended JSON keeps
  // them canonical in relaxed mode too.
  ASSERT_EQ(theirs.at("date_after_9999"), json::parse(R"({"$date":"10000-01-01T00:00:00Z"})"));
  // Rebuilt in the order of libbson's fields, because the comparison walks both objects in step.
  json::object expected;
  for (const auto& field : theirs.as_object())
    expected[field.key()] = field.key() == "date_after_9999"
                                ? json::parse(R"({"$date":{"$numberLong":"253402300800000"}})")
                                : field.value();
  expect_same_fields(ejson::bson_to_relaxed(*doc), expected);
}

TEST(Ejson, CanonicalKeepsOrderAndWrapsNumbers) {
  Bson doc = from_json(R"({"b": 1, "a": 2})");
  // Compared as text because equality of two objects would not notice swapped keys.
  EXPECT_EQ(json::serialize(ejson::doc_to_json(*doc)), R"({"b":{"$numberInt":"1"},"a":{"$numberInt":"2"}})");
}

// The page's objects list keys that are array indices first; the writer says which documents
// have a key that may be one, at any depth, so that their stored order can be kept; and which
// documents its text does not give whole (a key given twice keeps one value), so that the page
// does not save that text back.
TEST(Ejson, TextWriterMarksDocumentsThePageCannotKeep) {
  // The marks are bits that can be combined. A document with a repeated key is expected to carry
  // both, even when none of its keys starts with a digit.
  constexpr unsigned digit = ejson::CanonicalText::digit_key, merged = digit | ejson::CanonicalText::not_as_stored;
  // The rows fix what counts. A leading digit is enough, so "1st" is marked and "x1" is not. Array
  // positions do not count as keys, but documents inside arrays are searched. A key is repeated
  // only within one document, so {"a": {"a": 1}} has no mark.
  struct Case {
    const char* doc;
    unsigned marks;
  } cases[] = {
      {R"({"a": 1, "b": {"c": [1, 2]}})", 0},
      {R"({"x1": 1, "_id": {"$oid": "65a1b2c3d4e5f60718293a4b"}})", 0},
      {R"({"name": "x", "2024": 5})", digit},
      {R"({"a": {"b": {"0": 1}}})", digit},
      {R"({"_id": {"b": 1, "0": 2}})", digit},
      {R"({"a": [{"k": 1}, {"1st": 2}]})", digit},
      {R"({"a": {"a": 1}, "b": [1, 1]})", 0},
      {R"({"a": 1, "b": 2, "a": 3})", merged},
      {R"({"_id": 1, "d": {"x": 1, "y": 2, "x": 3}})", merged},
      {R"({"_id": 1, "arr": [5, {"k": "first", "k": "second"}]})", merged},
  };
  for (const auto& c : cases) {
    Bson doc = from_json(c.doc);
    ejson::CanonicalText text;
    // document writes the text and returns the marks, so it has to run before view is read. The
    // further call below uses the same writer and expects 0, so marks must not carry over from the
    // document before.
    EXPECT_EQ(text.document(*doc), c.marks) << c.doc;
    EXPECT_EQ(text.view(), json::serialize(ejson::doc_to_json(*doc))) << c.doc;
    // Each document is judged on its own.
    EXPECT_EQ(text.document(*from_json(R"({"a": 1})")), 0u) << c.doc;
  }
}

TEST(Ejson, RelaxedSingleValues) {
  Bson doc = from_json(R"({"i": 1, "l": {"$numberLong": "9007199254740993"}, "d": 2.5,
                         "date": {"$date": {"$numberLong": "86400000"}}})");
  // 9007199254740993 is 2^53 + 1, the first whole number that a double would change. 86400000
  // milliseconds are 24 * 60 * 60 * 1000, exactly one day after the epoch, and a whole second is
  // written without a fraction.
  struct Case {
    const char* key;
    json::value expected;
  } cases[] = {
      {"i", json::value(std::int64_t(1))},
      {"l", json::value(std::int64_t(9007199254740993))},  // exact, not rounded through a double
      {"d", json::value(2.5)},
      {"date", json::parse(R"({"$date":"1970-01-02T00:00:00Z"})")},
  };
  for (const auto& c : cases) {
    bson_iter_t it;
    ASSERT_TRUE(bson_iter_init_find(&it, doc.get(), c.key));
    // The same field goes in as an iterator and as the value taken from it, so the two overloads
    // are held to one result.
    EXPECT_EQ(ejson::bson_to_relaxed(it), c.expected) << c.key;
    EXPECT_EQ(ejson::bson_to_relaxed(*bson_iter_value(&it)), c.expected) << c.key;
  }
}

TEST(Ejson, DuplicateKeysKeepFirstPlaceAndLastValue) {
  // Appending does not look for an existing key, so all three fields are stored, and merging the
  // two "a" fields is left to the conversion.
  Bson d(bson_new());
  BSON_APPEND_INT32(d.get(), "a", 1);
  BSON_APPEND_INT32(d.get(), "b", 2);
  BSON_APPEND_INT32(d.get(), "a", 3);
  // The same as a JSON reader makes of libbson's own text.
  EXPECT_EQ(json::serialize(ejson::doc_to_json(*d)), R"({"a":{"$numberInt":"3"},"b":{"$numberInt":"2"}})");
  // This equality covers the values only; the places are fixed by the text comparison before it.
  EXPECT_EQ(ejson::doc_to_json(*d), libbson(*d, true));
}

TEST(Ejson, InvalidUtf8BecomesReplacementCharacter) {
  Bson d(bson_new());
  // The bytes FF and FE occur nowhere in valid UTF-8. Each becomes one U+FFFD, written EF BF BD,
  // in the key as well as in the value.
  bson_append_utf8(d.get(), "k\xff", -1, "v\xfe", 2);
  EXPECT_EQ(json::serialize(ejson::doc_to_json(*d)), "{\"k\xEF\xBF\xBD\":\"v\xEF\xBF\xBD\"}");
}

// The text writer must stay byte for byte what the value tree serialises to.
TEST(Ejson, TextWriterMatchesTreeWriter) {
  // Each case fills its own new document, and the returned Bson keeps ownership until the vector
  // of cases goes away.
  auto doc = [](auto fill) {
    Bson d(bson_new());
    fill(d.get());
    return d;
  };
  std::string controls;
  // NUL comes first, so skipping index 0 gives a text that can also serve as a key. DEL, the slash
  // and U+2028 are added because JSON writers differ on whether to escape them.
  for (char c = 0; c < 0x20; ++c) controls += c;
  controls += "\x7f\"\\/ \xe2\x80\xa8";
  std::vector<std::pair<std::string, Bson>> cases;
  cases.emplace_back("every type", every_type());
  cases.emplace_back("empty", doc([](bson_t*) {}));
  cases.emplace_back("odd keys", doc([&](bson_t* b) {
    BSON_APPEND_INT32(b, "", 1);
    BSON_APPEND_INT32(b, "$", 2);
    BSON_APPEND_INT32(b, "a.b", 3);
    BSON_APPEND_INT32(b, controls.c_str() + 1, 4);  // a key cannot hold NUL
    BSON_APPEND_INT32(b, "\xf0\x9f\x98\x80 \xc3\xa9", 5);
  }));
  cases.emplace_back("control characters", doc([&](bson_t* b) {
    bson_append_utf8(b, "s", 1, controls.data(), int(controls.size()));
    BSON_APPEND_CODE(b, "code", "a\tb\\\"");
    BSON_APPEND_REGEX(b, "re", "\\d+\n", "");
  }));
  cases.emplace_back("bad UTF-8", doc([](bson_t* b) {
    bson_append_utf8(b, "k\xff", -1, "v\xfe", 2);
    // In turn: a lead byte without its continuation, an encoded surrogate, a code point above
    // U+10FFFF, and a sequence cut off by the end of the string.
    bson_append_utf8(b, "s", -1, "\xc3\x28 \xed\xa0\x80 \xf4\x90\x80\x80 \xe2\x82", -1);
    BSON_APPEND_SYMBOL(b, "sym", "\xc0\xaf");
    BSON_APPEND_REGEX(b, "re", "a\xff", "i");
    bson_oid_t oid;
    bson_oid_init_from_string(&oid, "5f1d7c0e9b1e8a3d2c4b6a01");
    BSON_APPEND_DBPOINTER(b, "ptr", "db.\xfe", &oid);
  }));
  cases.emplace_back("bad keys that mend to the same text", doc([](bson_t* b) {
    // The stored keys differ, but both mend to "k" and U+FFFD. A search for repeats on the raw
    // bytes would miss them, while the tree sees one key.
    BSON_APPEND_INT32(b, "k\xff", 1);
    BSON_APPEND_INT32(b, "x", 2);
    BSON_APPEND_INT32(b, "k\xfe", 3);
  }));
  // Repeats sit at the top level, in a nested document, in a document inside an array and in a
  // code scope, since each of these is a document with keys of its own.
  cases.emplace_back("duplicate keys, top and nested", doc([](bson_t* b) {
    BSON_APPEND_INT32(b, "a", 1);
    bson_t child, item, scope;
    BSON_APPEND_DOCUMENT_BEGIN(b, "d", &child);
    BSON_APPEND_INT32(&child, "x", 1);
    BSON_APPEND_INT32(&child, "y", 2);
    BSON_APPEND_INT32(&child, "x", 3);
    bson_append_document_end(b, &child);
    BSON_APPEND_ARRAY_BEGIN(b, "arr", &child);
    BSON_APPEND_INT32(&child, "0", 1);
    BSON_APPEND_INT32(&child, "0", 2);  // array keys are not field names
    BSON_APPEND_DOCUMENT_BEGIN(&child, "2", &item);
    BSON_APPEND_UTF8(&item, "k", "first");
    BSON_APPEND_UTF8(&item, "k", "second");
    bson_append_document_end(&child, &item);
    bson_append_array_end(b, &child);
    bson_init(&scope);
    BSON_APPEND_INT32(&scope, "v", 1);
    BSON_APPEND_INT32(&scope, "v", 2);
    BSON_APPEND_CODE_WITH_SCOPE(b, "cws", "v", &scope);
    bson_destroy(&scope);
    // The second "a" arrives after all the nested values, yet its value belongs in the first place
    // of the text, ahead of "d".
    BSON_APPEND_INT32(b, "a", 2);
  }));
  cases.emplace_back("the same key in a parent and its child", doc([](bson_t* b) {
    bson_t child;
    BSON_APPEND_DOCUMENT_BEGIN(b, "a", &child);
    BSON_APPEND_INT32(&child, "a", 1);
    bson_append_document_end(b, &child);
    BSON_APPEND_INT32(b, "b", 2);
  }));
  // With -1 there is no repeat. With 5 or 40 that field is appended again as the 101st with the
  // value -1, which must then appear at the place of the first one.
  for (int dup : {-1, 5, 40}) {
    cases.emplace_back("wide, duplicate at " + std::to_string(dup), doc([dup](bson_t* b) {
      for (int i = 0; i < 100; ++i) BSON_APPEND_INT32(b, ("f" + std::to_string(i)).c_str(), i);
      if (dup >= 0) BSON_APPEND_INT32(b, ("f" + std::to_string(dup)).c_str(), -1);
    }));
  }
  cases.emplace_back("deep", doc([](bson_t* b) {
    std::string json;
    // Even levels open an object and odd levels an array, 90 in all, around a document with a
    // repeated key. The second loop counts down so that the brackets close in reverse order.
    for (int i = 0; i < 90; ++i) json += i % 2 ? "[" : "{\"k\":";
    json += "{\"a\":1,\"a\":2}";
    for (int i = 89; i >= 0; --i) json += i % 2 ? "]" : "}";
    bson_error_t error;
    bson_t* deep = bson_new_from_json(reinterpret_cast<const uint8_t*>(json.data()), ssize_t(json.size()), &error);
    ASSERT_NE(deep, nullptr) << error.message;
    // The fields are copied into b, so the parsed document is still owned here and has to be
    // destroyed.
    bson_concat(b, deep);
    bson_destroy(deep);
  }));
  // The most text per byte of BSON: the room taken for a document must hold it.
  cases.emplace_back("densest text", doc([&](bson_t* b) {
    BSON_APPEND_REGEX(b, "", "", "");
    BSON_APPEND_UNDEFINED(b, "u");
    bson_append_utf8(b, "c", 1, std::string(300, '\x01').data(), 300);
    bson_t regexes;  // one-character keys, each an empty regular expression: ten times its bytes
    BSON_APPEND_DOCUMENT_BEGIN(b, "r", &regexes);
    // The 94 printable characters from '!' to '~' each make a field of five bytes: the type, the
    // key with its NUL, and one NUL for each of the two empty strings.
    for (char k = '!'; k <= '~'; ++k) BSON_APPEND_REGEX(&regexes, std::string(1, k).c_str(), "", "");
    bson_append_document_end(b, &regexes);
  }));
  for (const auto& [name, d] : cases) {
    // Starting with some text shows that append_canonical adds to the string and leaves what is
    // there alone.
    std::string out = "prefix:";
    ejson::append_canonical(*d, out);
    EXPECT_EQ(out, "prefix:" + json::serialize(ejson::doc_to_json(*d))) << name;
  }
}

// Corrupt input ends the walk where the tree writer's does, and the text is still closed.
TEST(Ejson, TextWriterStopsAtCorruptBytesLikeTheTree) {
  Bson d = from_json(R"({"a": 1, "d": {"x": "y", "z": 2}, "b": 3})");
  std::vector<uint8_t> bytes(bson_get_data(d.get()), bson_get_data(d.get()) + d->len);
  const auto inner_z = std::search(bytes.begin(), bytes.end(), std::begin("z"), std::end("z") - 1) - 1;
  // Type 0x02 is a string, so the stored int32 2 is taken for a length of two bytes, while only
  // the closing NUL of "d" is left in that document.
  for (uint8_t bad : {uint8_t(0x99), uint8_t(0x02)}) {  // an unknown type, a string of a wrong length
    std::vector<uint8_t> broken = bytes;
    // In BSON the type byte stands directly before the key, so this changes the type of d.z and
    // leaves its bytes otherwise as they were.
    broken[std::size_t(inner_z - bytes.begin())] = bad;
    bson_t view;
    // Only the frame is checked here, meaning the length prefix and the final NUL, so damage
    // inside is accepted. The view borrows the bytes, and broken must outlive it.
    ASSERT_TRUE(bson_init_static(&view, broken.data(), broken.size()));
    std::string out;
    ejson::append_canonical(view, out);
    EXPECT_EQ(out, json::serialize(ejson::doc_to_json(view))) << int(bad);
    EXPECT_NO_THROW(json::parse(out)) << out;
  }
}

// The text written straight from BSON, against the tree writer's text of the same document.
void expect_text_as_tree(const bson_t& doc, const std::string& name) {
  std::string out;
  // A mismatch ends only this helper, so the calling loop goes on to its next input.
  ejson::append_canonical(doc, out);
  ASSERT_EQ(out, json::serialize(ejson::doc_to_json(doc))) << name;
}

// Strings and keys are read sixteen bytes at a time: a byte to escape, a character of two
// bytes or a broken one on either side of each edge, with the string ending the document (no
// bytes to read past it) or followed by bytes that must not count (quotes, high bytes).
TEST(Ejson, TextWriterStringsAndKeysAtChunkEdges) {
  const std::string specials[] = {"\"", "\\", "\n", "\x01", "\x1f", "\x7f", "\xc3\xa9", "\xe2\x82\xac", "\xff", "\xc3"};
  // The lengths lie on and around 8, 16 and 32, and the positions below do the same for the
  // special character.
  for (std::size_t len : {1, 6, 7, 8, 9, 15, 16, 17, 18, 31, 32, 33, 40}) {
    for (std::size_t at : {std::size_t(0), std::size_t(6), std::size_t(7), std::size_t(8), std::size_t(14),
                           std::size_t(15), std::size_t(16), std::size_t(17), len - 1}) {
      if (at >= len) continue;
      for (const std::string& special : specials) {
        // One 'a' gives way to the whole special text, so a longer one lengthens the string. With
        // length 16 and position 15 the three bytes of the euro sign take positions 15 to 17 and
        // cross the edge at 16.
        std::string text = std::string(len, 'a').replace(at, 1, special);
        const std::string name = std::to_string(len) + "/" + std::to_string(at) + "/" + std::to_string(int(uint8_t(special[0])));
        for (bool last : {true, false}) {
          Bson d(bson_new());
          BSON_APPEND_INT32(d.get(), "n", 1);
          bson_append_utf8(d.get(), "s", 1, text.data(), int(text.size()));
          BSON_APPEND_NULL(d.get(), text.c_str());  // the same text as a key
          std::string with_nul = text;
          // Overwrites the first byte of the special character, so any continuation bytes after it
          // are left without their lead. A string value can hold this NUL, but a key could not.
          with_nul[at] = '\0';
          bson_append_utf8(d.get(), "z", 1, with_nul.data(), int(with_nul.size()));
          if (!last) {
            // Follows the last string directly with quotes and high bytes, so a scan that counted
            // bytes beyond the string's end would find something to escape or mend.
            BSON_APPEND_UTF8(d.get(), "\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"", "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\"\"");
            // This key was already stored with null, so the case also covers a repeated key, whose
            // later value wins.
            bson_append_utf8(d.get(), text.c_str(), -1, text.data(), int(text.size()));
          }
          expect_text_as_tree(*d, name + (last ? " last" : ""));
        }
      }
    }
  }
}

TEST(Ejson, TextWriterDecimalsMatchLibbson) {
  std::mt19937_64 rng(11);
  Bson d(bson_new());
  int count = 0;
  auto add = [&](std::uint64_t high, std::uint64_t low) {
    // Values gather in one document under the keys 0 to 999. Every thousandth call compares that
    // document and starts a new one, so keys do not repeat within a document.
    const bson_decimal128_t dec{low, high};
    BSON_APPEND_DECIMAL128(d.get(), std::to_string(count++ % 1000).c_str(), &dec);
    if (count % 1000 == 0) {
      expect_text_as_tree(*d, "decimals to " + std::to_string(count));
      d.reset(bson_new());
    }
  };
  for (int i = 0; i < 20000; ++i) {
    // In the high word the sign is bit 63 and the exponent starts at bit 49 with 6176 added, so
    // 6176 means exponent 0 and appears as 0x3040 at the top. Staying below 0x3000 keeps the two
    // bits after the sign from both being set, which would select the other form.
    const std::uint64_t sign = std::uint64_t(rng() & 1) << 63;
    // Exponents near zero (money, counts) and anywhere in the range; coefficients of every length.
    const std::uint64_t biased = i % 2 ? 6176 - 40 + rng() % 80 : rng() % 0x3000;
    // Shifting by 0 to 63 bits gives coefficients of very different lengths. Every seventh is
    // zero, since a zero still has a sign and an exponent to write.
    const std::uint64_t low = i % 7 == 0 ? 0 : rng() >> (rng() % 64);
    add(sign | biased << 49, low);
  }
  add(0x7C00000000000000ULL, 0);  // NaN
  add(0x7800000000000000ULL, 0);  // Infinity
  add(0xF800000000000000ULL, 0);  // -Infinity
  // The high word adds 2^64 to the low 5, so the coefficient is 18446744073709551621.
  add(0x3040000000000001ULL, 5);  // a coefficient wider than 64 bits
  add(0x6C10000000000000ULL, 1);  // the form whose coefficient starts 100: zero
  // This is 10^34 - 1, thirty-four nines; the next value would need a thirty-fifth digit, more
  // than the format allows.
  add(0x3041ED09BEAD87C0ULL, 0x378D8E63FFFFFFFFULL);  // the largest coefficient
  add(0x3041ED09BEAD87C0ULL, 0x378D8E6400000000ULL);  // one past it: zero
  // The 20000 random values fill exactly twenty documents, so this last one holds the seven values
  // added by hand.
  expect_text_as_tree(*d, "decimals");
}

// Any bytes an iterator accepts: the walk must end where the iterator's does and write what the
// tree writer writes, reading nothing outside the document.
TEST(Ejson, TextWriterReadsBrokenBytesAsTheIteratorDoes) {
  Bson rich = every_type();
  bson_t child, item;
  BSON_APPEND_ARRAY_BEGIN(rich.get(), "items", &child);
  for (int k = 0; k < 3; ++k) {
    BSON_APPEND_DOCUMENT_BEGIN(&child, std::to_string(k).c_str(), &item);
    BSON_APPEND_UTF8(&item, "sku", "SKU-1\t\"x\"");
    BSON_APPEND_DOUBLE(&item, "price", 19.99);
    bson_append_document_end(&child, &item);
  }
  bson_append_array_end(rich.get(), &child);
  const std::vector<uint8_t> bytes(bson_get_data(rich.get()), bson_get_data(rich.get()) + rich->len);
  std::mt19937 rng(5);
  const uint8_t odd[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x7F, 0x80, 0xFF, 0xFE, 0x13, 0x22};
  for (int i = 0; i < 30000; ++i) {
    std::vector<uint8_t> broken = bytes;
    if (i % 5 == 0) {  // cut short, still framed
      // The new size is at least 6, which leaves one byte between the length prefix and the final
      // NUL that may be changed below.
      broken.resize(6 + rng() % (bytes.size() - 6));
      broken.back() = 0;
    }
    for (int n = 1 + int(rng() % 3); n > 0; --n) {
      // Picks from index 4 to the last but one, so the length prefix and the final NUL are spared.
      // For the shortest size, 6, the divisor is 1 and the index is 4.
      const std::size_t at = 4 + rng() % (broken.size() - 5);  // the frame stays
      // Half of the changes set a value from the table and the others move the byte by -2 to 2,
      // which turns lengths and types into near misses.
      broken[at] = rng() % 2 ? odd[rng() % std::size(odd)] : uint8_t(broken[at] + int(rng() % 5) - 2);
    }
    const std::uint32_t len = std::uint32_t(broken.size());
    // After a cut the old prefix would no longer match the size, and bson_init_static would refuse
    // the document.
    std::memcpy(broken.data(), &len, 4);
    bson_t view;
    ASSERT_TRUE(bson_init_static(&view, broken.data(), broken.size()));
    expect_text_as_tree(view, "mutation " + std::to_string(i));
  }
}

TEST(Ejson, GetPath) {
  // A path is split at each dot, and an empty part is a real key: "a..b" looks up "a", then "",
  // then "b". For the same reason an empty path finds the field with the empty name, or nothing.
  struct Case {
    const char* doc;
    const char* path;
    const char* found;  // the value's canonical EJSON as {"v": ...}, or null for none
  } cases[] = {
      {R"({"a": {"b": 1}})", "a.b", R"({"$numberInt":"1"})"},
      {R"({"a": [{"b": 1}]})", "a.b", nullptr},   // arrays are not traversed
      {R"({"a": [{"b": 1}]})", "a.0", nullptr},
      {R"({"a.b": 1})", "a.b", nullptr},          // a dotted key cannot be reached
      {R"({"a": 1})", "a.b", nullptr},
      {R"({"a": {"b": 1}})", "a", R"({"b":{"$numberInt":"1"}})"},
      {R"({"A": 1})", "a", nullptr},
      {R"({"": 7, "a": 1})", "", R"({"$numberInt":"7"})"},
      {R"({"a": 1})", "", nullptr},
      {R"({"a": {"": 8}})", "a.", R"({"$numberInt":"8"})"},
      {R"({"": {"a": 9}})", ".a", R"({"$numberInt":"9"})"},
      {R"({"a": {"": {"b": 4}}})", "a..b", R"({"$numberInt":"4"})"},
      {R"({"a": {"b": {"c": "deep"}}})", "a.b.c", R"("deep")"},
      {R"({"a": {"b": 1}, "a2": 2})", "a2", R"({"$numberInt":"2"})"},
  };
  for (const auto& c : cases) {
    Bson doc = from_json(c.doc);
    auto it = ejson::get_path(*doc, c.path);
    if (!c.found) {
      EXPECT_FALSE(it) << c.doc << " " << c.path;
      continue;
    }
    ASSERT_TRUE(it) << c.doc << " " << c.path;
    bson_t holder = BSON_INITIALIZER;
    // doc_to_json takes whole documents, so the found value is copied into one under "v". The
    // iterator reads from doc, which must still be alive at this point.
    bson_append_iter(&holder, "v", 1, &*it);
    EXPECT_EQ(ejson::doc_to_json(holder).at("v"), json::parse(c.found)) << c.doc << " " << c.path;
    bson_destroy(&holder);
  }
}

TEST(Ejson, NumbersAsDoubles) {
  Bson doc = from_json(R"({
    "double": 2.25, "nan": {"$numberDouble": "NaN"}, "inf": {"$numberDouble": "-Infinity"},
    "int32": -7, "int64_max": {"$numberLong": "9223372036854775807"},
    "dec": {"$numberDecimal": "1.50"}, "dec_nan": {"$numberDecimal": "NaN"},
    "dec_inf": {"$numberDecimal": "Infinity"}, "dec_neg_inf": {"$numberDecimal": "-Infinity"},
    "dec_neg_zero": {"$numberDecimal": "-0"}, "dec_exp": {"$numberDecimal": "1.5E+10"},
    "dec_huge": {"$numberDecimal": "1E+6000"}, "dec_neg_huge": {"$numberDecimal": "-1E+6000"},
    "dec_tiny": {"$numberDecimal": "1E-6000"},
    "bool": true, "string": "5", "null": null, "date": {"$date": {"$numberLong": "5"}},
    "nested": {"n": {"$numberLong": "42"}, "s": "42"}})");
  const double inf = std::numeric_limits<double>::infinity();
  // Values outside a double's range still give a result: 1E+6000 becomes infinity and 1E-6000
  // becomes zero. The int64 maximum, 2^63 - 1, rounds up to 2^63. A value that is not a number
  // gives no result, even the string "5", and so does a missing field.
  struct Case {
    const char* path;
    std::optional<double> expected;
  } cases[] = {
      {"double", 2.25}, {"inf", -inf}, {"int32", -7.0}, {"int64_max", 9223372036854775808.0},
      {"dec", 1.5}, {"dec_inf", inf}, {"dec_neg_inf", -inf}, {"dec_exp", 1.5e10},
      {"dec_huge", inf}, {"dec_neg_huge", -inf}, {"dec_tiny", 0.0}, {"dec_neg_zero", -0.0},
      {"bool", std::nullopt}, {"string", std::nullopt}, {"null", std::nullopt}, {"date", std::nullopt},
      {"nested.n", 42.0}, {"nested.s", std::nullopt}, {"missing", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = ejson::get_path_f64(*doc, c.path);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.path;
    if (got) {
      EXPECT_EQ(*got, *c.expected) << c.path;
      // -0.0 equals 0.0, so the sign needs a check of its own.
      EXPECT_EQ(std::signbit(*got), std::signbit(*c.expected)) << c.path;
    }
  }
  // NaN is unequal to itself, so these two cannot go through the equality check in the table.
  for (const char* nan_path : {"nan", "dec_nan"}) {
    auto got = ejson::get_path_f64(*doc, nan_path);
    ASSERT_TRUE(got) << nan_path;
    EXPECT_TRUE(std::isnan(*got)) << nan_path;
  }
}

}  // namespace
