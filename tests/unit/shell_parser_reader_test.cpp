// The shell-syntax reader: literals, numbers, strings, regular expressions, comments, and the
// syntax errors with their positions.
#include "shell_parser_test_util.h"

#include <cmath>

namespace orvendix::shell_parser {
namespace {

using testing::canonical;
using testing::canonical_of_json;
using testing::expect_error;
using testing::expect_value;
using testing::params;

// Feeds literal shell text to parse_value and parse_document and checks the result as canonical
// Extended JSON, as raw BSON fields, or as an error code with its parameters. Two constant tables
// carry most cases: kValues goes through expect_value, which wraps both sides as {"v": ...} before
// comparing, and kErrors goes through expect_error, which compares the whole parameter map. The
// other tests generate text too long for a table or look at fields the tables do not show. Nothing
// mutable is shared between tests, so they can run in any order.
struct ValueCase {
  const char* text;
  const char* ejson;  // canonical Extended JSON of the value
};

// An integer takes the narrowest type that holds it: 2147483647 is int32, 2147483648 is int64, and
// 9223372036854775808, one past int64, falls back to double. A dot or an exponent makes a double
// even of a whole number, as in 1e3. Hex follows the same widths, so 0x80000000 is a positive
// int64, not a negative int32. Underflow is accepted: 1e-400 reads as 0.0, while 1e400 is an error
// in kErrors.
const ValueCase kValues[] = {
    // numbers
    {"2147483647", R"({"$numberInt":"2147483647"})"},
    {"2147483648", R"({"$numberLong":"2147483648"})"},
    {"-2147483648", R"({"$numberInt":"-2147483648"})"},
    {"-2147483649", R"({"$numberLong":"-2147483649"})"},
    {"9223372036854775807", R"({"$numberLong":"9223372036854775807"})"},
    {"-9223372036854775808", R"({"$numberLong":"-9223372036854775808"})"},
    {"9223372036854775808", R"({"$numberDouble":"9.2233720368547758e+18"})"},
    {"1.0", R"({"$numberDouble":"1.0"})"},
    {"1e3", R"({"$numberDouble":"1000.0"})"},
    {"1E-3", R"({"$numberDouble":"0.001"})"},
    {"5.", R"({"$numberDouble":"5.0"})"},
    {".5", R"({"$numberDouble":"0.5"})"},
    {"-.5e+1", R"({"$numberDouble":"-5.0"})"},
    {"+5", R"({"$numberInt":"5"})"},
    {"-0", R"({"$numberInt":"0"})"},
    {"-0.0", R"({"$numberDouble":"-0.0"})"},
    {"1e-400", R"({"$numberDouble":"0.0"})"},
    {"0x1F", R"({"$numberInt":"31"})"},
    {"-0x10", R"({"$numberInt":"-16"})"},
    {"0X7fffffffffffffff", R"({"$numberLong":"9223372036854775807"})"},
    {"0x80000000", R"({"$numberLong":"2147483648"})"},
    {"-Infinity", R"({"$numberDouble":"-Infinity"})"},
    {"+Infinity", R"({"$numberDouble":"Infinity"})"},
    {"Infinity", R"({"$numberDouble":"Infinity"})"},
    {"NaN", R"({"$numberDouble":"NaN"})"},
    // strings
    {R"('it\'s')", R"("it's")"},
    {R"("say \"hi\"")", R"("say \"hi\"")"},
    {R"('\u0041')", R"("A")"},
    {R"('\u+041x')", R"("Ax")"},
    {R"('\q\v\/\\')", R"("qv/\\")"},
    {R"('\0\b\f\n\r\t')", R"("\u0000\b\f\n\r\t")"},
    {"'a\"b\nc'", R"("a\"b\nc")"},
    {R"('\ud83d\ude00')", "\"\xF0\x9F\x98\x80\""},
    {"'\xC3\xA9\xE4\xB8\xAD'", "\"\xC3\xA9\xE4\xB8\xAD\""},
    {"''", R"("")"},
    // words
    {"true", "true"},
    {"false", "false"},
    {"null", "null"},
    {"undefined", "null"},
    {"new true", "true"},
    {"MinKey", R"({"$minKey":1})"},
    {"MaxKey", R"({"$maxKey":1})"},
    // arrays and objects
    {"[]", "[]"},
    {"[1, 2,]", R"([{"$numberInt":"1"},{"$numberInt":"2"}])"},
    {"{}", "{}"},
    {"{a:1,}", R"({"a":{"$numberInt":"1"}})"},
    {"{a:1, a:2, b:3}", R"({"a":{"$numberInt":"2"},"b":{"$numberInt":"3"}})"},
    {"{a.b: 1, $gt: 5, 1x: 2, _id: 3}",
     R"({"a.b":{"$numberInt":"1"},"$gt":{"$numberInt":"5"},"1x":{"$numberInt":"2"},"_id":{"$numberInt":"3"}})"},
    {"{'': 1, \"x y\": 2}", R"({"":{"$numberInt":"1"},"x y":{"$numberInt":"2"}})"},
    {"{\xC3\xA9t\xC3\xA9: 1}", "{\"\xC3\xA9t\xC3\xA9\":{\"$numberInt\":\"1\"}}"},
    {"{a: [1, {b: null}], c: {d: {}}}",
     R"({"a":[{"$numberInt":"1"},{"b":null}],"c":{"d":{}}})"},
    // comments and whitespace
    {"/* c */ {a /*x*/ : // line\n 1 /**/ , } // end", R"({"a":{"$numberInt":"1"}})"},
    {"\xE2\x80\x83\xC2\xA0 1 \xE3\x80\x80", R"({"$numberInt":"1"})"},
};

TEST(ShellParserReader, ReadsValues) {
  // A failed ASSERT inside expect_value leaves only that helper, so the remaining rows still run,
  // and its trace names the failing text.
  for (const auto& c : kValues) expect_value(c.text, c.ejson);
}

// A repeated key replaces the value in place instead of adding a field. The loop gives k0 to
// k2999, and the tail adds one new key, k3000, and three repeats.
TEST(ShellParserReader, DuplicateKeyKeepsFirstPlaceInLargeDocuments) {
  // Past the linear-scan size the look-up switches to a hash index.
  // Enough keys for the index to be rebuilt several times as it grows.
  std::string text = "{";
  // Each pair leaves a trailing comma, so the tail can be appended without a separator.
  for (int i = 0; i < 3000; ++i) text += "k" + std::to_string(i) + ": " + std::to_string(i) + ", ";
  text += "k3: 'again', k2999: 'last', k3000: 3000, k3: 'third'}";
  auto doc = parse_document(text);
  ASSERT_TRUE(doc) << doc.error().to_string();
  // 3000 keys from the loop plus k3000; a repeat stored as a second field would raise the count.
  EXPECT_EQ(bson_count_keys(doc->get()), 3001u);
  bson_iter_t it;
  ASSERT_TRUE(bson_iter_init(&it, doc->get()));
  // The first bson_iter_next moves onto k0, so four steps reach k3, the fourth field.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(bson_iter_next(&it));
  EXPECT_STREQ(bson_iter_key(&it), "k3");
  // The last of the three values wins, and it is a string where the first was an int32, so a
  // replacement may change both type and size.
  EXPECT_STREQ(bson_iter_utf8(&it, nullptr), "third");
  ASSERT_TRUE(bson_iter_init_find(&it, doc->get(), "k2999"));
  EXPECT_STREQ(bson_iter_utf8(&it, nullptr), "last");
  ASSERT_TRUE(bson_iter_next(&it));
  EXPECT_STREQ(bson_iter_key(&it), "k3000");
}

// A null pattern marks the row whose regex sits inside an object; that row is compared as Extended
// JSON instead of field by field.
struct RegexCase {
  const char* text;
  const char* pattern;
  const char* options;
};

TEST(ShellParserReader, ReadsRegexLiterals) {
  // An escaped slash stays in the pattern together with its backslash, and a slash inside a
  // character class does not end the literal. In /a[\]/]b/x the escaped bracket leaves the class
  // open, so the next slash still belongs to the pattern. Options come back sorted and without
  // repeats: both "ig" and "gig" give "gi".
  const RegexCase cases[] = {
      {"/a\\/b/gi", "a\\/b", "gi"},
      {"/[/]/", "[/]", ""},
      {"/abc/ig", "abc", "gi"},
      {"/abc/gig", "abc", "gi"},
      {"/a[\\]/]b/x", "a[\\]/]b", "x"},
      {"{a: /^x/i}", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse_value(c.text);
    ASSERT_TRUE(v) << v.error().to_string();
    if (!c.pattern) {
      EXPECT_EQ(canonical(v->get()), canonical_of_json(R"({"a":{"$regularExpression":{"pattern":"^x","options":"i"}}})"));
      continue;
    }
    ASSERT_EQ(v->type(), BSON_TYPE_REGEX);
    EXPECT_STREQ(v->get().value.v_regex.regex, c.pattern);
    EXPECT_STREQ(v->get().value.v_regex.options, c.options);
  }
  // Options libbson does not know survive into the stored document; the server judges them.
  auto doc = parse_document("{r: /x/gi}");
  ASSERT_TRUE(doc);
  bson_iter_t it;
  ASSERT_TRUE(bson_iter_init_find(&it, doc->get(), "r"));
  const char* options = nullptr;
  // bson_iter_regex returns the pattern and sets options to point into the document's own buffer,
  // so doc has to stay alive through both checks.
  EXPECT_STREQ(bson_iter_regex(&it, &options), "x");
  EXPECT_STREQ(options, "gi");
}

// Two slashes where a value may start open a comment, not an empty regex, so the value is the 7
// after the line feed.
TEST(ShellParserReader, LineCommentIsNotARegex) {
  auto v = parse_value("//x\n7");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->get().value.v_int32, 7);
}

struct ErrorCase {
  // A string_view lets a row carry a NUL inside its text; such a row must give its length, as the
  // ten-byte "[1, /a\0b/]" does, because a plain literal would be cut at the NUL.
  std::string_view text;
  const char* code;
  int line;
  // Counted from 1 in code points, not bytes: in the row with two accented letters before " @",
  // those letters take four bytes, yet the @ is at column 4.
  int col;
  // Parameters other than line and col, which the test adds from the fields above.
  std::vector<std::pair<std::string, std::string>> extra;
};

// Errors about an unexpected character point at it, while a bad number points just past its text:
// "1.2.3" fails at column 6. The reported text drops a leading plus, and the minus of -NaN, but
// keeps the minus of -1e400. Hex magnitudes stop at the int64 maximum whatever the sign, so
// -0x8000000000000000 is refused although the decimal -9223372036854775808 is read.
const ErrorCase kErrors[] = {
    {"", "parse.valueEnd", 1, 1, {}},
    {"  \n ", "parse.valueEnd", 2, 2, {}},
    {"/* unclosed 1", "parse.valueEnd", 1, 14, {}},
    {"[", "parse.valueEnd", 1, 2, {}},
    {"[1", "parse.arrayNotClosed", 1, 3, {}},
    {"{", "parse.expectedFieldEnd", 1, 2, {}},
    {"{a", "parse.expectedCharEnd", 1, 3, {{"expected", ":"}}},
    {"{a:", "parse.valueEnd", 1, 4, {}},
    {"{a:1", "parse.objectNotClosed", 1, 5, {}},
    {"{a 1}", "parse.expectedChar", 1, 4, {{"expected", ":"}, {"found", "1"}}},
    {"{,}", "parse.expectedField", 1, 2, {{"found", ","}}},
    {"{-a: 1}", "parse.expectedField", 1, 2, {{"found", "-"}}},
    {"[,]", "parse.unexpectedChar", 1, 2, {{"char", ","}}},
    {"[1,,2]", "parse.unexpectedChar", 1, 4, {{"char", ","}}},
    {"@", "parse.unexpectedChar", 1, 1, {{"char", "@"}}},
    {"\xE2\x82\xAC", "parse.unexpectedChar", 1, 1, {{"char", "\xE2\x82\xAC"}}},
    {"[1 2]", "parse.expectedCommaOrBracket", 1, 4, {{"found", "2"}}},
    {"{a:1 b:2}", "parse.expectedCommaOrBrace", 1, 6, {{"found", "b"}}},
    {"'abc", "parse.stringNotClosed", 1, 5, {}},
    {"'abc\\", "parse.stringNotClosed", 1, 6, {}},
    {"'\\u12'", "parse.badUnicodeEscape", 1, 7, {}},
    {"'\\u00g1'", "parse.badUnicodeEscape", 1, 8, {}},
    {"'\\u+'", "parse.badUnicodeEscape", 1, 6, {}},
    // A surrogate half on its own is not text.
    {"'\\ud83d'", "parse.badUnicodeEscape", 1, 8, {}},
    {"'\\ud83dx'", "parse.badUnicodeEscape", 1, 8, {}},
    {"'\\ud83d\\u0041'", "parse.badUnicodeEscape", 1, 14, {}},
    {"'\\ude00'", "parse.badUnicodeEscape", 1, 8, {}},
    {"1.2.3", "parse.badNumber", 1, 6, {{"text", "1.2.3"}}},
    {"1e", "parse.badNumber", 1, 3, {{"text", "1e"}}},
    {".", "parse.badNumber", 1, 2, {{"text", "."}}},
    {"- 5", "parse.badNumber", 1, 2, {{"text", "-"}}},
    {"+", "parse.badNumber", 1, 2, {{"text", ""}}},
    {"-NaN", "parse.badNumber", 1, 5, {{"text", "NaN"}}},
    {"+abc", "parse.badNumber", 1, 5, {{"text", "abc"}}},
    // Overflowing the double range is refused, not turned into infinity.
    {"1e400", "parse.badNumber", 1, 6, {{"text", "1e400"}}},
    {"-1e400", "parse.badNumber", 1, 7, {{"text", "-1e400"}}},
    {"0x", "parse.badHex", 1, 3, {}},
    {"0x8000000000000000", "parse.badHex", 1, 19, {}},
    {"-0x8000000000000000", "parse.badHex", 1, 20, {}},
    {"0xFFFFFFFFFFFFFFFFFF", "parse.badHex", 1, 21, {}},
    {"/ab", "parse.regexNotClosed", 1, 4, {}},
    {"/ab\ncd/", "parse.regexNotClosed", 2, 1, {}},
    {"/ab\\", "parse.regexNotClosed", 1, 5, {}},
    {"1 2", "parse.trailing", 1, 3, {}},
    {"{a:1}}", "parse.trailing", 1, 6, {}},
    {"12abc", "parse.trailing", 1, 3, {}},
    {"True", "parse.unknownIdentifier", 1, 1, {{"name", "True"}}},
    {"[1,\n  foo]", "parse.unknownIdentifier", 2, 3, {{"name", "foo"}}},
    // Only a line feed starts a line; a carriage return is an ordinary code point.
    {"{\r\na:1,\r\n\xC3\xA9\xC3\xA9 @}", "parse.expectedChar", 3, 4, {{"expected", ":"}, {"found", "@"}}},
    {"\r\r@", "parse.unexpectedChar", 1, 3, {{"char", "@"}}},
    // NUL cannot be stored in a BSON key or pattern.
    {"{'a\\0b': 1}", "parse.keyHasNul", 1, 2, {}},
    {"{x: 1, \"\\u0000\": 1}", "parse.keyHasNul", 1, 8, {}},
    {std::string_view("[1, /a\0b/]", 10), "parse.regexHasNul", 1, 5, {}},
    // Text that is not UTF-8.
    {"{a: 'x\xFF'}", "parse.badUtf8", 1, 7, {}},
    {"\xC0\xAF", "parse.badUtf8", 1, 1, {}},
    {"'\xED\xA0\x80'", "parse.badUtf8", 1, 2, {}},
};

TEST(ShellParserReader, ReportsErrorsWithPosition) {
  for (const auto& c : kErrors) {
    SCOPED_TRACE(c.text);
    auto v = parse_value(c.text);
    // The map must match exactly, so a surplus parameter fails the row just as a missing one does.
    expect_error(v, c.code, params(c.extra, c.line, c.col));
    EXPECT_FALSE(v.error().detail_text());
  }
}

TEST(ShellParserReader, NestingDepthIsBounded) {
  // At the limit it reads; one level more is refused with the place of the offending bracket.
  std::string ok = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  EXPECT_TRUE(parse_value(ok));
  // All brackets are on one line, so the first one over the limit is at column kMaxDepth + 1.
  std::string deep = std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']');
  auto v = parse_value(deep);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().code(), "parse.tooDeep");
  EXPECT_EQ(v.error().params(), params({{"max", std::to_string(kMaxDepth)}}, 1, kMaxDepth + 1));
  // Far too deep: must not exhaust the stack, whatever mix of brackets and calls.
  std::string mixed;
  // The openers repeat as {a:[NumberLong( and are never closed, so getting parse.tooDeep instead
  // of an end-of-text error shows that the limit stops the reader before it runs out of input.
  for (int i = 0; i < 200000; ++i) mixed += i % 3 == 0 ? "{a:" : i % 3 == 1 ? "[" : "NumberLong(";
  auto m = parse_value(mixed);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().code(), "parse.tooDeep");
}

}  // namespace
}  // namespace orvendix::shell_parser
