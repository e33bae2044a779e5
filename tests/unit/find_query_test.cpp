// The find query model: decoding the page's record, parsing its texts with the shared defaults,
// the command document and the driver's options.
#include "commands/documents/find_query.h"
#include "commands/documents/queries.h"

#include "support/print_app_error.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

using namespace orvendix;
using namespace orvendix::commands::documents;
namespace json = boost::json;

namespace {

// The C library allocates the string, so it is copied into `out` and then released with bson_free,
// not delete. Canonical text names the number types: an Int32 5 and an Int64 5 print differently,
// so comparing two of these strings checks types and field order as well as values.
std::string canonical(const bson_t& doc) {
  char* s = bson_as_canonical_extended_json(&doc, nullptr);
  std::string out(s);
  bson_free(s);
  return out;
}

// The expected text is parsed and printed again through canonical(), so spacing in the raw strings
// of the tests doesn't matter, while field order and number types do. Text that can't be parsed
// fails the test here and gives "" instead of dereferencing a null document.
std::string canonical_of(const char* ejson) {
  bson_error_t error;
  auto d = mongo::bson_from_json(ejson, &error);
  EXPECT_TRUE(d) << ejson << ": " << error.message;
  return d ? canonical(*d) : "";
}

// For queries that must parse. Tests that expect a failure call parse() themselves, to read the
// error. The message after << is built only when the expectation fails, so p.error() isn't touched
// on success.
ParsedFind parsed(FindQuery q) {
  auto p = parse(std::move(q));
  EXPECT_TRUE(p) << p.error().to_string();
  return std::move(p).value();
}

// The record comes in two shapes: an object read by field name, and an array read by position. In
// both, null counts as a field left out.
TEST(FindQueryDecoding, ObjectArrayAndWrongTypes) {
  auto q = json::try_value_to<FindQuery>(json::parse(
      R"({"filter": "{a: 1}", "projection": null, "skip": 40, "limit": -5, "maxTimeMs": 1500, "other": 1})"));
  // ASSERT, not EXPECT: the lines below read through q->, which needs a decoded value. The unknown
  // key "other" must not make decoding fail.
  ASSERT_FALSE(q.has_error());
  EXPECT_EQ(q->filter, "{a: 1}");
  EXPECT_FALSE(q->projection);
  EXPECT_EQ(q->skip, 40u);
  // The limit is signed and decoding keeps -5 as it is; dropping limits that are not positive is
  // left to parse().
  EXPECT_EQ(q->limit, -5);
  EXPECT_EQ(q->max_time_ms, 1500u);

  // Eight positions: sort is at index 2, hint at 4, then skip, limit and maxTimeMs at 5, 6 and 7.
  // The three different numbers 1, 2, 3 would show a swap.
  auto a = json::try_value_to<FindQuery>(json::parse(R"(["{}", null, "{a: -1}", null, "idx", 1, 2, 3])"));
  ASSERT_FALSE(a.has_error());
  EXPECT_EQ(a->sort, "{a: -1}");
  EXPECT_EQ(a->hint, "idx");
  EXPECT_EQ(a->skip, 1u);
  EXPECT_EQ(a->limit, 2);
  EXPECT_EQ(a->max_time_ms, 3u);

  // Rejected: a number for a text, a negative or fractional skip, a number written as a string, an
  // array of seven elements instead of eight, and a record that is neither object nor array.
  for (const char* bad : {R"({"filter": 5})", R"({"skip": -1})", R"({"skip": 1.5})", R"({"limit": "3"})",
                          R"(["{}", null, null, null, null, null, null])", R"("{}")", "7"})
    EXPECT_TRUE(json::try_value_to<FindQuery>(json::parse(bad)).has_error()) << bad;
  // The error names the field, not the query as a whole.
  struct Named {
    const char* query;
    const char* message;
  } named[] = {{R"({"skip": -1})", "invalid value for field `skip`"},
               {R"({"filter": "{}", "maxTimeMs": "x"})", "invalid value for field `maxTimeMs`"},
               {R"([5, null, null, null, null, null, null, null])", "invalid value for field `filter`"}};
  // The array form has no names in its text, yet its error names the field too: a 5 at index 0 is
  // reported as `filter`.
  for (const auto& n : named)
    EXPECT_EQ(json::try_value_to<FindQuery>(json::parse(n.query)).error().message(), n.message) << n.query;
}

// The filter alone is always a document, empty when not given; the other parts stay unset. The
// 60000 ms default shows in time_limit but not in the command, which carries no maxTimeMS.
TEST(FindQueryParse, EmptyRecordGivesTheDefaults) {
  ParsedFind p = parsed({});
  EXPECT_TRUE(bson_empty(p.filter.get()));
  EXPECT_FALSE(p.projection || p.sort || p.collation || p.hint || p.skip || p.limit);
  EXPECT_EQ(p.time_limit, std::chrono::milliseconds(60000));
  EXPECT_EQ(canonical(*p.to_command("c")), canonical_of(R"({"find": "c", "filter": {}})"));
}

// A skip of 0 and a limit of 0 or less become unset, and a time of 0 or none becomes 60000 ms. So
// {0, 0, 0} parses like an empty record, while 1 is kept in all three fields.
TEST(FindQueryParse, NumbersKeptOnlyWhenTheyMeanSomething) {
  struct Case {
    std::optional<std::uint64_t> skip;
    std::optional<std::int64_t> limit;
    std::optional<std::uint64_t> max_time;
    std::optional<std::uint64_t> want_skip;
    std::optional<std::int64_t> want_limit;
    std::int64_t want_ms;
  } cases[] = {
      {0, 0, 0, {}, {}, 60000},
      {40, 20, 1500, 40, 20, 1500},
      {{}, -5, {}, {}, {}, 60000},
      {1, 1, 1, 1, 1, 1},
  };
  for (const auto& c : cases) {
    FindQuery q;
    q.skip = c.skip;
    q.limit = c.limit;
    q.max_time_ms = c.max_time;
    ParsedFind p = parsed(q);
    EXPECT_EQ(p.skip, c.want_skip);
    EXPECT_EQ(p.limit, c.want_limit);
    EXPECT_EQ(p.time_limit.count(), c.want_ms);
  }
}

// A hint is either an index name or a key document. Blanks and quotes around a name are taken off,
// and text starting with "{" after blanks is parsed as a document. A hint of only blanks is no
// hint, but a quote inside quotes gives an empty name, which still counts as one.
TEST(FindQueryParse, HintForms) {
  struct Case {
    const char* text;
    // Checked before key_doc. When both are unset, the row expects no hint at all.
    std::optional<std::string> name;
    const char* key_doc;  // canonical expectation, when a document
  } cases[] = {
      {"  \"_id_\"  ", "_id_", nullptr},
      {"'idx_1'", "idx_1", nullptr},
      {"idx_1", "idx_1", nullptr},
      {"\"'\"", "", nullptr},
      {"{a: 1}", {}, R"({"a": {"$numberInt": "1"}})"},
      {" {} ", {}, "{}"},
      {"   ", {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    FindQuery q;
    q.hint = c.text;
    ParsedFind p = parsed(q);
    if (c.name) {
      // The alternative is checked first, because std::get throws when the variant holds the other
      // one.
      ASSERT_TRUE(p.hint && std::holds_alternative<std::string>(*p.hint));
      EXPECT_EQ(std::get<std::string>(*p.hint), *c.name);
    } else if (c.key_doc) {
      ASSERT_TRUE(p.hint && std::holds_alternative<mongo::Bson>(*p.hint));
      EXPECT_EQ(canonical(*std::get<mongo::Bson>(*p.hint)), canonical_of(c.key_doc));
    } else {
      EXPECT_FALSE(p.hint);
    }
  }
}

TEST(FindQueryParse, FirstFailingTextIsReportedWithItsPosition) {
  struct Case {
    FindQuery q;
    // Null in code, line or col means that part isn't checked for the row; line and col are given
    // together or not at all.
    const char* code;
    const char* line;
    const char* col;
  } cases[] = {
      // The hint is read first, so its error wins over the filter's.
      {{.filter = "{a:", .hint = "{a: 1"}, "parse.objectNotClosed", "1", "6"},
      // Counted in the hint as typed, blanks before its "{" included.
      {{.hint = "\n  {a: 1, b: @}"}, "parse.unexpectedChar", "2", "13"},
      {{.filter = "{a: 1,\n  b: }"}, nullptr, "2", "6"},
      {{.filter = "[1, 2]"}, "parse.expectedObject", nullptr, nullptr},
      {{.filter = "5"}, "parse.expectedObject", nullptr, nullptr},
      {{.projection = "{a: 1", .sort = "{"}, "parse.objectNotClosed", nullptr, nullptr},
  };
  for (auto& c : cases) {
    auto p = parse(c.q);
    ASSERT_FALSE(p);
    const AppError& e = p.error();
    // rfind with position 0 can only match at the start, so this is a prefix test: whatever the
    // row, the code must begin with "parse.".
    EXPECT_EQ(e.code().rfind("parse.", 0), 0u) << e.to_string();
    if (c.code) EXPECT_EQ(e.code(), c.code) << e.to_string();
    if (c.line) {
      // The position travels as text parameters, so "1" is compared as a string.
      EXPECT_EQ(e.params().at("line"), c.line) << e.to_string();
      EXPECT_EQ(e.params().at("col"), c.col) << e.to_string();
    }
  }
}

// One parsed query feeds two outputs: to_command(), the whole find command, and find_options(),
// the options without the filter.
TEST(FindQueryParse, TextsBecomeTypedDocuments) {
  ParsedFind p = parsed({.filter = "{_id: ObjectId('507f1f77bcf86cd799439011')}", .projection = "{}",
                         .sort = "{ts: -1}", .collation = "{locale: 'fr', strength: 2}", .hint = "ix",
                         .skip = 5, .limit = 7});
  EXPECT_FALSE(p.projection);  // {} means no projection
  // The text comparison also fixes the field order. Skip and limit are written as Int64, while
  // numbers typed in the texts keep the parser's Int32.
  EXPECT_EQ(canonical(*p.to_command("c")),
            canonical_of(R"({"find": "c", "filter": {"_id": {"$oid": "507f1f77bcf86cd799439011"}},
                             "sort": {"ts": {"$numberInt": "-1"}},
                             "collation": {"locale": "fr", "strength": {"$numberInt": "2"}}, "hint": "ix",
                             "skip": {"$numberLong": "5"}, "limit": {"$numberLong": "7"}})"));
  auto opts = find_options(p);
  ASSERT_TRUE(opts) << opts.error().to_string();
  // Here the limit is doubled as batchSize, 7 for both, and the time limit is written even though
  // the query gave none.
  EXPECT_EQ(canonical(**opts),
            canonical_of(R"({"sort": {"ts": {"$numberInt": "-1"}},
                             "collation": {"locale": "fr", "strength": {"$numberInt": "2"}}, "hint": "ix",
                             "limit": {"$numberLong": "7"}, "batchSize": {"$numberLong": "7"},
                             "skip": {"$numberLong": "5"},
                             "maxTimeMS": {"$numberLong": "60000"}})"));
}

// The limit -3 is dropped by parse(), and find_options() then fills in 20 for both limit and
// batchSize. The default belongs to the options alone: the command of a query without a limit has
// no limit field.
TEST(FindQueryParse, DriverOptionsDefaultToTwentyDocuments) {
  auto opts = find_options(parsed({.limit = -3, .max_time_ms = 250}));
  ASSERT_TRUE(opts);
  EXPECT_EQ(canonical(**opts), canonical_of(R"({"limit": {"$numberLong": "20"}, "batchSize": {"$numberLong": "20"},
                                                        "maxTimeMS": {"$numberLong": "250"}})"));
}

// The locale is required and must be a string. A strength of 9, an unknown caseFirst word and a
// number where backwards needs a boolean are refused, not dropped like unknown keys.
TEST(FindQueryCollation, DecodedLikeTheDriver) {
  struct Case {
    const char* text;
    const char* want;  // canonical, or null for a failure with "mongo.invalidArgument"
  } cases[] = {
      {"{locale: 'fr', strength: 2}", R"({"locale": "fr", "strength": {"$numberInt": "2"}})"},
      // Options in the driver's order; unknown keys dropped; a whole double is a whole number.
      {"{numericOrdering: true, locale: 'en', strength: 1.0, caseFirst: 'upper', extra: 1}",
       R"({"locale": "en", "caseFirst": "upper", "strength": {"$numberInt": "1"}, "numericOrdering": true})"},
      {"{strength: 2}", nullptr},
      {"{locale: 5}", nullptr},
      {"{locale: 'fr', strength: 9}", nullptr},
      {"{locale: 'fr', caseFirst: 'sideways'}", nullptr},
      {"{locale: 'fr', backwards: 1}", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The collation fails only when the driver's value is asked for.
    ParsedFind p = parsed({.collation = c.text});
    auto coll = p.driver_collation();
    if (c.want) {
      ASSERT_TRUE(coll) << coll.error().to_string();
      ASSERT_TRUE(*coll);
      // Three steps down: the result, the optional collation inside it, and the document that one
      // holds. The two assertions above cover the first two.
      EXPECT_EQ(canonical(***coll), canonical_of(c.want));
    } else {
      ASSERT_FALSE(coll);
      EXPECT_EQ(coll.error().code(), "mongo.invalidArgument");
      EXPECT_TRUE(coll.error().detail_text() && !coll.error().detail_text()->empty());
      // find_options() decodes the collation too and must hand on the very same error, not wrap it
      // or leave the collation out.
      auto opts = find_options(p);
      ASSERT_FALSE(opts);
      EXPECT_EQ(opts.error(), coll.error());
    }
  }
}

}  // namespace
