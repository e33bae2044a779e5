// The dump tree's pieces without a server: name escaping both ways (ours and the database
// tools'), metadata files, gzip framing, and the reading of data files' documents.
#include "commands/dump/format.h"
#include "commands/dump/inspect.h"
#include "commands/dump/restore.h"
#include "shell_parser.h"
#include "support/temp_files.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace orvendix;
using namespace orvendix::commands::dump;
namespace fs = std::filesystem;
using test_support::slurp;
using test_support::spit;
using test_support::TempDir;

namespace {

// Escapes are written in lower-case hex. Spaces, "$", UTF-8 bytes and the control byte pass
// through unchanged, and each name must survive the trip both ways.
TEST(DumpNames, EscapeAndUnescape) {
  const struct {
    const char* name;
    const char* file;
  } cases[] = {
      {"a/b:c%d", "a%2fb%3ac%25d"}, {"with space", "with space"}, {"a+b", "a%2bb"},
      {"s*t?\"<>|\\", "s%2at%3f%22%3c%3e%7c%5c"}, {"d$x", "d$x"}, {"h\xC3\xA9llo.\x01", "h\xC3\xA9llo.\x01"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_name(c.name), c.file);
    EXPECT_EQ(unescape_name(c.file), c.name);
  }
  // Any hex triple in either case is read; what is not one stays.
  EXPECT_EQ(unescape_name("%41%4a%4A"), "AJJ");
  // A "%" with fewer than two characters after it is kept, so the reader must check the remaining
  // length before looking ahead.
  EXPECT_EQ(unescape_name("x%"), "x%");
  EXPECT_EQ(unescape_name("%4"), "%4");
  EXPECT_EQ(unescape_name("%zz"), "%zz");
  // Triples are turned into bytes first and read as UTF-8 afterwards: three of them make one
  // character here. A lone 0xFF is not valid UTF-8 and becomes U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(unescape_name("%e2%82%ac"), "\xE2\x82\xAC");
  EXPECT_EQ(unescape_name("%ff"), "\xEF\xBF\xBD");
  // The tools' names: upper-case hex, UTF-8 bytes, "+" for a space.
  EXPECT_EQ(unescape_name("with+space", true), "with space");
  // The plus that comes out of %2B must stay a plus, so spaces cannot be substituted after the
  // triples are decoded.
  EXPECT_EQ(unescape_name("a%2Bb", true), "a+b");
  EXPECT_EQ(unescape_name("h%C3%A9llo", true), "h\xC3\xA9llo");
  EXPECT_EQ(unescape_name("with+space"), "with+space");
}

TEST(DumpNames, DirName) {
  // A trailing slash makes no difference, while a path whose last part is no name, such as "/" or
  // "..", gives an empty string.
  EXPECT_EQ(dir_name("/x/sales%3a2024"), "sales:2024");
  EXPECT_EQ(dir_name("/x/sales%3a2024/"), "sales:2024");
  EXPECT_EQ(dir_name("/"), "");
  EXPECT_EQ(dir_name("/x/.."), "");
  // The tools write a database folder under the database's own name.
  EXPECT_EQ(dir_name("/x/p+q%41", true), "p+q%41");
}

TEST(DumpMetadata, BuiltWrittenAndReadBack) {
  // The entry has the shape of a collection listing: options are carried over, and the binary uuid
  // under info becomes 32 hex digits without dashes.
  auto entry = shell_parser::parse_document(
      "{name: 'v', type: 'view', options: {viewOn: 'c', pipeline: [{$match: {a: 1}}]}, info: {uuid: BinData(4, 'AAECAwQFBgcICQoLDA0ODw==')}}");
  ASSERT_TRUE(entry);
  auto index = shell_parser::parse_document("{v: 2, key: {b: 1, a: -1}, name: 'b_1_a_-1'}");
  std::vector<mongo::Bson> indexes;
  indexes.push_back(std::move(*index));
  const std::string text = metadata_json(*build_metadata(**entry, indexes));
  EXPECT_EQ(text,
            R"({"options":{"viewOn":"c","pipeline":[{"$match":{"a":{"$numberInt":"1"}}}]},"indexes":[{"v":{"$numberInt":"2"},)"
            R"("key":{"b":{"$numberInt":"1"},"a":{"$numberInt":"-1"}},"name":"b_1_a_-1"}],"uuid":"000102030405060708090a0b0c0d0e0f",)"
            R"("collectionName":"v","type":"view"})");
  // A plain collection without options or uuid begins with "indexes".
  auto plain = shell_parser::parse_document("{name: 'c', type: 'timeseries', options: {}}");
  // An empty options document is left out, and the type timeseries is written as "collection".
  EXPECT_EQ(metadata_json(*build_metadata(**plain, {})), R"({"indexes":[],"collectionName":"c","type":"collection"})");

  TempDir dir;
  // The second round writes gzip under an upper-case ending, and load_metadata has to give the
  // same result for both files.
  for (bool gzip : {false, true}) {
    const fs::path file = dir.path / (gzip ? "v.metadata.json.GZ" : "v.metadata.json");
    auto sink = Sink::create(file, gzip);
    ASSERT_TRUE(sink);
    ASSERT_TRUE(sink->write_all(text.data(), text.size()));
    // Must come before the file is read back: a gzip stream is complete only once its trailer is
    // written.
    ASSERT_TRUE(sink->finish());
    auto m = load_metadata(file);
    ASSERT_TRUE(m) << m.error().to_string();
    EXPECT_EQ(m->type, "view");
    ASSERT_EQ(m->indexes.size(), 1u);
    bson_iter_t it, key;
    ASSERT_TRUE(bson_iter_init_find(&it, m->indexes[0].get(), "key") && bson_iter_recurse(&it, &key));
    ASSERT_TRUE(bson_iter_next(&key));
    EXPECT_STREQ(bson_iter_key(&key), "b");  // compound keys keep their order
  }
}

TEST(DumpMetadata, Failures) {
  TempDir dir;
  // All of these share one error code, so the start of the detail is what tells a wrong JSON
  // shape, bad JSON, bad Extended JSON and a read failure apart. The last content needs its length
  // given because it holds NUL bytes.
  const struct {
    const char* name;
    std::string content;
    const char* detail_start;
  } cases[] = {
      {"array.metadata.json", "[]", "tools.badMetadata"},
      {"text.metadata.json", "{not json", "json"},
      {"ejson.metadata.json", R"({"options": {"x": {"$numberInt": "x"}}})", "other"},
      {"gz-unnamed.metadata.json", std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10), "io"},
  };
  for (const auto& c : cases) {
    spit(dir.path / c.name, c.content);
    auto m = load_metadata(dir.path / c.name);
    ASSERT_FALSE(m) << c.name;
    EXPECT_EQ(m.error().code(), "tools.badMetadata");
    // rfind with position 0 matches only at the start, so this is a prefix test.
    EXPECT_EQ(m.error().detail_text()->rfind(c.detail_start, 0), 0u) << *m.error().detail_text();
  }
  auto missing = load_metadata(dir.path / "none.metadata.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().detail_text()->rfind("io", 0), 0u);
  // Missing "type" reads as a collection; numbers among the indexes are dropped.
  spit(dir.path / "m.metadata.json", R"({"indexes": [5, {"name": "x"}]})");
  auto m = load_metadata(dir.path / "m.metadata.json");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->type, "collection");
  EXPECT_EQ(m->indexes.size(), 1u);
}

