// The files of export, import, dump and restore are the MongoDB database tools' formats: each
// direction is checked against mongodump, mongorestore, mongoimport and mongoexport (built by
// scripts/setup) on the second test server, which stores every type these tests use (FerretDB
// drops the connection on Decimal128; this one on binary subtype 5).
#include "commands/dump/format.h"
#include "shell_parser.h"
#include "support/child_process.h"
#include "support/collection_fixture.h"
#include "support/command_fixture.h"
#include "support/temp_files.h"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>

using namespace orvendix;
namespace json = boost::json;
namespace fs = std::filesystem;
using test_support::Answer;
using test_support::slurp;
using test_support::spit;

namespace {

// Collection names that need escaping one way or another, in both escapings' sense ("$" is not
// allowed in a collection name: the unit tests cover its escaping).
const std::vector<std::string> kNames = {"plain", "with space", "a+b", "p%q", "c:d", "s*t", "h\xC3\xA9llo"};

// Every type the formats must carry, with the edges that lose data when a format is wrong.
const char* kDocs = R"([
  {_id: ObjectId('0123456789abcdef01234567'), big: NumberLong('9007199254740993'), neg: NumberLong('-9223372036854775808'),
   dec: NumberDecimal('1234567890.123456789012345678901234'), old: new Date(-86400000000), far: new Date(253402300800001),
   now: ISODate('2024-05-06T07:08:09.123Z'), bin0: BinData(0, 'AAEC'), uuid: UUID('0123456789abcdef0123456789abcdef'),
   bin80: BinData(128, 'AQID'), d: 2.5, i: 7, s: 'comma, "quote"', nested: {x: [1, {y: null}]}, t: true},
  {_id: ObjectId('0123456789abcdef01234568'), big: NumberLong('-9007199254740993'), dec: NumberDecimal('-0.000'),
   old: new Date(-1), d: -0.0, i: -7, s: 'é\n', t: false}
])";

std::string tool(const char* name) { return std::string(ORVENDIX_SOURCE_DIR) + "/.tools/bin/" + name; }

