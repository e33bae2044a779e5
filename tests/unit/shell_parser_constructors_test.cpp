// Shell constructors and bare words, the date reader and the whole-number reading.
#include "shell_parser_test_util.h"

#include <chrono>

namespace orvendix::shell_parser {
namespace {

using testing::canonical;
using testing::canonical_of_json;
using testing::expect_error;
using testing::expect_value;
using testing::params;

// A shell text and, as Extended JSON, the value it must parse to. The wrapper in ejson fixes the
// BSON type as well as the number, so Long(42.0) has to give an Int64 and not a Double.
struct ValueCase {
  const char* text;
  const char* ejson;
};

// Timestamp parts are reduced modulo 2^32, so 4294967297 becomes 1 and -1 becomes 4294967295; a
// part that is no number becomes 0. Date offsets are subtracted: 10:00 at +02:00 is 08:00 UTC,
// 1709251200000 + 28800000 = 1709280000000. Quoted NumberLong and Double arguments may have blanks
// around them. The accepted UUID spellings (dashes, braces, urn prefix, bare hex) give the same
// sixteen bytes.
const ValueCase kValues[] = {
    {"ObjectId('507f1f77bcf86cd799439011')", R"({"$oid":"507f1f77bcf86cd799439011"})"},
    {"new ObjectID(\"507F1F77BCF86CD799439011\")", R"({"$oid":"507f1f77bcf86cd799439011"})"},
    {"new ISODate('2024-01-02')", R"({"$date":{"$numberLong":"1704153600000"}})"},
    {"ISODate('2024-03-01T10:00:00+02:00')", R"({"$date":{"$numberLong":"1709280000000"}})"},
    {"Date(0)", R"({"$date":{"$numberLong":"0"}})"},
    {"Date(-1000.0)", R"({"$date":{"$numberLong":"-1000"}})"},
    {"Date(NumberLong('8640000000000001'))", R"({"$date":{"$numberLong":"8640000000000001"}})"},
    {"NumberLong('42')", R"({"$numberLong":"42"})"},
    {"NumberLong(' -42 ')", R"({"$numberLong":"-42"})"},
    {"NumberLong(42)", R"({"$numberLong":"42"})"},
    {"Long(42.0)", R"({"$numberLong":"42"})"},
    {"NumberLong('-9223372036854775808')", R"({"$numberLong":"-9223372036854775808"})"},
    {"NumberInt(2147483647)", R"({"$numberInt":"2147483647"})"},
    {"Int32('-7')", R"({"$numberInt":"-7"})"},
    {"NumberDouble(3)", R"({"$numberDouble":"3.0"})"},
    {"Double(' 1.5e2 ')", R"({"$numberDouble":"150.0"})"},
    {"NumberDouble('-INF')", R"({"$numberDouble":"-Infinity"})"},
    {"NumberDouble('nan')", R"({"$numberDouble":"NaN"})"},
    {"NumberDecimal()", R"({"$numberDecimal":"0"})"},
    {"NumberDecimal('1.10')", R"({"$numberDecimal":"1.10"})"},
    {"Decimal128(0.1)", R"({"$numberDecimal":"0.1"})"},
    {"NumberDecimal(1e21)", R"({"$numberDecimal":"1000000000000000000000"})"},
    // The double's shortest digits, not its exact binary expansion (99999999999999991611392).
    {"NumberDecimal(1e23)", R"({"$numberDecimal":"100000000000000000000000"})"},
    {"NumberDecimal(-1.5e-7)", R"({"$numberDecimal":"-1.5E-7"})"},
    // An Int64 keeps all its digits (a double would round it to ...992).
    {"NumberDecimal(9007199254740993)", R"({"$numberDecimal":"9007199254740993"})"},
    {"UUID('00112233-4455-6677-8899-aabbccddeeff')", R"({"$binary":{"base64":"ABEiM0RVZneImaq7zN3u/w==","subType":"04"}})"},
    {"UUID('{00112233-4455-6677-8899-AABBCCDDEEFF}')", R"({"$binary":{"base64":"ABEiM0RVZneImaq7zN3u/w==","subType":"04"}})"},
    {"UUID('urn:uuid:00112233-4455-6677-8899-aabbccddeeff')", R"({"$binary":{"base64":"ABEiM0RVZneImaq7zN3u/w==","subType":"04"}})"},
    {"UUID('00112233445566778899aabbccddeeff')", R"({"$binary":{"base64":"ABEiM0RVZneImaq7zN3u/w==","subType":"04"}})"},
    {"BinData(0, 'AQID')", R"({"$binary":{"base64":"AQID","subType":"00"}})"},
    {"BinData(128, '')", R"({"$binary":{"base64":"","subType":"80"}})"},
    {"BinData(2, 'AQ==')", R"({"$binary":{"base64":"AQ==","subType":"02"}})"},
    {"BinData(0, '+/8=')", R"({"$binary":{"base64":"+/8=","subType":"00"}})"},
    {"Timestamp(1, 2)", R"({"$timestamp":{"t":1,"i":2}})"},
    {"Timestamp({t: 1, i: 2})", R"({"$timestamp":{"t":1,"i":2}})"},
    {"Timestamp('x', 2)", R"({"$timestamp":{"t":0,"i":2}})"},
    {"Timestamp()", R"({"$timestamp":{"t":0,"i":0}})"},
    {"Timestamp(4294967297, -1)", R"({"$timestamp":{"t":1,"i":4294967295}})"},
    {"RegExp('a+b', 'mi')", R"({"$regularExpression":{"pattern":"a+b","options":"im"}})"},
    {"RegExp('a', 1)", R"({"$regularExpression":{"pattern":"a","options":""}})"},
    {"RegExp('*x')", R"({"$regularExpression":{"pattern":"*x","options":""}})"},
    {"MinKey()", R"({"$minKey":1})"},
    {"MaxKey(1, 2)", R"({"$maxKey":1})"},
    // Extra arguments are read and ignored; whitespace and comments sit anywhere between tokens.
    {"new /*c*/ NumberLong /*c*/ ( 5 , 'ignored' , )", R"({"$numberLong":"5"})"},
    {"Date(0,)", R"({"$date":{"$numberLong":"0"}})"},
    {"{d: ISODate('2024-01-02T03:04:05.678Z'), n: [NumberInt(1)]}",
     R"({"d":{"$date":{"$numberLong":"1704164645678"}},"n":[{"$numberInt":"1"}]})"},
};

TEST(ShellParserConstructors, BuildValues) {
  for (const auto& c : kValues) expect_value(c.text, c.ejson);
}

TEST(ShellParserConstructors, FreshValues) {
  // Without arguments ObjectId makes a new id per call, so the two must differ. The blank between
  // the parentheses must not count as an argument.
  auto a = parse_value("ObjectId()");
  auto b = parse_value("new ObjectId( )");
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->type(), BSON_TYPE_OID);
  EXPECT_FALSE(bson_oid_equal(&a->get().value.v_oid, &b->get().value.v_oid));

