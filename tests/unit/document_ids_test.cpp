// The pure parts of the document writes: BSON equality of identifiers, reading an identifier
// sent back by the page, the replacement document, and the identifiers given before an insert.
#include "commands/documents/ids.h"

#include "shell_parser.h"
#include "support/print_app_error.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

using namespace orvendix;
using namespace orvendix::commands::documents;
namespace json = boost::json;

namespace {

// A text that does not parse fails the test but still yields a default value, because ASSERT
// macros cannot be used in a function that returns one.
mongo::BsonValue value(const char* shell) {
  auto v = shell_parser::parse_value(shell);
  EXPECT_TRUE(v) << shell << ": " << v.error().to_string();
  return v ? std::move(*v) : mongo::BsonValue();
}

// Canonical form keeps number types apart and fields in order, so equal texts mean more than equal
// values. The string belongs to libbson's allocator: it is copied, then released with bson_free.
std::string canonical(const bson_t& d) {
  char* s = bson_as_canonical_extended_json(&d, nullptr);
  std::string out(s);
  bson_free(s);
  return out;
}

TEST(BsonEquality, TypesAndContents) {
  // Decimals compare by representation, so 1.0 and 1.00 differ, whereas the doubles 0.0 and -0.0
  // are equal. Binary values with the same bytes differ when their subtypes do.
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"5", "5", true},
      {"5", "NumberLong(5)", false},  // Int32 and Int64 differ
      {"5", "5.0", false},
      {"0.0", "-0.0", true},  // doubles compare numerically
      {"NaN", "NaN", false},
      {"'a'", "'a'", true},
      {"'a'", "'b'", false},
      {"{a: 1, b: [1, 2]}", "{b: [1, 2], a: 1}", true},  // field order does not matter
      {"[1, 2]", "[2, 1]", false},                         // element order does
      {"{a: 1}", "{a: 1, b: 2}", false},
      {"{a: {x: 1, y: 2}}", "{a: {y: 2, x: 1}}", true},
      {"ObjectId('507f1f77bcf86cd799439011')", "ObjectId('507f1f77bcf86cd799439011')", true},
      {"ObjectId('507f1f77bcf86cd799439011')", "ObjectId('507f1f77bcf86cd799439012')", false},
      {"BinData(4, 'AAAAAAAAAAAAAAAAAAAAAA==')", "BinData(0, 'AAAAAAAAAAAAAAAAAAAAAA==')", false},
      {"NumberDecimal('1.0')", "NumberDecimal('1.0')", true},
      {"NumberDecimal('1.0')", "NumberDecimal('1.00')", false},
      {"ISODate('2020-01-01T00:00:00Z')", "ISODate('2020-01-01T00:00:00.000Z')", true},
      {"/a/i", "/a/i", true},
      {"/a/i", "/a/m", false},
      {"null", "null", true},
      {"null", "{$undefined: true}", false},
      {"Timestamp(1, 2)", "Timestamp(1, 2)", true},
      {"Timestamp(1, 2)", "Timestamp(1, 3)", false},
  };
  for (const auto& c : cases) {
    // Both directions are checked because equality has to be symmetric; a document compared with
    // one holding an extra field would expose a one-sided walk.
    EXPECT_EQ(bson_equal(value(c.a).get(), value(c.b).get()), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(bson_equal(value(c.b).get(), value(c.a).get()), c.equal) << c.b << " vs " << c.a;
  }
}

TEST(ReadId, ExtendedJsonForms) {
  struct Case {
    const char* json;
    const char* shell;  // the value expected
  } cases[] = {
      {R"({"$oid": "507f1f77bcf86cd799439011"})", "ObjectId('507f1f77bcf86cd799439011')"},
      {R"({"$numberInt": "7"})", "7"},
      {R"({"$numberLong": "9007199254740993"})", "NumberLong('9007199254740993')"},
      {"7", "7"},
      {R"("text")", "'text'"},
      {"null", "null"},
      {R"({"b": 1, "a": {"$numberLong": "2"}})", "{b: 1, a: NumberLong(2)}"},
  };
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so the reader has to keep it as an
  // integer from the text onwards.
  for (const auto& c : cases) {
    auto id = read_id(json::parse(c.json));
    ASSERT_TRUE(id) << c.json << ": " << id.error().to_string();
    EXPECT_TRUE(bson_equal(id->get(), value(c.shell).get())) << c.json;
  }
  // Each is a known wrapper with unusable content: it must fail with a detail, not pass as an
  // ordinary sub-document.
  for (const char* bad : {R"({"$oid": "123"})", R"({"$numberLong": "x"})", R"({"$date": []})"}) {
    auto id = read_id(json::parse(bad));
    ASSERT_FALSE(id) << bad;
    EXPECT_EQ(id.error().code(), "json");
    EXPECT_TRUE(id.error().detail_text() && !id.error().detail_text()->empty());
  }
}