// Runs a database tool; its exit status.
int run_tool(const char* name, std::vector<std::string> args) {
  // argv only borrows: its first pointer goes into path and the rest into args, so both must
  // outlive the execv call. The null pointer marks the end of the list.
  const std::string path = tool(name);
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execv(path.c_str(), argv.data());
    // Reached only when execv fails. _exit leaves without running the test program's exit handlers
    // or flushing its copied stdio buffers; 127 is the shell's status for a command that cannot be
    // found.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class DatabaseTools : public test_support::CommandFixture {
 protected:
  // GTEST_SKIP returns from SetUp and keeps the test body from running, but TearDown still runs;
  // dropped is empty then, so its loop does nothing.
  void SetUp() override {
    uri = test_support::mongo2_uri();
    if (uri.empty()) GTEST_SKIP() << "ORVENDIX_TEST_MONGO2_URI is not set";
    if (!fs::exists(tool("mongodump"))) GTEST_SKIP() << "the database tools are missing (run scripts/setup)";
    static int n = 0;
    // The process id keeps test programs running side by side on one server apart, and the counter
    // does so for tests within one process: tools4242_0, then tools4242_1.
    db = "tools" + std::to_string(getpid()) + "_" + std::to_string(n++);
    owns_db = true;
    connect(uri);
  }
  void TearDown() override {
    // The extra databases go first, while the connection opened in SetUp is still there. Answers
    // are ignored because a test that stopped early may never have created them.
    for (const auto& other : dropped) call("drop_database", {{"db", other}});
    CommandFixture::TearDown();
  }
  std::string other_db(const std::string& suffix) {
    // The name is noted before anything is created under it, so a test that fails halfway still
    // gets its database dropped.
    dropped.push_back(db + suffix);
    return db + suffix;
  }

  // Writes through the driver, not through the insert command, so the stored data the tools are
  // compared with does not depend on that command. A failed ASSERT leaves only seed(), and the
  // calling test goes on.
  void seed(const std::string& coll, const std::string& docs = kDocs) {
    auto parsed = shell_parser::parse_documents(docs);
    ASSERT_TRUE(parsed) << parsed.error().to_string();
    auto c = pool->collection(db, coll, nullptr).value();
    std::vector<const bson_t*> ptrs;
    for (const auto& d : *parsed) ptrs.push_back(d.get());
    bson_error_t error;
    ASSERT_TRUE(mongoc_collection_insert_many(c.get(), ptrs.data(), ptrs.size(), nullptr, nullptr, &error)) << error.message;
  }
  // The collection's documents as stored, in _id order: raw BSON bytes, one string each.
  std::vector<std::string> raw(const std::string& database, const std::string& coll) {
    auto c = pool->collection(database, coll, nullptr).value();
    auto opts = shell_parser::parse_document("{sort: {_id: 1}}");
    mongo::Cursor cursor(c.lease(), mongoc_collection_find_with_opts(c.get(), mongo::make_bson().get(), opts->get(), nullptr));
    // The bytes are copied, since a cursor's document is valid only until the next one is fetched.
    // Comparing bytes is stricter than comparing values: a long that became an int, a reordered
    // field or -0.0 turned into 0.0 all show.
    std::vector<std::string> out;
    const bson_t* doc;
    while (cursor.next(&doc)) out.emplace_back(reinterpret_cast<const char*>(bson_get_data(doc)), doc->len);
    return out;
  }
  std::vector<std::string> names(const std::string& database) {
    Answer a = call("list_collections", {{"db", database}});
    EXPECT_TRUE(a.ok) << a;
    std::vector<std::string> out;
    for (auto& c : a.value.as_array()) out.emplace_back(c.at("name").as_string());
    std::sort(out.begin(), out.end());
    return out;
  }
  Answer run(const char* name, json::object request) {
    request["connId"] = kConn;
    request["jobId"] = "job";
    return call(name, {{"request", std::move(request)}});
  }
  // Restores everything found under path into one database. Each item from restore_inspect goes
  // back as it came, with only the target added, and the collection keeps its source name.
  json::value restore_all(const std::string& path, const std::string& target_db) {
    Answer i = call("restore_inspect", {{"path", path}});
    EXPECT_TRUE(i.ok) << i;
    json::array items;
    for (auto& e : i.value.as_array()) {
      json::object item = e.as_object();
      item["targetDb"] = target_db;
      item["targetColl"] = e.at("sourceColl");
      items.push_back(item);
    }
    Answer r = run("restore_start", {{"items", items}});
    EXPECT_TRUE(r.ok) << r;
    EXPECT_EQ(r.value.at("errors").as_array().size(), 0u) << r;
    return r.value;
  }
  // The expected value for joined(names(...)): with v added it is
  // a+b|c:d|héllo|p%q|plain|s*t|v|with space|. Sorting is by bytes, as in names(), so p%q comes
  // before plain.
  std::string sorted_names(std::vector<std::string> more = {}) {
    std::vector<std::string> sorted = kNames;
    sorted.insert(sorted.end(), more.begin(), more.end());
    std::sort(sorted.begin(), sorted.end());
    std::string out;
    for (auto& n : sorted) out += n + "|";
    return out;
  }
  static std::string joined(const std::vector<std::string>& v) {
    std::string out;
    for (auto& n : v) out += n + "|";
    return out;
  }

  std::string uri;
  std::vector<std::string> dropped;
  test_support::TempDir dir;
};

TEST_F(DatabaseTools, OurDumpRestoresWithMongorestoreAndMatchesMongodump) {
  for (const auto& name : kNames) seed(name);
  ASSERT_TRUE(on("create_index", {{"keys", "{i: 1, d: -1}"}, {"options", "{name: 'i_d'}"}}, "plain").ok);
  const fs::path ours = dir.path / "ours", theirs = dir.path / "theirs";
  Answer d = run("dump_start", {{"db", db}, {"outDir", ours.string()}});
  ASSERT_TRUE(d.ok) << d;

  const std::string restored = other_db("_r");
  // The star in nsFrom stands for the collection name and is carried into nsTo, so plain is
  // restored under the _r database and the source stays untouched for the comparison.
  ASSERT_EQ(run_tool("mongorestore", {"--uri", uri, "--nsFrom", db + ".*", "--nsTo", restored + ".*", ours.string()}), 0);
  EXPECT_EQ(joined(names(restored)), sorted_names());  // every name comes back as it was
  for (const auto& name : kNames) EXPECT_EQ(raw(restored, name), raw(db, name)) << name;

  ASSERT_EQ(run_tool("mongodump", {"--uri", uri, "-d", db, "-o", theirs.string()}), 0);
  for (const auto& name : kNames) {
    const fs::path our_data = ours / db / (commands::dump::escape_name(name) + ".bson");
    Answer i = call("restore_inspect", {{"path", (theirs / db).string()}});
    ASSERT_TRUE(i.ok) << i;
    // The tool's files are found by the collection name that restore_inspect reads from them, not
    // by a computed path. If a name were not decoded back, their_data would stay empty and the
    // ASSERT below would stop the test.
    std::string their_data, their_meta;
    for (auto& e : i.value.as_array())
      if (e.at("sourceColl") == name.c_str()) {
        their_data = std::string(e.at("file").as_string());
        their_meta = std::string(e.at("metadataFile").as_string());
      }
    ASSERT_FALSE(their_data.empty()) << name;
    EXPECT_EQ(slurp(our_data), slurp(their_data)) << name;
    // Metadata is compared after parsing, so the two JSON texts may differ in layout, but options
    // and indexes must have the same BSON.
    auto a = commands::dump::load_metadata(ours / db / (commands::dump::escape_name(name) + ".metadata.json"));
    auto b = commands::dump::load_metadata(their_meta);
    ASSERT_TRUE(a && b) << name;
    EXPECT_TRUE(bson_equal(a->options.get(), b->options.get())) << name;
    ASSERT_EQ(a->indexes.size(), b->indexes.size()) << name;
    for (std::size_t k = 0; k < a->indexes.size(); ++k) EXPECT_TRUE(bson_equal(a->indexes[k].get(), b->indexes[k].get())) << name;
  }
}