  auto u = parse_value("UUID()");
  ASSERT_TRUE(u);
  // The type is checked before the union member v_binary is read, and the length before bytes 6
  // and 8 are indexed.
  ASSERT_EQ(u->type(), BSON_TYPE_BINARY);
  EXPECT_EQ(u->get().value.v_binary.subtype, BSON_SUBTYPE_UUID);
  ASSERT_EQ(u->get().value.v_binary.data_len, 16u);
  EXPECT_EQ(u->get().value.v_binary.data[6] >> 4, 4);          // version 4
  // The variant is the top two bits, 10: masking with 0xC0 leaves 0x80 for bytes from 0x80 to
  // 0xBF, whatever the low bits are.
  EXPECT_EQ(u->get().value.v_binary.data[8] & 0xC0, 0x80);     // RFC 4122 variant

  // The clock is read before and after the call, so no fixed time is needed. Both readings are cut
  // to milliseconds like a BSON date; a finer first reading could lie above a date from the same
  // millisecond. The three may also coincide, so the bounds are inclusive.
  auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch()).count();
  auto d = parse_value("new Date()");
  auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch()).count();
  ASSERT_TRUE(d);
  ASSERT_EQ(d->type(), BSON_TYPE_DATE_TIME);
  EXPECT_GE(d->get().value.v_datetime, before);
  EXPECT_LE(d->get().value.v_datetime, after);
}