TEST(DumpFiles, GzipHeaderMembersAndTruncation) {
  TempDir dir;
  const fs::path file = dir.path / "d.bson.gz";
  // Existing content, so the header checked below must have been written over it.
  spit(file, std::string(100, 'x'));
  auto sink = Sink::create(file, true);
  ASSERT_TRUE(sink);
  ASSERT_TRUE(sink->finish());
  const std::string empty = slurp(file);
  // Ten bytes: magic, deflate, no flags, time 0, extra flags 0, OS 255.
  EXPECT_EQ(empty.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));

  // Two members joined read as one stream.
  auto one = [&](std::string_view text) {
    // Every call reuses part.gz, which works because the bytes are returned as a separate string
    // before the next call overwrites the file.
    auto s = Sink::create(dir.path / "part.gz", true);
    EXPECT_TRUE(s->write_all(text.data(), text.size()));
    EXPECT_TRUE(s->finish());
    return slurp(dir.path / "part.gz");
  };
  spit(file, one("abc") + one("def"));
  auto reader = open_reader(file);
  ASSERT_TRUE(reader);
  // Larger than the six bytes expected, so a reader that stopped after the first member would show
  // up as "abc".
  char buf[16];
  auto got = read_full(**reader, buf, sizeof buf);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(buf, *got), "abcdef");
}