TEST_F(DatabaseTools, MongodumpTreesRestoreWithTheProgram) {
  for (const auto& name : kNames) seed(name);
  // The index is on a collection whose file name is escaped, so its metadata must be matched to
  // the right name too. unique holds because s differs between the two documents.
  ASSERT_TRUE(on("create_index", {{"keys", "{s: 1}"}, {"options", "{name: 's_1', unique: true}"}}, "a+b").ok);
  for (bool gzip : {false, true}) {
    const fs::path tree = dir.path / (gzip ? "gz" : "plain");
    std::vector<std::string> args = {"--uri", uri, "-d", db, "-o", tree.string()};
    if (gzip) args.push_back("--gzip");
    ASSERT_EQ(run_tool("mongodump", args), 0);
    // A view, as the tools write one (this server lists views as collections, so they dump none).
    const std::string view = R"({"options":{"viewOn":"plain","pipeline":[{"$match":{"t":true}}]},"indexes":[],"collectionName":"v","type":"view"})";
    if (gzip) {
      // A view has metadata and no data file. In the compressed tree the metadata is compressed as
      // well, so it is written through a gzip Sink that must be finished before the restore reads
      // it.
      auto sink = commands::dump::Sink::create(tree / db / "v.metadata.json.gz", true);
      ASSERT_TRUE(sink && sink->write_all(view.data(), view.size()) && sink->finish());
    } else {
      spit(tree / db / "v.metadata.json", view);
    }
    const std::string restored = other_db(gzip ? "_gz" : "_plain");
    json::value result = restore_all(tree.string(), restored);
    for (const auto& name : kNames) EXPECT_EQ(raw(restored, name), raw(db, name)) << name;
    EXPECT_EQ(joined(names(restored)), sorted_names({"v"})) << gzip;
    bool saw_view = false, saw_index = false;
    for (auto& c : result.at("collections").as_array()) {
      if (c.at("targetColl") == "v") saw_view = c.at("isView").as_bool();
      // One index, though a+b also has the one on _id: the count covers s_1 alone. Both flags
      // start false, so a collection absent from the result fails as well.
      if (c.at("targetColl") == "a+b") saw_index = c.at("indexes") == 1;
    }
    EXPECT_TRUE(saw_view);
    EXPECT_TRUE(saw_index) << json::serialize(result);
    Answer indexes = call("list_indexes", {{"db", restored}, {"coll", "a+b"}});
    EXPECT_NE(json::serialize(indexes.value).find("s_1"), std::string::npos) << indexes;
  }
}

// The tools write a database's folder under its own name and read it back as it is: "+" and
// "%41" in it are part of the name.
TEST_F(DatabaseTools, MongodumpDatabaseFoldersKeepTheirNames) {
  const std::string named = other_db("p+q%41");
  auto c = pool->collection(named, "a+b c", nullptr).value();
  auto doc = shell_parser::parse_document("{_id: 1}");
  bson_error_t error;
  ASSERT_TRUE(mongoc_collection_insert_one(c.get(), doc->get(), nullptr, nullptr, &error)) << error.message;
  const fs::path tree = dir.path / "tree";
  ASSERT_EQ(run_tool("mongodump", {"--uri", uri, "-d", named, "-o", tree.string()}), 0);
  // Root, database folder and single file must all name the same source. The folder is taken
  // literally, while in the file name %2B becomes + and + becomes a space, giving "a+b c".
  // Decoding the folder the same way would turn %41 into A.
  for (const fs::path& path : {tree, tree / named, tree / named / "a%2Bb+c.bson"}) {
    Answer i = call("restore_inspect", {{"path", path.string()}});
    ASSERT_TRUE(i.ok) << i;
    EXPECT_EQ(i.value.at(0).at("sourceDb"), json::value(named)) << path;
    EXPECT_EQ(i.value.at(0).at("sourceColl"), "a+b c") << path;
  }
}