struct ErrorCase {
  const char* text;
  const char* code;
  // Line and column count from 1. A refused argument is reported at the start of the call, new
  // included: column 2 in [new  ObjectID(5)]. Errors in the argument list itself point inside it
  // instead, as with the @ at column 12 of NumberLong(@).
  int line;
  int col;
  // Parameters besides line and column. func holds the name as it was typed, so ObjectID is not
  // turned into ObjectId, and it is empty when new is followed by no name.
  std::vector<std::pair<std::string, std::string>> extra;
};

// The rules differ by constructor. Long(42.0) holds but NumberLong('1.0') does not, since a quoted
// integer takes no fraction; NumberLong trims blanks, while NumberDecimal(' 1') is refused;
// NumberDecimal() is 0, while NumberLong() fails. On stray bits: J in 'AQJ=' is 9, binary 001001,
// and its last two bits belong to no byte, so they would have to be 0. A wrong separator is
// reported one past the character read: the quote opening 'b' is column 14 and the error says 15.
const ErrorCase kErrors[] = {
    {"ObjectId('xyz')", "parse.fn.hexId", 1, 1, {{"func", "ObjectId"}}},
    {"ObjectId(' 507f1f77bcf86cd799439011')", "parse.fn.hexId", 1, 1, {{"func", "ObjectId"}}},
    {"{a:\n  ObjectId(5)}", "parse.fn.hexArg", 2, 3, {{"func", "ObjectId"}}},
    {"[new  ObjectID(5)]", "parse.fn.hexArg", 1, 2, {{"func", "ObjectID"}}},
    {"Date(1.5)", "parse.fn.dateArg", 1, 1, {{"func", "Date"}}},
    {"ISODate(true)", "parse.fn.dateArg", 1, 1, {{"func", "ISODate"}}},
    // Out of the 64-bit range: refused rather than clamped to the largest date.
    {"Date(1e300)", "parse.fn.dateArg", 1, 1, {{"func", "Date"}}},
    {"Date('yesterday')", "parse.badDate", 1, 1, {{"func", "Date"}, {"value", "yesterday"}}},
    {"ISODate(' 2024-02-30 ')", "parse.badDate", 1, 1, {{"func", "ISODate"}, {"value", "2024-02-30"}}},
    {"NumberLong(4.2)", "parse.fn.intArg", 1, 1, {{"func", "NumberLong"}}},
    {"NumberLong()", "parse.fn.intArg", 1, 1, {{"func", "NumberLong"}}},
    {"NumberLong('1.0')", "parse.fn.intArg", 1, 1, {{"func", "NumberLong"}}},
    {"NumberLong(1e19)", "parse.fn.intArg", 1, 1, {{"func", "NumberLong"}}},
    {"Long('9223372036854775808')", "parse.fn.intArg", 1, 1, {{"func", "Long"}}},
    {"NumberInt(2147483648)", "parse.fn.int32Arg", 1, 1, {{"func", "NumberInt"}}},
    {"NumberInt()", "parse.fn.int32Arg", 1, 1, {{"func", "NumberInt"}}},
    {"NumberDouble('abc')", "parse.fn.numberArg", 1, 1, {{"func", "NumberDouble"}}},
    {"NumberDouble('+-5')", "parse.fn.numberArg", 1, 1, {{"func", "NumberDouble"}}},
    {"NumberDouble(null)", "parse.fn.numberArg", 1, 1, {{"func", "NumberDouble"}}},
    {"NumberDouble()", "parse.fn.numberArg", 1, 1, {{"func", "NumberDouble"}}},
    {"NumberDecimal(true)", "parse.fn.badArg", 1, 1, {{"func", "NumberDecimal"}}},
    {"NumberDecimal('abc')", "parse.fn.badDecimal", 1, 1, {{"func", "NumberDecimal"}}},
    {"NumberDecimal(' 1')", "parse.fn.badDecimal", 1, 1, {{"func", "NumberDecimal"}}},
    {"NumberDecimal('1.5\\0junk')", "parse.fn.badDecimal", 1, 1, {{"func", "NumberDecimal"}}},
    {"UUID(1)", "parse.fn.stringArg", 1, 1, {{"func", "UUID"}}},
    {"UUID('0011')", "parse.fn.badUuid", 1, 1, {{"func", "UUID"}}},
    {"UUID('00112233-4455-6677-8899aabbccddeeff')", "parse.fn.badUuid", 1, 1, {{"func", "UUID"}}},
    {"BinData(0)", "parse.fn.binDataUsage", 1, 1, {{"func", "BinData"}}},
    {"BinData('x', 'AQID')", "parse.fn.binDataUsage", 1, 1, {{"func", "BinData"}}},
    {"BinData(0, 5)", "parse.fn.binDataUsage", 1, 1, {{"func", "BinData"}}},
    {"BinData(256, 'AQID')", "parse.fn.badBase64", 1, 1, {{"func", "BinData"}}},
    {"BinData(-1, 'AQID')", "parse.fn.badBase64", 1, 1, {{"func", "BinData"}}},
    {"BinData(0, 'AQI')", "parse.fn.badBase64", 1, 1, {{"func", "BinData"}}},
    // Standard Base64 only: no blanks, padding only at the end, no stray bits under the padding.
    {"BinData(0, ' AQID')", "parse.fn.badBase64", 1, 1, {{"func", "BinData"}}},
    {"BinData(0, 'AQ\\nID')", "parse.fn.badBase64", 1, 1, {{"func", "BinData"}}},
    {"BinData(0, 'AQ=D')", "parse.fn.badBase64", 1, 1, {{"func", "BinData"}}},
    {"BinData(0, 'AQJ=')", "parse.fn.badBase64", 1, 1, {{"func", "BinData"}}},
    {"BinData(0, 'AQID====')", "parse.fn.badBase64", 1, 1, {{"func", "BinData"}}},
    {"BinData(0, 'AQ-_')", "parse.fn.badBase64", 1, 1, {{"func", "BinData"}}},
    {"Timestamp(5)", "parse.fn.timestampUsage", 1, 1, {{"func", "Timestamp"}}},
    {"RegExp()", "parse.fn.regexpUsage", 1, 1, {{"func", "RegExp"}}},
    {"RegExp(/a/)", "parse.fn.regexpUsage", 1, 1, {{"func", "RegExp"}}},
    {"RegExp('a\\0')", "parse.regexHasNul", 1, 1, {{"func", "RegExp"}}},
    {"true()", "parse.fn.unknown", 1, 1, {{"func", "true"}}},
    {"Foo(1)", "parse.fn.unknown", 1, 1, {{"func", "Foo"}}},
    {"new (1)", "parse.fn.unknown", 1, 1, {{"func", ""}}},
    {"ObjectId", "parse.unknownIdentifier", 1, 1, {{"name", "ObjectId"}}},
    {"new", "parse.unknownIdentifier", 1, 1, {{"name", ""}}},
    {"[1, new 5]", "parse.unknownIdentifier", 1, 5, {{"name", "5"}}},
    {"[1, new -5]", "parse.unknownIdentifier", 1, 5, {{"name", ""}}},
    // Argument-list errors carry no `func`.
    {"ObjectId('a' 'b')", "parse.expectedArgSeparator", 1, 15, {}},
    {"ObjectId('a'", "parse.expectedArgSeparator", 1, 13, {}},
    {"ObjectId(", "parse.valueEnd", 1, 10, {}},
    {"NumberLong(@)", "parse.unexpectedChar", 1, 12, {{"char", "@"}}},
    // A failure inside a nested constructor is reported where it happened.
    {"Timestamp({t: NumberInt('x')})", "parse.fn.int32Arg", 1, 15, {{"func", "NumberInt"}}},
};

