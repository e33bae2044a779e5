// Import readers and cell conversion, and the export's CSV cells, without a server.
#include "commands/import_export/cells.h"
#include "commands/import_export/export.h"
#include "commands/import_export/readers.h"
#include "ejson.h"
#include "shell_parser.h"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

using namespace orvendix;
using namespace orvendix::commands::import_export;
namespace fs = std::filesystem;

namespace {

// A cell's result as text: "-" for nothing, the code for an error, else the type and relaxed JSON.
std::string show(const Cell& cell) {
  // A cell has three outcomes: nothing to store, an error, or a value. Skipped columns end here as
  // "-".
  if (std::holds_alternative<std::monostate>(cell)) return "-";
  if (auto* e = std::get_if<AppError>(&cell)) {
    std::string out = e->code();
    // Conversion errors carry the wanted type, giving "import.badValue int32"; parser errors such
    // as "parse.valueEnd" have no such parameter and show the code alone.
    if (e->params().count("expected")) out += " " + e->params().at("expected");
    return out;
  }
  const auto& v = std::get<mongo::BsonValue>(cell);
  // The type name is needed because relaxed JSON writes an Int32 and an Int64 alike.
  return std::string(shell_parser::type_name(v.type())) + " " + boost::json::serialize(ejson::bson_to_relaxed(v.get()));
}

// "auto" picks the narrowest fit: 42 is Int32, 3000000000 is past 2147483647 and becomes Int64,
// twenty digits become a Double, and 1e999 overflows and stays text. "007" stays text to keep its
// zeros, but "-01" becomes -1. Blanks are ignored around numbers yet kept in strings. A named type
// never falls back to text: it gives import.badValue, or the parser's error for "json". A date of
// digits alone is milliseconds, so "2024" is 2.024 seconds after the epoch.
TEST(ImportCells, ConversionTable) {
  const struct {
    const char* type;
    const char* cell;
    // The outcome as show() writes it, with doubles in exponent form, so 1000.0 reads 1E3.
    const char* expected;
  } cases[] = {
      {"auto", "42", "Int32 42"},
      {"auto", "3000000000", "Int64 3000000000"},
      {"auto", "12345678901234567890", "Double 1.2345678901234567E19"},
      {"auto", "1e3", "Double 1E3"},
      {"auto", "007", "String \"007\""},
      {"auto", "0", "Int32 0"},
      {"auto", "0.5", "Double 5E-1"},
      {"auto", "-01", "Int32 -1"},
      {"auto", "true", "Boolean true"},
      {"auto", "TRUE", "String \"TRUE\""},
      {"auto", "NaN", "String \"NaN\""},
      {"auto", "1e999", "String \"1e999\""},
      {"auto", "", "String \"\""},
      {"auto", " 12 ", "Int32 12"},
      {"auto", " ab ", "String \" ab \""},
      {"auto", "  ", "String \"  \""},
      {"int", "abc", "import.badValue int32"},
      {"int32", "2147483648", "import.badValue int32"},
      {"long", "+9223372036854775807", "Int64 9223372036854775807"},
      {"long", "+-5", "import.badValue int64"},  // one sign at most
      {"int", "-+5", "import.badValue int32"},
      {"auto", "+-5", "String \"+-5\""},
      {"double", "-inf", "Double {\"$numberDouble\":\"-Infinity\"}"},
      {"double", ".5e1", "Double 5E0"},
      {"double", "5.", "Double 5E0"},
      {"double", "e5", "import.badValue double"},
      {"decimal", "1.50", "Decimal128 {\"$numberDecimal\":\"1.50\"}"},
      {"decimal", "1\")", "import.badValue decimal"},
      {"boolean", " Yes ", "Boolean true"},
      {"boolean", "N\xC3\x83O", "Boolean false"},
      {"boolean", "", "Boolean false"},
      {"boolean", "maybe", "import.badValue boolean"},
      {"date", "0", "Date {\"$date\":\"1970-01-01T00:00:00Z\"}"},
      {"date", "2024", "Date {\"$date\":\"1970-01-01T00:00:02.024Z\"}"},
      {"date", "2024-03-01", "Date {\"$date\":\"2024-03-01T00:00:00Z\"}"},
      {"date", "yesterday", "import.badValue date"},
      {"null", "x", "Null null"},
      {"skip", "x", "-"},
      {"ignore", "x", "-"},
      {"string", " 1 ", "String \" 1 \""},
      {"json", "{a: [1, 'x']}", "Document {\"a\":[1,\"x\"]}"},
      {"json", "{a: ", "parse.valueEnd"},
      {"objectid", "0123456789ABCDEF01234567", "ObjectId {\"$oid\":\"0123456789abcdef01234567\"}"},
      {"objectid", "0123", "import.badValue ObjectId"},
      {"objectid", "ObjectId(0123456789abcdef01234567)", "ObjectId {\"$oid\":\"0123456789abcdef01234567\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(convert_cell(c.type, c.cell)), c.expected) << c.type << " '" << c.cell << "'";
}

// Only a last part written as ".type()" is a type, and it is lowercased: "geo.lat.Number()" gives
// "geo.lat" and "number". "count()" has no dot before it and stays a plain name.
TEST(ImportCells, HeaderTypesAndPaths) {
  const struct {
    const char* header;
    const char* name;
    // Null means the header has no type; "" means one was written but left empty, as in "x.()".
    const char* type;
  } cases[] = {{"price.double()", "price", "double"}, {"geo.lat.Number()", "geo.lat", "number"}, {"x.()", "x", ""},
               {"total", "total", nullptr},         {"a.b", "a.b", nullptr},                  {"count()", "count()", nullptr}};
  for (const auto& c : cases) {
    auto [name, type] = split_header_type(c.header);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(type.has_value(), c.type != nullptr) << c.header;
    if (c.type) EXPECT_EQ(*type, c.type);
  }
  // std::get throws if the conversion gave an error, so a broken convert_cell stops the test here.
  auto value = [](int n) { return std::get<mongo::BsonValue>(convert_cell("int", std::to_string(n))); };
  // Sets the paths in the given order on one builder, since the results below depend on that
  // order.
  auto built = [&](std::vector<std::pair<const char*, int>> sets) {
    DocBuilder d;
    for (auto& [k, v] : sets) d.set_path(k, value(v));
    return boost::json::serialize(ejson::bson_to_relaxed(*d.build()));
  };
  EXPECT_EQ(built({{"a.b", 1}, {"a.c", 2}}), R"({"a":{"b":1,"c":2}})");
  // The later set wins when paths collide: the value 1 at "a" gives way to a document, and in the
  // next case a document gives way to a value.
  EXPECT_EQ(built({{"a", 1}, {"a.b", 2}}), R"({"a":{"b":2}})");
  EXPECT_EQ(built({{"a.b", 1}, {"a", 2}}), R"({"a":2})");
  // Setting "x" again replaces the value but keeps its first place, before "y".
  EXPECT_EQ(built({{"x", 1}, {"y", 2}, {"x", 3}}), R"({"x":3,"y":2})");
  // An empty part between two dots is kept as a field with an empty name.
  EXPECT_EQ(built({{"a..b", 1}}), R"({"a":{"":{"b":1}}})");
}

// Each case goes through a real file, because read_documents takes a path.
class ImportReaders : public ::testing::Test {
 protected:
  // Runs after each test, as googletest builds a new fixture for every one. Removing a file that
  // was never written is not an error.
  ~ImportReaders() override { fs::remove(path); }
  // The records of `content` read with `options`, each as relaxed JSON or its error code; the
  // column names last, or the whole failure's code.
  std::vector<std::string> read(std::string_view content, ReadOptions options = {"json"}) {
    // The stream is a temporary that closes at the end of this statement, so the content is on
    // disk before the reader opens the file. Each call overwrites the previous content.
    std::ofstream(path, std::ios::binary) << content;
    std::vector<std::string> out;
    // The callback gets bad records as well as good ones, in file order; only a failure of the
    // whole read comes back through `headers`.
    auto headers = read_documents(path, options, [&](RecordItem item) {
      if (auto* d = std::get_if<mongo::Bson>(&item)) out.push_back(boost::json::serialize(ejson::bson_to_relaxed(**d)));
      else {
        const auto& e = std::get<AppError>(item);
        std::string text = e.code();
        for (auto& [k, v] : e.params()) text += " " + k + "=" + v;
        out.push_back(text);
      }
      return true;
    });
    if (!headers) out.push_back("whole: " + headers.error().code());
    else {
      // Brackets keep the columns "a" and "b" apart from one column "ab". JSON input has no
      // columns, hence the "" that ends its expected lists.
      std::string names;
      for (auto& h : *headers) names += "[" + h + "]";
      out.push_back(names);
    }
    return out;
  }
  using V = std::vector<std::string>;
  // The process id keeps test processes running at the same time from sharing a file.
  std::string path = (fs::temp_directory_path() / ("orvendix-read-" + std::to_string(getpid()))).string();
};

TEST_F(ImportReaders, JsonArrayAndStream) {
  EXPECT_EQ(read(" \xEF\xBB\xBF\n "), V{""});
  // Inside an array a wrong element is reported and reading goes on to {"b":2}. In the stream of
  // the next case the same 5 ends the reading, so the document after it never arrives.
  EXPECT_EQ(read("[{\"a\":1}, 5, {\"b\":2}]"), (V{R"({"a":1})", "import.notObject found=Int32", R"({"b":2})", ""}));
  EXPECT_EQ(read("{\"a\":1}\n5\n{\"b\":2}\n"), (V{R"({"a":1})", "import.notObject found=Int32", ""}));
  // A document cut short in a stream is one more bad record after the good ones, while an array
  // that is never closed fails as a whole, without reporting its elements.
  EXPECT_EQ(read("{\"a\":1}\n{\"b\":"), (V{R"({"a":1})", "json", ""}));
  EXPECT_EQ(read("[1, 2"), (V{"whole: json"}));
  // The braces alone don't make a document: a lone $oid wrapper is read as an ObjectId.
  EXPECT_EQ(read("{\"$oid\":\"0123456789abcdef01234567\"}"), (V{"import.notObject found=ObjectId", ""}));
  EXPECT_EQ(read("{\"_id\":{\"$oid\":\"0123456789abcdef01234567\"},\"n\":{\"$numberLong\":\"7\"}}{\"s\":\"x\"}"),
            (V{R"({"_id":{"$oid":"0123456789abcdef01234567"},"n":7})", R"({"s":"x"})", ""}));
  EXPECT_EQ(read("[\"x\", [1]]"), (V{"import.notObject found=String", "import.notObject found=Array", ""}));
  // The brackets balance, so it is the depth of 200 levels that is refused.
  EXPECT_EQ(read(std::string(200, '[') + std::string(200, ']')), (V{"whole: json"}));
  // Values many reads long, whole and cut off.
  const std::string big(300000, 'x');
  EXPECT_EQ(read("{\"s\":\"" + big + "\"}\n{\"b\":2}"), (V{"{\"s\":\"" + big + "\"}", R"({"b":2})", ""}));
  EXPECT_EQ(read("{\"b\":2}{\"s\":\"" + big), (V{R"({"b":2})", "json", ""}));
}

TEST_F(ImportReaders, Csv) {
  ReadOptions csv{"csv"};
  EXPECT_EQ(read("a,b\n", csv), V{"[a][b]"});
  EXPECT_EQ(read("", csv), V{""});
  // A record spanning lines counts from its first line; blank lines are skipped but counted.
  EXPECT_EQ(read("n.int(),s\n1,\"x\ny\"\n\nbad,z\r\n3\n4,5,6\n", csv),
            (V{R"({"n":1,"s":"x\ny"})", "import.badValue column=n expected=int32 line=5 value=bad", R"({"n":3})",
               R"({"n":4,"s":5})", "[n][s]"}));
  // The type given for "price" in the options beats the double() in its header, so 12.5 stays a
  // string. With these options the empty q cell adds no field.
  ReadOptions typed{"csv", std::string("\t"), std::map<std::string, std::string>{{"price", "string"}}, true};
  EXPECT_EQ(read("\xEF\xBB\xBFprice.double()\tq\n12.5\t\n", typed), (V{R"({"price":"12.5"})", "[price][q]"}));
  EXPECT_EQ(read("a;b\n1;2\n", ReadOptions{"csv", std::string(";")}), (V{R"({"a":1,"b":2})", "[a][b]"}));
  // A byte that isn't valid UTF-8 spoils only its own record, and the row after it is still read.
  // In the header, as in the next case, it fails the whole file.
  EXPECT_EQ(read("a\n\xFF\n1\n", csv), (V{"csv", R"({"a":1})", "[a]"}));
  EXPECT_EQ(read("\xFF\n1\n", csv), (V{"whole: csv"}));
}

// Dates drop trailing zeros of the fraction, so 1500 ms ends in "01.5Z"; 253402300800000 is the
// first millisecond of year 10000 and is written as the bare number. Nested documents spread into
// dotted columns such as "deep.x.y", but arrays and empty documents stay in one cell as JSON. Null
// gives an empty cell.
TEST(ExportCells, TextOfEachValue) {
  auto doc = shell_parser::parse_document(
      "{d0: new Date(0), d1: new Date(1500), d2: new Date(1230), big: new Date(253402300800000), old: new Date(-1),"
      " f: 3.0, q: 0.25, e: 1e21, nan: NaN, inf: -Infinity, oid: ObjectId('0123456789abcdef01234567'), n: null,"
      " dec: NumberDecimal('1.50'), arr: [1, 2], empty: {}, deep: {x: {y: 'z'}}, l: NumberLong(-5)}");
  ASSERT_TRUE(doc);
  std::vector<std::pair<std::string, std::string>> cells;
  // The empty prefix makes top-level names start without a dot. Cells are appended in document
  // order, which the comparison below checks too.
  flatten("", **doc, cells);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"d0", "1970-01-01T00:00:00Z"}, {"d1", "1970-01-01T00:00:01.5Z"}, {"d2", "1970-01-01T00:00:01.23Z"},
      {"big", "253402300800000"},     {"old", "1969-12-31T23:59:59.999Z"}, {"f", "3"}, {"q", "0.25"},
      {"e", "1000000000000000000000"}, {"nan", "NaN"}, {"inf", "-inf"}, {"oid", "0123456789abcdef01234567"}, {"n", ""},
      {"dec", "1.50"}, {"arr", "[1,2]"}, {"empty", "{}"}, {"deep.x.y", "z"}, {"l", "-5"}};
  EXPECT_EQ(cells, expected);
}

}  // namespace