TEST_F(DatabaseTools, ExportsLoadWithMongoimport) {
  seed("src");
  for (const char* format : {"jsonl", "json"}) {
    for (const char* form : {"relaxed", "canonical"}) {
      const fs::path file = dir.path / (std::string("out.") + format + form);
      Answer e = run("export_collection", {{"db", db}, {"coll", "src"}, {"path", file.string()}, {"format", format}, {"ejson", form}});
      ASSERT_TRUE(e.ok) << e;
      const std::string target = std::string(format) + form;
      std::vector<std::string> args = {"--uri", uri, "-d", db, "-c", target, "--file", file.string()};
      if (std::string(format) == "json") args.push_back("--jsonArray");
      ASSERT_EQ(run_tool("mongoimport", args), 0) << target;
      // The relaxed form writes a long as a bare number. It returns as a long here because each
      // NumberLong in kDocs lies outside the 32-bit range; a small one would come back as an int.
      EXPECT_EQ(raw(db, target), raw(db, "src")) << target;
    }
  }
}

TEST_F(DatabaseTools, MongoexportFilesImportWithTheProgram) {
  seed("src");
  const fs::path json_file = dir.path / "e.json", csv_file = dir.path / "e.csv";
  ASSERT_EQ(run_tool("mongoexport", {"--uri", uri, "-d", db, "-c", "src", "-o", json_file.string()}), 0);
  Answer a = run("import_file", {{"db", db}, {"coll", "fromjson"}, {"path", json_file.string()}, {"format", "json"}});
  ASSERT_TRUE(a.ok) << a;
  EXPECT_EQ(a.value.at("failed"), 0) << a;
  EXPECT_EQ(raw(db, "fromjson"), raw(db, "src"));

  ASSERT_EQ(run_tool("mongoexport", {"--uri", uri, "-d", db, "-c", "src", "--type=csv", "--fields", "_id,big,dec,i,d,s,t,nested.x",
                                     "--sort", "{_id: 1}", "-o", csv_file.string()}),
            0);
  // CSV cells carry no types, so each column's type is given here. nested.x is read as JSON, and
  // its dotted name puts the array back inside nested.
  json::object types{{"_id", "objectId"}, {"big", "long"}, {"dec", "decimal"}, {"i", "int"}, {"d", "double"}, {"s", "string"},
                     {"t", "boolean"}, {"nested.x", "json"}};
  // The second document has no nested field, so its cell is empty; ignoreEmpty leaves the field
  // out, as the second expected document shows.
  a = run("import_file", {{"db", db}, {"coll", "fromcsv"}, {"path", csv_file.string()}, {"format", "csv"}, {"fieldTypes", types},
                          {"ignoreEmpty", true}});
  ASSERT_TRUE(a.ok) << a << "\n" << slurp(csv_file);
  EXPECT_EQ(a.value.at("inserted"), 2) << a;
  Answer found = call("find_documents", {{"coll", "fromcsv"}, {"query", json::object{{"sort", "{_id: 1}"}}}});
  ASSERT_TRUE(found.ok) << found;
  EXPECT_EQ(json::serialize(found.value.at("docs").at(0)),
            R"({"_id":{"$oid":"0123456789abcdef01234567"},"big":{"$numberLong":"9007199254740993"},)"
            R"("dec":{"$numberDecimal":"1234567890.123456789012345678901234"},"i":{"$numberInt":"7"},"d":{"$numberDouble":"2.5"},)"
            R"("s":"comma, \"quote\"","t":true,"nested":{"x":[{"$numberInt":"1"},{"y":null}]}})");
  // This row has a line break inside a cell, so rows cannot be split at line ends alone. -0.000
  // must keep its sign and its three decimals.
  EXPECT_EQ(json::serialize(found.value.at("docs").at(1)),
            R"({"_id":{"$oid":"0123456789abcdef01234568"},"big":{"$numberLong":"-9007199254740993"},)"
            R"("dec":{"$numberDecimal":"-0.000"},"i":{"$numberInt":"-7"},"d":{"$numberDouble":"-0.0"},"s":"é\n","t":false})");
}

}  // namespace