TEST(ShellParserConstructors, ReportErrors) {
  for (const auto& c : kErrors) {
    SCOPED_TRACE(c.text);
    auto v = parse_value(c.text);
    expect_error(v, c.code, params(c.extra, c.line, c.col));
  }
}

struct DateCase {
  const char* text;
  // Milliseconds since the epoch, negative before 1970, or nullopt when the text must be refused.
  std::optional<std::int64_t> ms;
};

TEST(ShellParserDates, ReadsTheAcceptedForms) {
  // A text without a zone is read as UTC: 10:00 on 2024-03-01 is 1709251200000 + 36000000 =
  // 1709287200000. An offset is subtracted, so -01:30 adds 5400000 and gives 1709292600000. Digits
  // past the millisecond are dropped, .123456 becoming 123 ms. Second 60 runs on into the next
  // minute, here midnight of 2017-01-01.
  const DateCase cases[] = {
      {"2024-03-01T10:00:00+02:00", 1709280000000},
      {"2024-03-01T10:00:00.123456Z", 1709287200123},
      {"2024-03-01t10:00:00z", 1709287200000},
      {"2024-03-01 10:00:00-01:30", 1709292600000},
      {"  2024-03-01  ", 1709251200000},
      {"2024-03-01 10:00:00.5", 1709287200500},
      {"2024-03-01T10:00:00", 1709287200000},
      {"2024-03-01T10:00", 1709287200000},
      {"2024-3-1", 1709251200000},
      {"2024-02-29", 1709164800000},
      {"1969-12-31T23:59:59.999Z", -1},
      {"1600-01-01", -11676096000000},
      {"2016-12-31T23:59:60Z", 1483228800000},
      {"03/01/2024", std::nullopt},
      {"2023-02-29", std::nullopt},
      {"2024-03-01T25:00", std::nullopt},
      {"2024-03-01T10:00:00+2", std::nullopt},
      {"2024-03-01T10:00:00.", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto d = parse_date(c.text);
    // The ASSERT in either branch comes before the value or the error is read. A wrong outcome
    // therefore ends the whole test at this row, and the rows after it do not run.
    if (c.ms) {
      ASSERT_TRUE(d) << d.error().to_string();
      EXPECT_EQ(*d, *c.ms);
    } else {
      ASSERT_FALSE(d);
      EXPECT_EQ(d.error().code(), "parse.badDate");
    }
  }
  auto bad = parse_date(" 03/01/2024\n");
  ASSERT_FALSE(bad);
  // The reported value is the trimmed text, without the leading blank and the newline. parse_date
  // gets a bare date and not a place in a larger text, so line and column are 0 and there is no
  // func, unlike the same code raised by Date('yesterday').
  EXPECT_EQ(bad.error().params(), params({{"value", "03/01/2024"}}, 0, 0));
}

TEST(ShellParserWholeNumbers, ReadsOnlyExactIntegers) {
  auto value_of = [](const char* text) { return parse_value(text).value(); };
  struct Case {
    const char* text;
    // nullopt stands for a value that is not a whole number within the Int64 range.
    std::optional<std::int64_t> expected;
  };
  // -9223372036854775808.0 is exactly -2^63, so it passes even as a double. 9223372036854775807
  // has to be kept as an integer: as a double it would round up to 2^63, which is out of range.
  // 1e300 is whole but too large. Quoted digits may have blanks around them and a plus sign, but
  // no blank inside.
  const Case cases[] = {
      {"3.0", 3},
      {"3.5", std::nullopt},
      {"' 42 '", 42},
      {"'+42'", 42},
      {"'4 2'", std::nullopt},
      {"true", std::nullopt},
      {"NaN", std::nullopt},
      {"-Infinity", std::nullopt},
      {"1e300", std::nullopt},
      {"-9223372036854775808.0", INT64_MIN},
      {"9223372036854775807", INT64_MAX},
      {"NumberInt(-5)", -5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(as_i64(value_of(c.text).get()), c.expected);
  }
}

TEST(ShellParserRegex, MakeRegexSortsAndDedupsOptions) {
  // i and g occur twice among the six letters; one of each remains, in alphabetical order, which
  // gives gimx. The pattern passes through unchanged.
  auto r = make_regex("a.b", "xigmgi");
  ASSERT_EQ(r.type(), BSON_TYPE_REGEX);
  EXPECT_STREQ(r->value.v_regex.regex, "a.b");
  EXPECT_STREQ(r->value.v_regex.options, "gimx");
}

}  // namespace
}  // namespace orvendix::shell_parser
