// The entry points: whole texts to documents, document lists and pipelines, their shape errors,
// and the Extended JSON wrapper conversion.
#include "shell_parser_test_util.h"

namespace orvendix::shell_parser {
namespace {

using testing::canonical;
using testing::canonical_of_json;
using testing::expect_error;
using testing::expect_value;
using testing::params;

std::string doc_json(const mongo::Bson& doc) { return canonical(doc.get()); }
// Runs the expected text through libbson and the same canonical writer as the parsed document, so
// spacing in the table does not matter. A text libbson refuses records a failure and gives an
// empty string instead of touching a null document.
std::string expected_doc(const char* ejson) {
  bson_error_t error;
  mongo::Bson doc = mongo::bson_from_json(ejson, &error);
  EXPECT_TRUE(doc) << ejson;
  return doc ? canonical(doc.get()) : "";
}

TEST(ShellParserEntryPoints, ParseDocument) {
  struct Case {
    const char* text;
    const char* ejson;
  };
  // Blank text counts as an empty document, and that covers a multi-byte blank as well as ASCII
  // ones. A comment is not blank: it may follow a document, but a text that holds nothing else is
  // refused, as the first row of ShapeErrors shows.
  const Case cases[] = {
      {"", "{}"},
      {" \t\n\xE3\x80\x80", "{}"},
      {"{}", "{}"},
      {"{a: 1} // note", R"({"a":{"$numberInt":"1"}})"},
      {R"({"a": {"$gt": 5}, "b": "x"})", R"({"a":{"$gt":{"$numberInt":"5"}},"b":"x"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto doc = parse_document(c.text);
    ASSERT_TRUE(doc) << doc.error().to_string();
    EXPECT_EQ(doc_json(*doc), expected_doc(c.ejson));
  }
}

struct ShapeError {
  const char* text;
  const char* code;
  std::vector<std::pair<std::string, std::string>> extra;
  // Zero means no position: rows about the wrong kind of value leave both at 0, while those about
  // syntax give a place counted from 1.
  int line = 0;
  int col = 0;
};

TEST(ShellParserEntryPoints, ShapeErrors) {
  // A wrapper is judged by what it converts to, so {'$oid': ...} is found to be an ObjectId and
  // not an object. A text that ends too early is reported one past its last character: the comment
  // has 17, so column 18.
  const ShapeError document_cases[] = {
      {"// only a comment", "parse.valueEnd", {}, 1, 18},
      {"[1]", "parse.expectedObject", {{"found", "Array"}}},
      {"5", "parse.expectedObject", {{"found", "Int32"}}},
      {"{'$oid': '507f1f77bcf86cd799439011'}", "parse.expectedObject", {{"found", "ObjectId"}}},
      {"/x/", "parse.expectedObject", {{"found", "RegExp"}}},
      {"{a:1} x", "parse.trailing", {}, 1, 7},
  };
  for (const auto& c : document_cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_document(c.text);
    expect_error(r, c.code, params(c.extra, c.line, c.col));
  }
  // index counts stages from 0 and names the first bad one: in the third row both the ObjectId at
  // 1 and the 7 at 2 are wrong, and 1 is reported.
  const ShapeError pipeline_cases[] = {
      {"[{$match: {}}, 5]", "parse.stageNotObject", {{"index", "1"}, {"found", "Int32"}}},
      {"[null]", "parse.stageNotObject", {{"index", "0"}, {"found", "Null"}}},
      {"[{$match: {}}, {$oid: '507f1f77bcf86cd799439011'}, 7]", "parse.stageNotObject", {{"index", "1"}, {"found", "ObjectId"}}},
      {"'x'", "parse.expectedPipeline", {{"found", "String"}}},
      {"[{$match: {}}", "parse.arrayNotClosed", {}, 1, 14},
  };
  for (const auto& c : pipeline_cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_pipeline(c.text);
    expect_error(r, c.code, params(c.extra, c.line, c.col));
  }
  // An empty text is an error here, unlike for parse_document and parse_pipeline, where it means
  // an empty document or pipeline. A bad item gives its type but no index.
  const ShapeError documents_cases[] = {
      {"", "parse.valueEnd", {}, 1, 1},
      {"  ", "parse.valueEnd", {}, 1, 3},
      {"[{a:1}, [2]]", "parse.itemsNotObjects", {{"found", "Array"}}},
      {"true", "parse.expectedObjectOrArray", {{"found", "Boolean"}}},
      // A syntax error after a non-document item still comes first.
      {"[1, {a:1}, @]", "parse.unexpectedChar", {{"char", "@"}}, 1, 12},
      {"{'$date': '2024-01-01T00:00:00Z'}", "parse.expectedObjectOrArray", {{"found", "Date"}}},
  };
  for (const auto& c : documents_cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_documents(c.text);
    expect_error(r, c.code, params(c.extra, c.line, c.col));
  }
}

TEST(ShellParserEntryPoints, PipelinesAndDocumentLists) {
  auto none = parse_pipeline(" \n ");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // A lone object is taken as a pipeline of one stage, so the brackets may be left out.
  auto one = parse_pipeline("{$match: {}}");
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(doc_json((*one)[0]), expected_doc(R"({"$match":{}})"));

  // The comma before the closing bracket adds no third stage, and $limit keeps the Int64 type that
  // NumberLong gave it.
  auto stages = parse_pipeline("[{$match: {a: 1}}, {$limit: NumberLong(5)},]");
  ASSERT_TRUE(stages);
  ASSERT_EQ(stages->size(), 2u);
  EXPECT_EQ(doc_json((*stages)[1]), expected_doc(R"({"$limit":{"$numberLong":"5"}})"));

  auto empty = parse_documents("[]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  auto docs = parse_documents("[{a:1}, {_id: {$oid: '507f1f77bcf86cd799439011'}}]");
  ASSERT_TRUE(docs);
  ASSERT_EQ(docs->size(), 2u);
  EXPECT_EQ(doc_json((*docs)[1]), expected_doc(R"({"_id":{"$oid":"507f1f77bcf86cd799439011"}})"));

  auto single = parse_documents("{a: 1}");
  ASSERT_TRUE(single);
  EXPECT_EQ(single->size(), 1u);
}

TEST(ShellParserEntryPoints, OptionalDocument) {
  // No text, blank text and an empty object all mean no document. The result has two layers, the
  // outcome of the parse and the optional inside it; value() takes the optional out, so
  // EXPECT_FALSE tests that it is empty, not that the parse failed.
  EXPECT_FALSE(parse_optional_document(std::nullopt).value());
  EXPECT_FALSE(parse_optional_document(std::string("  ")).value());
  EXPECT_FALSE(parse_optional_document(std::string("{}")).value());
  auto some = parse_optional_document(std::string("{a:1}"));
  ASSERT_TRUE(some && some->has_value());
  EXPECT_EQ(doc_json(**some), expected_doc(R"({"a":{"$numberInt":"1"}})"));
  auto bad = parse_optional_document(std::string("[1]"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code(), "parse.expectedObject");
}

TEST(ShellParserEntryPoints, ExtendedJsonWrappers) {
  struct Case {
    const char* text;
    const char* ejson;
  };
  // $date takes a string or a nested $numberLong, the sign of -0.0 survives, and $uuid gives a
  // Binary of subtype 04. Rows with f() use the raw-string delimiter j, because the parenthesis
  // and quote that follow each other in them would end a plain raw literal early.
  const Case cases[] = {
      {"{_id: {'$oid': '507f1f77bcf86cd799439011'}}", R"({"_id":{"$oid":"507f1f77bcf86cd799439011"}})"},
      // A wrapper key in second place is no wrapper.
      {"{x: 1, '$oid': '507f1f77bcf86cd799439011'}",
       R"({"x":{"$numberInt":"1"},"$oid":"507f1f77bcf86cd799439011"})"},
      {"{$date: {$numberLong: '5'}}", R"({"$date":{"$numberLong":"5"}})"},
      {"{$date: '2024-01-01T00:00:00Z'}", R"({"$date":{"$numberLong":"1704067200000"}})"},
      {"[{$numberLong: '9007199254740993'}]", R"([{"$numberLong":"9007199254740993"}])"},
      {"{$numberDouble: '-0.0'}", R"({"$numberDouble":"-0.0"})"},
      {"{$numberDecimal: '1.10'}", R"({"$numberDecimal":"1.10"})"},
      {"{$binary: {base64: 'AQID', subType: '00'}}", R"({"$binary":{"base64":"AQID","subType":"00"}})"},
      {"{$uuid: '00112233-4455-6677-8899-aabbccddeeff'}",
       R"({"$binary":{"base64":"ABEiM0RVZneImaq7zN3u/w==","subType":"04"}})"},
      {"{$timestamp: {t: 1, i: 2}}", R"({"$timestamp":{"t":1,"i":2}})"},
      {"{$minKey: 1}", R"({"$minKey":1})"},
      {"{$maxKey: 1}", R"({"$maxKey":1})"},
      {"{$symbol: 's'}", R"({"$symbol":"s"})"},
      {"{$code: 'f()'}", R"j({"$code":"f()"})j"},
      {"{$code: 'f()', $scope: {a: {$numberLong: '1'}}}", R"j({"$code":"f()","$scope":{"a":{"$numberLong":"1"}}})j"},
      {"{$undefined: true}", R"({"$undefined":true})"},
      // A code-with-scope inside a scope is converted too.
      {"{$code: 'a', $scope: {b: {$code: 'c', $scope: {d: {$numberLong: '1'}}}}}",
       R"j({"$code":"a","$scope":{"b":{"$code":"c","$scope":{"d":{"$numberLong":"1"}}}}})j"},
      // Wrappers nested anywhere.
      {"{a: [{b: {$numberInt: '7'}}]}", R"({"a":[{"b":{"$numberInt":"7"}}]})"},
  };
  for (const auto& c : cases) expect_value(c.text, c.ejson);
}

TEST(ShellParserEntryPoints, MalformedWrappersStayDocuments) {
  // A wrapper whose value does not hold is kept as the document it is (its values converted),
  // never coerced into some other value. Expectations are libbson's canonical text of {"v": ...}.
  struct Case {
    const char* text;
    const char* stays;
  };
  // Several rows sit just past a limit: 2147483648 is 2^31, one above the largest Int32,
  // 9223372036854775808 is 2^63, 4294967296 is 2^32 and too large for a timestamp part, and 1e400
  // is beyond a double. Others have a value of the wrong type, a missing key or an extra one, such
  // as x in $binary. The texts in stays are compared character for character, blanks included.
  const Case cases[] = {
      {"{$oid: 'zzzzzzzzzzzzzzzzzzzzzzzz'}", R"({ "$oid" : "zzzzzzzzzzzzzzzzzzzzzzzz" })"},
      {"{$oid: '507f1f77bcf86cd79943901g'}", R"({ "$oid" : "507f1f77bcf86cd79943901g" })"},
      {"{$oid: '507f1f77bcf86cd7994390111'}", R"({ "$oid" : "507f1f77bcf86cd7994390111" })"},
      {"{$oid: 'zz'}", R"({ "$oid" : "zz" })"},
      {"{$numberDecimal: '12f4'}", R"({ "$numberDecimal" : "12f4" })"},
      {"{$numberDecimal: '1.5\\u0000'}", R"({ "$numberDecimal" : "1.5\u0000" })"},
      {"{$numberDouble: 'abc'}", R"({ "$numberDouble" : "abc" })"},
      {"{$numberDouble: ''}", R"({ "$numberDouble" : "" })"},
      {"{$numberDouble: 'inf'}", R"({ "$numberDouble" : "inf" })"},
      {"{$numberDouble: '1e400'}", R"({ "$numberDouble" : "1e400" })"},
      {"{$numberInt: '2147483648'}", R"({ "$numberInt" : "2147483648" })"},
      {"{$numberInt: ' 1'}", R"({ "$numberInt" : " 1" })"},
      {"{$numberInt: 1}", R"({ "$numberInt" : { "$numberInt" : "1" } })"},
      {"{$numberLong: '1.5'}", R"({ "$numberLong" : "1.5" })"},
      {"{$numberLong: '9223372036854775808'}", R"({ "$numberLong" : "9223372036854775808" })"},
      {"{$timestamp: {t: 4294967296, i: 1}}",
       R"({ "$timestamp" : { "t" : { "$numberLong" : "4294967296" }, "i" : { "$numberInt" : "1" } } })"},
      {"{$timestamp: {t: -1, i: 1}}", R"({ "$timestamp" : { "t" : { "$numberInt" : "-1" }, "i" : { "$numberInt" : "1" } } })"},
      {"{$timestamp: {t: 1}}", R"({ "$timestamp" : { "t" : { "$numberInt" : "1" } } })"},
      {"{$binary: {base64: 'AQID', subType: '100'}}", R"({ "$binary" : { "base64" : "AQID", "subType" : "100" } })"},
      {"{$binary: {base64: 'AQID', subType: ''}}", R"({ "$binary" : { "base64" : "AQID", "subType" : "" } })"},
      {"{$binary: {base64: ' AQID', subType: '00'}}", R"({ "$binary" : { "base64" : " AQID", "subType" : "00" } })"},
      {"{$binary: {base64: 'AQI', subType: '00'}}", R"({ "$binary" : { "base64" : "AQI", "subType" : "00" } })"},
      {"{$binary: {base64: 'AQID', subType: '00', x: 1}}",
       R"({ "$binary" : { "base64" : "AQID", "subType" : "00", "x" : { "$numberInt" : "1" } } })"},
      {"{$uuid: '00112233-4455-6677-8899-aabbccddeefg'}", R"({ "$uuid" : "00112233-4455-6677-8899-aabbccddeefg" })"},
      {"{$date: '2024-02-30T00:00:00Z'}", R"({ "$date" : "2024-02-30T00:00:00Z" })"},
      {"{$date: 'yesterday'}", R"({ "$date" : "yesterday" })"},
      {"{$date: {$numberLong: '1x'}}", R"({ "$date" : { "$numberLong" : "1x" } })"},
      {"{$date: 1.5}", R"({ "$date" : { "$numberDouble" : "1.5" } })"},
      {"{$regularExpression: {pattern: 'a'}}", R"({ "$regularExpression" : { "pattern" : "a" } })"},
      {"{$minKey: 2}", R"({ "$minKey" : { "$numberInt" : "2" } })"},
      {"{$undefined: false}", R"({ "$undefined" : false })"},
      {"{$symbol: 5}", R"({ "$symbol" : { "$numberInt" : "5" } })"},
      {"{$code: 'f', $scope: 1}", R"({ "$code" : "f", "$scope" : { "$numberInt" : "1" } })"},
      // A second key other than the one the wrapper allows; the other values are still converted.
      {"{$oid: '507f1f77bcf86cd799439011', x: {$numberLong: '2'}}",
       R"({ "$oid" : "507f1f77bcf86cd799439011", "x" : { "$numberLong" : "2" } })"},
      // Three keys are no wrapper.
      {"{$oid: 1, b: {$numberLong: '2'}, c: 3}",
       R"({ "$oid" : { "$numberInt" : "1" }, "b" : { "$numberLong" : "2" }, "c" : { "$numberInt" : "3" } })"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse_value(c.text);
    ASSERT_TRUE(v) << v.error().to_string();
    EXPECT_EQ(canonical(v->get()), std::string("{ \"v\" : ") + c.stays + " }");
  }
}

TEST(ShellParserEntryPoints, WrapperFormsThatHold) {
  // 4294967295 is the largest timestamp part and -2147483648 the smallest Int32. Key order inside
  // $timestamp and $binary does not matter, a one-digit subType 2 means 02, and the pair $binary
  // with $type is read too. $minKey takes the number 1 as Int32 or Int64, while a 2 stays a
  // document in the table above.
  const struct {
    const char* text;
    const char* ejson;
  } cases[] = {
      {"{$numberDouble: 'Infinity'}", R"({"$numberDouble":"Infinity"})"},
      {"{$numberDouble: '-Infinity'}", R"({"$numberDouble":"-Infinity"})"},
      {"{$numberDouble: '1e+300'}", R"({"$numberDouble":"1e+300"})"},
      {"{$numberDouble: '-1.5E-7'}", R"({"$numberDouble":"-1.5e-07"})"},
      {"{$numberInt: '-2147483648'}", R"({"$numberInt":"-2147483648"})"},
      {"{$numberLong: '-9223372036854775808'}", R"({"$numberLong":"-9223372036854775808"})"},
      {"{$timestamp: {i: 0, t: 4294967295}}", R"({"$timestamp":{"t":4294967295,"i":0}})"},
      {"{$binary: {subType: '80', base64: ''}}", R"({"$binary":{"base64":"","subType":"80"}})"},
      {"{$binary: {base64: 'AQ==', subType: '2'}}", R"({"$binary":{"base64":"AQ==","subType":"02"}})"},
      {"{$binary: 'AQID', $type: '0'}", R"({"$binary":{"base64":"AQID","subType":"00"}})"},
      {"{$date: '2024-02-29T00:00:00Z'}", R"({"$date":{"$numberLong":"1709164800000"}})"},
      {"{$date: NumberLong(-5)}", R"({"$date":{"$numberLong":"-5"}})"},
      {"{$minKey: NumberLong(1)}", R"({"$minKey":1})"},
      // The last of repeated keys counts.
      {"{$oid: 'bad', $oid: '507f1f77bcf86cd799439011'}", R"({"$oid":"507f1f77bcf86cd799439011"})"},
  };
  for (const auto& c : cases) expect_value(c.text, c.ejson);

  // Every option is kept, as in the literal /a/gi.
  for (const char* text : {"{$regularExpression: {pattern: 'a', options: 'gi'}}", "/a/gi"}) {
    SCOPED_TRACE(text);
    auto r = parse_value(text);
    ASSERT_TRUE(r && r->type() == BSON_TYPE_REGEX);
    EXPECT_STREQ(r->get().value.v_regex.options, "gi");
  }
  // Code and symbols keep every byte, NUL included.
  for (const char* text : {R"({$code: "ab\u0000bab"})", R"({$symbol: "ab\u0000bab"})"}) {
    SCOPED_TRACE(text);
    auto doc = parse_document(std::string("{x: ") + text + "}");
    ASSERT_TRUE(doc);
    bson_iter_t it;
    ASSERT_TRUE(bson_iter_init_find(&it, doc->get(), "x"));
    std::uint32_t len = 0;
    // The pointer leads into doc's buffer, and len is the stored length. The comparison needs
    // both, because a C string would end at the NUL and see just ab.
    const char* s = BSON_ITER_HOLDS_CODE(&it) ? bson_iter_code(&it, &len) : bson_iter_symbol(&it, &len);
    EXPECT_EQ(std::string(s, len), std::string("ab\0bab", 6));
    // And as a value on its own.
    auto v = parse_value(text);
    ASSERT_TRUE(v);
    const auto& value = v->get().value;
    EXPECT_EQ(v->type() == BSON_TYPE_CODE ? std::string(value.v_code.code, value.v_code.code_len)
                                          : std::string(value.v_symbol.symbol, value.v_symbol.len),
              std::string("ab\0bab", 6));
    // And in a copy of that value.
    mongo::BsonValue copy = *v;
    const auto& copied = copy.get().value;
    EXPECT_EQ(copy.type() == BSON_TYPE_CODE ? std::string(copied.v_code.code, copied.v_code.code_len)
                                            : std::string(copied.v_symbol.symbol, copied.v_symbol.len),
              std::string("ab\0bab", 6));
  }
}

TEST(ShellParserEntryPoints, ConvertEjsonOfABsonValue) {
  // A document as a driver would hand it over: wrappers at any depth become typed values.
  bson_error_t error;
  // libbson's JSON reader turns $numberLong into an Int64 itself, so doc is the expected result.
  // It cannot serve as the input, which is why the same shape is built by hand below.
  mongo::Bson doc = mongo::bson_from_json(R"({"a": {"b": [{"x": {"$numberLong": "1"}}]}})", &error);
  ASSERT_TRUE(doc);
  // Build the same structure with the wrapper kept as a plain document.
  mongo::Bson plain = mongo::make_bson();
  // Four nested children, opened from the outside in. While a child is open its parent must not be
  // appended to, and they are closed in reverse order; until the last end call plain is not a
  // complete document.
  bson_t a, b, item, x;
  bson_append_document_begin(plain.get(), "a", 1, &a);
  bson_append_array_begin(&a, "b", 1, &b);
  bson_append_document_begin(&b, "0", 1, &item);
  bson_append_document_begin(&item, "x", 1, &x);
  bson_append_utf8(&x, "$numberLong", -1, "1", 1);
  bson_append_document_end(&item, &x);
  bson_append_document_end(&b, &item);
  bson_append_array_end(&a, &b);
  bson_append_document_end(plain.get(), &a);

  // in borrows the bytes of plain and owns nothing, so plain must outlive the call and in must not
  // be destroyed. The cast is needed because v_doc.data is not const.
  bson_value_t in{};
  in.value_type = BSON_TYPE_DOCUMENT;
  in.value.v_doc.data = const_cast<uint8_t*>(bson_get_data(plain.get()));
  in.value.v_doc.data_len = plain->len;
  auto out = convert_ejson(in);
  ASSERT_EQ(out.type(), BSON_TYPE_DOCUMENT);
  // A read-only view over the bytes that out holds, without a copy, so out has to outlive it.
  // bson_init_static refuses bytes whose length does not match, which the ASSERT catches before
  // the view is used.
  bson_t view;
  ASSERT_TRUE(bson_init_static(&view, out->value.v_doc.data, out->value.v_doc.data_len));
  EXPECT_EQ(canonical(&view), canonical(doc.get()));
}

TEST(ShellParserEntryPoints, TypeNames) {
  // The same names appear as found in the shape errors above, so a change here shows up in their
  // parameters too.
  EXPECT_EQ(type_name(BSON_TYPE_REGEX), "RegExp");
  EXPECT_EQ(type_name(BSON_TYPE_CODEWSCOPE), "JavaScript");
  EXPECT_EQ(type_name(BSON_TYPE_BOOL), "Boolean");
  EXPECT_EQ(type_name(BSON_TYPE_DATE_TIME), "Date");
}

}  // namespace
}  // namespace orvendix::shell_parser