// Documents framed as the data file holds them: a length, the body, a zero byte.
std::string raw_doc(std::int32_t declared, std::size_t body) {
  std::string out(4, '\0');
  std::memcpy(out.data(), &declared, 4);
  out.append(body, '\0');
  return out;
}

TEST(DumpFiles, ReadsDocumentsUntilTheFirstBadOne) {
  TempDir dir;
  const std::string good = raw_doc(5, 1);
  // Each case puts one good 5-byte document first, so the error must point at offset 5. Length 4
  // is below the smallest document, and 16793601 is one above the limit of 16777216 + 16384. Those
  // lengths come without a body yet count as bad, not truncated, so the length is judged before
  // the body is read. raw_doc(9, 2) holds 6 of its 9 bytes, and the last case ends in 1 instead of
  // 0.
  const struct {
    std::string data;
    const char* code;
    const char* detail;
    std::uint64_t offset;
  } cases[] = {
      {good + std::string("\x05\x00", 2), "tools.truncatedBson", nullptr, 5},
      {good + raw_doc(4, 0), "tools.badBson", "length 4", 5},
      {good + raw_doc(16793601, 0), "tools.badBson", "length 16793601", 5},
      {good + raw_doc(-1, 0), "tools.badBson", "length -1", 5},
      {good + raw_doc(9, 2), "tools.truncatedBson", nullptr, 5},
      {good + raw_doc(6, 2).replace(5, 1, "\x01"), "tools.badBson", nullptr, 5},
  };
  for (const auto& c : cases) {
    spit(dir.path / "x.bson", c.data);
    auto reader = open_reader(dir.path / "x.bson");
    ASSERT_TRUE(reader);
    std::uint64_t offset = 0;
    ASSERT_TRUE(std::holds_alternative<RawDoc>(read_bson_doc(**reader, offset)));
    // The first read has moved offset on to 5. The error reports where the failing document
    // starts, even when two bytes of its length were there to read.
    auto next = read_bson_doc(**reader, offset);
    auto* e = std::get_if<AppError>(&next);
    ASSERT_TRUE(e) << c.code;
    EXPECT_EQ(e->code(), c.code);
    EXPECT_EQ(e->params().at("offset"), std::to_string(c.offset));
    if (c.detail) EXPECT_EQ(e->detail_text().value_or(""), c.detail);
  }
  // The largest document accepted is 16 MiB and 16 KiB.
  std::string big = raw_doc(kMaxDocument, std::size_t(kMaxDocument) - 4);
  spit(dir.path / "big.bson", big);
  auto reader = open_reader(dir.path / "big.bson");
  std::uint64_t offset = 0;
  EXPECT_TRUE(std::holds_alternative<RawDoc>(read_bson_doc(**reader, offset)));
  // Having no bytes left is the normal end; a partly present length is an error, as the first case
  // above shows.
  EXPECT_TRUE(std::holds_alternative<EndOfData>(read_bson_doc(**reader, offset)));
}

TEST(DumpRestore, CreateCommandAndIndexSpecs) {
  Metadata m;
  // Only capped and size may reach the command. The stored create: 'x' must not replace the
  // collection name passed in.
  m.options = std::move(shell_parser::parse_document("{temp: true, capped: true, flags: 1, size: 4096, autoIndexId: true, create: 'x'}").value());
  auto cmd = create_command("c", m);
  // This bson_equal is libbson's, which compares bytes, so field order counts: create has to come
  // first because the server takes the command name from the first field.
  EXPECT_TRUE(bson_equal(cmd.get(), shell_parser::parse_document("{create: 'c', capped: true, size: 4096}")->get()));
  // An empty result means there is no index to create: the server makes the _id index itself, and
  // a clustered index comes with its collection.
  EXPECT_FALSE(index_spec(*shell_parser::parse_document("{name: '_id_', key: {_id: 1}}").value()));
  EXPECT_FALSE(index_spec(*shell_parser::parse_document("{name: 'c', clustered: true}").value()));
  // The parsed document is gone after this statement, so the result must own its data. The ns
  // field is dropped and the others are kept.
  auto spec = index_spec(*shell_parser::parse_document("{v: 2, key: {a: 1}, name: 'a_1', ns: 'd.c'}").value());
  ASSERT_TRUE(spec);
  EXPECT_TRUE(bson_equal(spec->get(), shell_parser::parse_document("{v: 2, key: {a: 1}, name: 'a_1'}")->get()));
}

