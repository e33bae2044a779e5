// What an edit does to a document, without a server: the stored BSON becomes canonical Extended
// JSON for the page (as find_documents sends it), the page sends that text back as the edited
// document, and the query-syntax reader turns it into BSON again. Every type must come back with
// the same bytes, including those the test server refuses to store.
#include "commands/documents/ids.h"
#include "ejson.h"
#include "shell_parser.h"

#include "support/print_app_error.h"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

using namespace orvendix;
namespace json = boost::json;

namespace {

std::string canonical(const bson_t& d) {
  char* s = bson_as_canonical_extended_json(&d, nullptr);
  std::string out(s);
  bson_free(s);
  return out;
}

TEST(DocumentRoundTrip, EveryTypeComesBackWithTheSameBytes) {
  const char* text = R"({
    _id: 1,
    i32: -2147483648, i64: NumberLong('9007199254740993'), i64max: NumberLong('9223372036854775807'),
    dbl: 0.1, neg0: -0.0, big: 1.7976931348623157e308, tiny: 5e-324, nan: NaN, inf: -Infinity,
    dec: NumberDecimal('1234567890.123456789012345678901234'), decneg: NumberDecimal('-0E-6176'),
    s: 'héllo 😀 "q"', empty: '',
    oid: ObjectId('507f1f77bcf86cd799439011'), t: true, nul: null,
    before1970: ISODate('1969-07-20T20:17:40.123Z'), year1: new Date(-62135596800000),
    after9999: new Date(253402300800000),
    bin0: BinData(0, 'AAECAwQ='), bin2: BinData(2, 'AgAAAAEC'), uuid: UUID('0123456789abcdef0123456789abcdef'),
    bin80: BinData(128, 'gA=='),
    re: /a\/c/imsx, ts: Timestamp(1700000000, 7),
    min: MinKey(), max: MaxKey(), code: {$code: 'function() { return 1; }'},
    nested: [[1, [2, [3, []]]], {a: [{b: NumberLong(1)}]}, []],
    doc: {z: 1, a: {y: 2, b: {}}}
  })";
  auto stored = shell_parser::parse_document(text);
  ASSERT_TRUE(stored) << stored.error().to_string();

  const std::string sent = json::serialize(ejson::doc_to_json(**stored));
  auto edited = shell_parser::parse_document(sent);
  ASSERT_TRUE(edited) << edited.error().to_string() << "\n" << sent;
  EXPECT_EQ(canonical(**edited), canonical(**stored));
  EXPECT_TRUE(bson_equal(edited->get(), stored->get())) << "bytes differ:\n" << canonical(**edited) << "\n" << canonical(**stored);
  EXPECT_EQ(json::serialize(ejson::doc_to_json(**edited)), sent);

  // The identifier the page sends back reads as the stored one.
  bson_iter_t it;
  ASSERT_TRUE(bson_iter_init_find(&it, stored->get(), "_id"));
  auto id = commands::documents::read_id(ejson::doc_to_json(**stored).at("_id"));
  ASSERT_TRUE(id);
  EXPECT_TRUE(commands::documents::bson_equal(id->get(), *bson_iter_value(&it)));
}

// A DBPointer has no shell literal: the page prints it as the wrapper document it receives, in
// the shell's spelling, and both texts must read back as the pointer, not as a sub-document.
TEST(DocumentRoundTrip, DbPointerComesBackAsOne) {
  bson_oid_t oid;
  bson_oid_init_from_string(&oid, "507f1f77bcf86cd799439011");
  mongo::Bson stored = mongo::make_bson();
  bson_append_dbpointer(stored.get(), "p", -1, "db.coll", &oid);
  const std::string sent = json::serialize(ejson::doc_to_json(*stored));
  for (const std::string& text : {sent, std::string(R"({ p: { $dbPointer: { $ref: "db.coll", $id: ObjectId("507f1f77bcf86cd799439011") } } })")}) {
    auto edited = shell_parser::parse_document(text);
    ASSERT_TRUE(edited) << edited.error().to_string();
    EXPECT_TRUE(bson_equal(edited->get(), stored.get())) << text << "\n" << canonical(**edited);
  }
  // A namespace holding a NUL cannot be one: the wrapper stays a document.
  auto nul = shell_parser::parse_document(R"({ p: { $dbPointer: { $ref: "a\u0000b", $id: ObjectId("507f1f77bcf86cd799439011") } } })");
  ASSERT_TRUE(nul);
  bson_iter_t it;
  ASSERT_TRUE(bson_iter_init_find(&it, nul->get(), "p"));
  EXPECT_TRUE(BSON_ITER_HOLDS_DOCUMENT(&it));
}

}  // namespace