// JavaScript code keeps every byte, NUL included, on its way into an identifier and back out into
// a filter or a replacement (libbson cuts code at a NUL both when reading JSON and appending).
TEST(ReadId, CodeKeepsEveryByte) {
  for (const char* text : {R"({"$code": "a\u0000b"})", R"({"$code": "a\u0000b", "$scope": {"x": 1}})"}) {
    auto id = read_id(json::parse(text));
    ASSERT_TRUE(id) << text;
    // Refers into id, which therefore has to outlive every use of v below.
    const bson_value_t& v = id->get();
    // Code with a scope sits in another member of the union than plain code. The stored length is
    // used, since strlen would stop at the NUL.
    const std::string_view code = v.value_type == BSON_TYPE_CODE
                                      ? std::string_view(v.value.v_code.code, v.value.v_code.code_len)
                                      : std::string_view(v.value.v_codewscope.code, v.value.v_codewscope.code_len);
    // The explicit 3 is needed: built from the bare literal, the view would end after "a".
    EXPECT_EQ(code, std::string_view("a\0b", 3)) << text;

    // Appended whole, into a filter and into a replacement.
    mongo::Bson filter = mongo::make_bson();
    ASSERT_TRUE(mongo::append_value(filter.get(), "_id", v));
    auto doc = shell_parser::parse_document("{x: 1}");
    ASSERT_TRUE(doc);
    auto repl = replacement(**doc, v);
    ASSERT_TRUE(repl);
    for (const bson_t* d : {filter.get(), repl->get()}) {
      bson_iter_t it;
      ASSERT_TRUE(bson_iter_init_find(&it, d, "_id"));
      EXPECT_TRUE(bson_equal(*bson_iter_value(&it), v)) << text;
    }
  }
}

TEST(Replacement, IdKeptInPlaceOrAppended) {
  // The stored identifier. A document's own _id may list the fields in another order, but {k:
  // NumberLong(1), j: 2} is refused because the types of k differ.
  auto id = value("{k: 1, j: 2}");
  struct Case {
    const char* doc;
    const char* want;  // canonical of the shell text, or an error code
  } cases[] = {
      {"{a: 1, _id: {j: 2, k: 1}, b: 2}", "{a: 1, _id: {k: 1, j: 2}, b: 2}"},  // the identifier's own field order
      {"{a: 1}", "{a: 1, _id: {k: 1, j: 2}}"},
      {"{_id: {k: 1, j: 2}}", "{_id: {k: 1, j: 2}}"},
      {"{_id: {k: 1}, a: 1}", "docs.idImmutable"},
      {"{_id: {k: NumberLong(1), j: 2}}", "docs.idImmutable"},
      {"{}", "docs.emptyReplacement"},
      {"", "docs.emptyReplacement"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    auto doc = shell_parser::parse_document(c.doc);
    ASSERT_TRUE(doc);
    auto r = replacement(**doc, id.get());
    // The prefix tells an expected error code from an expected document.
    if (std::string_view(c.want).rfind("docs.", 0) == 0) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().code(), c.want);
      continue;
    }
    ASSERT_TRUE(r) << r.error().to_string();
    // Compared as text because documents::bson_equal ignores field order, and the place of _id and
    // the order inside it are what is tested here.
    EXPECT_EQ(canonical(**r), canonical(**shell_parser::parse_document(c.want)));
  }
}

TEST(WithIds, GeneratedIdsComeFirstAndOwnIdsStay) {
  std::vector<mongo::Bson> docs;
  docs.push_back(shell_parser::parse_document("{a: 1}").value());
  docs.push_back(shell_parser::parse_document("{a: 2, _id: 7}").value());
  docs.push_back(shell_parser::parse_document("{a: 3}").value());
  // The documents are moved in, so from here on only out may be read.
  auto out = with_ids(std::move(docs));
  ASSERT_EQ(out.size(), 3u);
  bson_iter_t it;
  // The first step of the iterator lands on the first field, which proves the position of the
  // generated _id and not just its presence.
  ASSERT_TRUE(bson_iter_init(&it, out[0].get()) && bson_iter_next(&it));
  EXPECT_STREQ(bson_iter_key(&it), "_id");
  EXPECT_TRUE(BSON_ITER_HOLDS_OID(&it));
  // The whole document is compared, so an _id of its own must keep both its value and its place
  // after a.
  EXPECT_EQ(canonical(*out[1]), canonical(**shell_parser::parse_document("{a: 2, _id: 7}")));
  bson_iter_t a, c;
  bson_iter_init_find(&a, out[0].get(), "_id");
  bson_iter_init_find(&c, out[2].get(), "_id");
  // The two documents without an _id must not share a generated one.
  EXPECT_FALSE(bson_equal(*bson_iter_value(&a), *bson_iter_value(&c)));
}

}  // namespace