TEST(DumpInspect, FoldersAndFiles) {
  TempDir dir;
  const fs::path shop = dir.path / "shop", admin = dir.path / "admin", b = dir.path / "b";
  for (const auto& d : {shop, admin, b}) fs::create_directories(d);
  spit(shop / "users.bson", "");
  spit(shop / "users.metadata.json", R"({"indexes":[]})");
  spit(shop / "v.metadata.json", R"({"indexes":[],"type":"view"})");
  // A time-series collection: its data file carries the system.buckets. prefix while its metadata
  // uses the plain name, and the two must end up as one entry called weather.
  spit(shop / "system.buckets.weather.bson", "");
  spit(shop / "weather.metadata.json", R"({"indexes":[]})");
  spit(shop / "system.buckets.weather.metadata.json", "{}");
  // Must not be listed, since the upper-case ending is not taken for a data file.
  spit(shop / "orders.BSON", "");
  spit(shop / "broken.metadata.json", "{");
  spit(admin / "system.users.bson", "");
  spit(b / "a%2eb.bson.gz", "");

  auto all = inspect_path(dir.path.string());
  ASSERT_TRUE(all) << all.error().to_string();
  std::vector<std::string> names;
  for (const auto& e : *all) names.push_back(e.source_db + "." + e.source_coll);
  // Sorted by database, then collection. a%2eb is unescaped to a.b, and admin adds nothing because
  // its only file is a system collection.
  EXPECT_EQ(names, (std::vector<std::string>{"b.a.b", "shop.broken", "shop.users", "shop.v", "shop.weather"}));
  EXPECT_TRUE((*all)[0].gzip);
  // Metadata that cannot be parsed does not stop the listing: the entry stays, marked as having
  // metadata and not as a view.
  EXPECT_FALSE((*all)[1].is_view);
  EXPECT_TRUE((*all)[1].has_metadata);
  EXPECT_TRUE((*all)[3].is_view);
  // A view has metadata only, so code using an entry must expect file to be empty.
  EXPECT_FALSE((*all)[3].file);
  EXPECT_TRUE((*all)[4].buckets);
  EXPECT_EQ((*all)[4].metadata_file, (shop / "weather.metadata.json").string());

  EXPECT_EQ(inspect_path((shop / "orders.BSON").string()).error().code(), "tools.notBson");
  EXPECT_EQ(inspect_path((shop / "users.metadata.json").string()).error().code(), "tools.notBson");
  EXPECT_EQ(inspect_path((dir.path / "nothing").string()).error().code(), "tools.pathNotFound");
  // The folder exists but holds nothing to restore, which is a different error from a missing
  // path.
  EXPECT_EQ(inspect_path(admin.string()).error().code(), "tools.noDumpFound");
  // For a single file the database name comes from the parent folder, and the metadata file beside
  // it is found as well.
  auto single = inspect_path((shop / "users.bson").string());
  ASSERT_TRUE(single);
  EXPECT_EQ((*single)[0].source_db, "shop");
  EXPECT_TRUE((*single)[0].has_metadata);

  // A tree the database tools wrote (they leave a prelude.json at its root) reads "+" as a space
  // in collection file names; they write the database's folder under its name as it is.
  const fs::path tools = dir.path / "tools", tools_db = tools / "my+db";
  fs::create_directories(tools_db);
  spit(tools / "prelude.json", "{}");
  spit(tools_db / "with+space.bson", "");
  spit(tools_db / "with+space.metadata.json", R"({"indexes":[]})");
  // The same tree is entered at its root, at the database folder and at the file, so prelude.json
  // has to be looked for above the given path too.
  for (const fs::path& p : {tools, tools_db, tools_db / "with+space.bson"}) {
    auto entries = inspect_path(p.string());
    ASSERT_TRUE(entries) << p;
    EXPECT_EQ((*entries)[0].source_db, "my+db") << p;
    EXPECT_EQ((*entries)[0].source_coll, "with space") << p;
    EXPECT_TRUE((*entries)[0].has_metadata) << p;
  }
}

}  // namespace
