// Export, import, dump, inspection and restore through the real command table against the test
// servers, with the files they write read back; write-concern replies come from the scripted
// server (neither test server sends one).
#include "commands/dump/format.h"
#include "commands/import_export/export.h"
#include "commands/import_export/import.h"
#include "support/command_call.h"
#include "support/collection_fixture.h"
#include "support/command_fixture.h"
#include "support/mongo_mock.h"
#include "support/temp_files.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace orvendix;
namespace json = boost::json;
namespace fs = std::filesystem;
using test_support::Answer;
using test_support::slurp;
using test_support::spit;

namespace {

// Sends export, import, dump and restore requests through the command table and checks three
// things: the answer, the files written and the documents the server then holds. Tests seed a
// collection, call run, which adds the connection and job ids, and read the outcome back with
// slurp, docs or progress. Each test has a temporary folder named after its database, so the
// database name must be known before the folder is made. The derived fixture does the same on the
// second server, while the mock tests build their own program around a scripted server.
// Cancellation is tested by calling the transfer functions directly with a token already
// cancelled.
class DataTransfer : public test_support::CommandFixture {
 protected:
  void SetUp() override {
    connect_test_server();
    make_dir();
  }
  // The process id and the database name keep the folders of parallel runs apart; db must be set
  // before this is called.
  void make_dir() {
    dir = fs::temp_directory_path() / ("orvendix-transfer-" + std::to_string(getpid()) + "-" + db);
    fs::create_directories(dir);
  }
  void TearDown() override {
    CommandFixture::TearDown();
    // With an error_code a folder that cannot be removed does not throw out of TearDown.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // ASSERT_TRUE leaves only this function: a failed seed is recorded, but the calling test goes
  // on.
  void seed(const char* coll, const std::string& docs) {
    Answer a = on("insert_documents", {{"documents", docs}}, coll);
    ASSERT_TRUE(a.ok) << a;
  }
  // The collection's documents in _id order, as canonical Extended JSON.
  json::value docs(const char* coll, std::string database = "") {
    // An empty database leaves "db" out of the arguments, and the collection is then read from the
    // test's own database.
    json::object args{{"query", json::object{{"sort", "{_id: 1}"}}}, {"coll", coll}};
    if (!database.empty()) args["db"] = database;
    Answer a = call("find_documents", std::move(args));
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void.
    EXPECT_TRUE(a.ok) << a;
    return a.value.at("docs");
  }
  // Fills in connId and jobId only where the test has not given its own, and wraps the result in
  // the "request" argument that these commands take.
  Answer run(const char* name, json::object request) {
    if (!request.contains("connId")) request["connId"] = kConn;
    if (!request.contains("jobId")) request["jobId"] = "job-1";
    return call(name, {{"request", std::move(request)}});
  }
  // The progress events of the job, as (processed, total or -1, failed).
  std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> progress() {
    std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> out;
    // Other events are passed over. The total is null as long as the job does not know it, as
    // during an import, and -1 stands for that.
    for (auto& [name, payload] : app->events())
      if (name == "job-progress")
        out.emplace_back(payload.at("processed").to_number<std::int64_t>(),
                         payload.at("total").is_null() ? -1 : payload.at("total").to_number<std::int64_t>(),
                         payload.at("failed").to_number<std::int64_t>());
    return out;
  }

  fs::path dir;
};

// ---- export ----

TEST_F(DataTransfer, ExportWritesEachFormat) {
  seed("c", "[{_id: 1, s: 'a,b', d: 3.0, n: {x: 1, y: {}}, t: ISODate('1970-01-01T00:00:01.5Z'), arr: [1, 2]},"
            " {_id: 2, s: 'plain', extra: null}]");
  // Relaxed JSON keeps 3.0 as a plain number, canonical JSON wraps each number in its type, and
  // 1.5 seconds become 1500 milliseconds. In CSV the nested n is spread over n.x and n.y, an empty
  // object stays {}, and the array is quoted for its comma. "extra" gets a column although only
  // the second document has it, and a null gives the same empty cell as a missing field.
  struct Case {
    const char* format;
    const char* ejson;
    std::string expected;
  } cases[] = {
      {"jsonl", "relaxed",
       "{\"_id\":1,\"s\":\"a,b\",\"d\":3.0,\"n\":{\"x\":1,\"y\":{}},\"t\":{\"$date\":\"1970-01-01T00:00:01.500Z\"},\"arr\":[1,2]}\n"
       "{\"_id\":2,\"s\":\"plain\",\"extra\":null}\n"},
      {"json", "canonical",
       "[\n{\"_id\":{\"$numberInt\":\"1\"},\"s\":\"a,b\",\"d\":{\"$numberDouble\":\"3.0\"},\"n\":{\"x\":{\"$numberInt\":\"1\"},"
       "\"y\":{}},\"t\":{\"$date\":{\"$numberLong\":\"1500\"}},\"arr\":[{\"$numberInt\":\"1\"},{\"$numberInt\":\"2\"}]},\n"
       "{\"_id\":{\"$numberInt\":\"2\"},\"s\":\"plain\",\"extra\":null}\n]\n"},
      {"csv", "",
       "_id,s,d,n.x,n.y,t,arr,extra\n1,\"a,b\",3,1,{},1970-01-01T00:00:01.5Z,\"[1,2]\",\n2,plain,,,,,,\n"},
  };
  for (const auto& c : cases) {
    const fs::path out = dir / (std::string("out.") + c.format);
    Answer a = run("export_collection", {{"db", db}, {"coll", "c"}, {"path", out.string()}, {"format", c.format},
                                         {"ejson", c.ejson}, {"query", json::object{{"sort", "{_id: 1}"}}}});
    ASSERT_TRUE(a.ok) << a;
    EXPECT_EQ(a.value.at("count"), 2);
    EXPECT_EQ(slurp(out), c.expected) << c.format;
  }
}

TEST_F(DataTransfer, ExportOfNothingAndGivenColumns) {
  seed("c", "[{_id: 1, a: 'x'}]");
  // What an export without documents leaves behind: JSON is still a valid empty array, JSON Lines
  // an empty file, and CSV without known columns a header of one quoted empty cell. Given columns
  // are written as the header in the order given, b before a.
  const struct {
    const char* format;
    json::value fields;
    const char* expected;
  } cases[] = {{"json", nullptr, "[\n]\n"}, {"jsonl", nullptr, ""}, {"csv", nullptr, "\"\"\n"},
               {"csv", json::array{"b", "a"}, "b,a\n"}};
  for (const auto& c : cases) {
    const fs::path out = dir / "empty";
    // The filter asks for _id 2 while only _id 1 exists, so nothing matches.
    json::object request{{"db", db}, {"coll", "c"}, {"path", out.string()}, {"format", c.format},
                         {"query", json::object{{"filter", "{_id: 2}"}}}};
    // Left out of the request, not sent as null, when the case names no columns.
    if (!c.fields.is_null()) request["fields"] = c.fields;
    Answer a = run("export_collection", request);
    ASSERT_TRUE(a.ok) << a;
    EXPECT_EQ(slurp(out), c.expected) << c.format;
  }
}

// Nothing at the path is touched by an export that fails before it could write: a bad format, a
// typing error, a writing pipeline.
TEST_F(DataTransfer, ExportFailingEarlyKeepsTheFileAtThePath) {
  seed("c", "[{_id: 1}]");
  const fs::path out = dir / "precious.txt";
  const struct {
    json::object extra;
    const char* code;
  } cases[] = {
      {{{"format", "JSON"}}, "export.unknownFormat"},
      {{{"format", "json"}, {"query", json::object{{"filter", "{a: "}}}}, "parse.valueStart"},
      {{{"format", "json"}, {"pipeline", "[{$out: 'elsewhere'}]"}}, "agg.writeNotAllowed"},
  };
  for (const auto& c : cases) {
    // Written again for each case, so that damage done by one cannot hide in the next.
    spit(out, "keep me");
    json::object request{{"db", db}, {"coll", "c"}, {"path", out.string()}};
    for (auto& [k, v] : c.extra) request[k] = v;
    Answer a = run("export_collection", request);
    EXPECT_FALSE(a.ok);
    // Compares only the part up to and including the dot: for "parse.valueStart" that is "parse.".
    // The exact code is then required of the cases other than the typing error.
    EXPECT_EQ(a.code().substr(0, std::string(c.code).find('.') + 1), std::string(c.code).substr(0, std::string(c.code).find('.') + 1)) << a;
    if (std::string(c.code) != "parse.valueStart") EXPECT_EQ(a.code(), c.code) << a;
    EXPECT_EQ(slurp(out), "keep me");
  }
}

TEST_F(DataTransfer, ExportCancelledRemovesItsFile) {
  seed("c", "[{_id: 1}, {_id: 2}]");
  const fs::path out = dir / "cancelled.jsonl";
  // Calls the export function itself, since the token has to be cancelled before the work begins.
  commands::import_export::ExportRequest request{kConn, db, "c", out.string(), "jsonl", {}, {}, {}, {}, "job"};
  runtime::CancellationToken token;
  token.cancel();
  auto result = commands::import_export::export_collection(*state, request, token, [](auto, auto) {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), "job.cancelled");
  // A cancelled export must not leave a partial file that looks like a finished one.
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(DataTransfer, ExportProgressCountsEveryThousand) {
  std::string docs = "[";
  // The comma after the last document stays in the text; the parser behind insert_documents
  // accepts it.
  for (int i = 0; i < 2500; ++i) docs += "{_id: " + std::to_string(i) + "},";
  docs += "]";
  seed("c", docs);
  Answer a = run("export_collection", {{"db", db}, {"coll", "c"}, {"path", (dir / "p.jsonl").string()}, {"format", "jsonl"}});
  ASSERT_TRUE(a.ok) << a;
  using P = std::tuple<std::int64_t, std::int64_t, std::int64_t>;
  // One event for each full thousand and a last one at the end. The total of 2500 is known from
  // the first event on.
  EXPECT_EQ(progress(), (std::vector<P>{{1000, 2500, 0}, {2000, 2500, 0}, {2500, 2500, 0}}));
}

// ---- import ----

TEST_F(DataTransfer, ImportInBatchesWithFileWidePositions) {
  // The index has to exist before the import, since it is what makes the server refuse the two
  // values seeded next.
  ASSERT_TRUE(on("create_index", {{"keys", "{u: 1}"}, {"options", "{unique: true}"}}, "c").ok);
  seed("c", "[{u: 5}, {u: 1500}]");
  std::string lines;
  // u equals the record's position counted from 0, so the refused values 5 and 1500 are also the
  // indexes expected in the errors.
  for (int i = 0; i < 2500; ++i) lines += "{\"u\":" + std::to_string(i) + "}\n";
  spit(dir / "in.jsonl", lines);
  Answer a = run("import_file", {{"db", db}, {"coll", "c"}, {"path", (dir / "in.jsonl").string()}, {"format", "json"}});
  ASSERT_TRUE(a.ok) << a;
  EXPECT_EQ(a.value.at("inserted"), 2498);
  EXPECT_EQ(a.value.at("failed"), 2);
  const auto& errors = a.value.at("errors").as_array();
  ASSERT_EQ(errors.size(), 2u);
  // Positions in the file, not in the batch (the second refusal is record 1500 of batch 2).
  EXPECT_EQ(errors[0].at("code"), "import.docFailed");
  EXPECT_EQ(errors[0].at("params").at("index"), "5");
  EXPECT_EQ(errors[1].at("params").at("index"), "1500");
  using P = std::tuple<std::int64_t, std::int64_t, std::int64_t>;
  // Batches of 1000: the first inserts 999 and fails 1, the second brings this to 1998 and 2, and
  // the remaining 500 give 2498. The closing event repeats the count with the total filled in, and
  // that total is the number inserted, not the 2500 records read.
  EXPECT_EQ(progress(), (std::vector<P>{{999, -1, 1}, {1998, -1, 2}, {2498, -1, 2}, {2498, 2498, 2}}));
}

TEST_F(DataTransfer, ImportStopsAtTheFirstFailureInOrder) {
  std::string lines;
  for (int i = 0; i < 1500; ++i) lines += "{\"_id\":" + std::to_string(i) + "}\n";
  spit(dir / "in.csv", "_id.int(),n\n1,2\n2,x\nbad,3\n4,5\n");
  // The last line is valid JSON but not an object, and it comes after 1500 good records.
  spit(dir / "in.jsonl", lines + "7\n");
  Answer a = run("import_file", {{"db", db}, {"coll", "j"}, {"path", (dir / "in.jsonl").string()}, {"format", "json"},
                                 {"stopOnError", true}});
  ASSERT_TRUE(a.ok) << a;
  // The first batch of 1000 had been sent when the bad record was reached. The 500 good records
  // waiting in the second batch are not sent any more.
  EXPECT_EQ(a.value.at("inserted"), 1000);
  EXPECT_EQ(a.value.at("failed"), 1);
  EXPECT_EQ(a.value.at("errors").at(0).at("code"), "import.notObject");

  // A CSV failure names the record's line and column; unordered, the others go in.
  a = run("import_file", {{"db", db}, {"coll", "k"}, {"path", (dir / "in.csv").string()}, {"format", "csv"}});
  ASSERT_TRUE(a.ok) << a;
  // The n column has no type, so "x" is taken as text; only "bad" fails, as it cannot become the
  // integer that _id.int() asks for.
  EXPECT_EQ(a.value.at("inserted"), 3);
  const auto& e = a.value.at("errors").at(0);
  EXPECT_EQ(e.at("code"), "import.badValue");
  EXPECT_EQ(e.at("params").at("line"), "4");
  EXPECT_EQ(e.at("params").at("column"), "_id");
  EXPECT_EQ(docs("k").as_array().size(), 3u);
}

// A file that cannot be read never costs the collection it was to replace.
TEST_F(DataTransfer, ImportWithDropKeepsTheCollectionWhenTheFileIsUnreadable) {
  seed("c", "[{_id: 1, keep: true}]");
  // Begins with a complete object and then breaks off, so the damage shows only after a record has
  // been read.
  spit(dir / "broken.json", "[{\"a\": 1}, {\"a\": ");
  for (const fs::path& path : {dir / "missing.json", dir / "broken.json"}) {
    Answer a = run("import_file", {{"db", db}, {"coll", "c"}, {"path", path.string()}, {"format", "json"}, {"dropFirst", true}});
    // An unreadable file does not make the command itself fail; it is counted and listed in the
    // result.
    ASSERT_TRUE(a.ok) << a;
    // Holds for broken.json too, whose first object could have been read: nothing of it goes in.
    EXPECT_EQ(a.value.at("inserted"), 0);
    EXPECT_EQ(a.value.at("failed"), 1);
    EXPECT_EQ(docs("c").as_array().size(), 1u) << path;
  }
  // Nor does a file that yields no document: a stream that is not JSON from its first value (a
  // CSV file read as JSON), or records that all fail to convert, or a first failure that stops
  // the import.
  spit(dir / "not.json", "name,qty\nann,1\n");
  spit(dir / "bad.csv", "n.int()\nx\ny\n");
  // Both rows of bad.csv fail to convert, which gives 2 failures when the import goes on and 1
  // when it stops at the first. not.json counts once, as reading cannot continue after its first
  // value.
  struct Case {
    fs::path path;
    const char* format;
    bool stop;
    int failed;
  } cases[] = {{dir / "not.json", "json", false, 1}, {dir / "bad.csv", "csv", false, 2}, {dir / "bad.csv", "csv", true, 1}};
  for (const auto& c : cases) {
    Answer a = run("import_file", {{"db", db}, {"coll", "c"}, {"path", c.path.string()}, {"format", c.format}, {"dropFirst", true},
                                   {"stopOnError", c.stop}});
    ASSERT_TRUE(a.ok) << a;
    EXPECT_EQ(a.value.at("inserted"), 0) << a;
    EXPECT_EQ(a.value.at("failed"), c.failed) << a;
    EXPECT_EQ(docs("c").as_array().size(), 1u) << c.path << " " << c.stop;
  }
  // A readable file does replace it.
  spit(dir / "good.jsonl", "{\"_id\": 7}\n");
  Answer a = run("import_file", {{"db", db}, {"coll", "c"}, {"path", (dir / "good.jsonl").string()}, {"format", "json"}, {"dropFirst", true}});
  ASSERT_TRUE(a.ok) << a;
  // Document 1 is gone and only 7 is left, which shows that the drop took place and came before
  // the insert.
  EXPECT_EQ(json::serialize(docs("c")), R"([{"_id":{"$numberInt":"7"}}])");
}

// A cancelled import answers with what it did, not with an error, and leaves the batch unsent.
TEST_F(DataTransfer, ImportCancelledReturnsItsCounts) {
  spit(dir / "in.jsonl", "{\"_id\": 1}\n{\"_id\": 2}\n");
  commands::import_export::ImportRequest request;
  request.conn_id = kConn;
  request.db = db;
  request.coll = "c";
  request.path = (dir / "in.jsonl").string();
  request.job_id = "j";
  request.options.format = "json";
  runtime::CancellationToken token;
  token.cancel();
  std::vector<std::uint64_t> finals;
  // Called directly so that the token is cancelled before the first record; the callback notes the
  // inserted count of each progress report.
  auto result = commands::import_export::import_file(*state, request, token,
                                                     [&](std::uint64_t inserted, auto, auto) { finals.push_back(inserted); });
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result->at("cancelled"), true);
  EXPECT_EQ(result->at("inserted"), 0);
  EXPECT_FALSE(finals.empty());  // the final progress event is still sent
  EXPECT_EQ(docs("c").as_array().size(), 0u);
}

TEST_F(DataTransfer, PreviewCollectsTheFirstRecords) {
  spit(dir / "p.csv", "\xEF\xBB\xBFname,price.double(),when.date()\nann,1.5,2024-03-01\n\"multi\nline\",x,0\nbo,2,0\n");
  Answer a = call("preview_import_file", {{"path", (dir / "p.csv").string()}, {"options", json::object{{"format", "csv"}}}, {"limit", 2}});
  ASSERT_TRUE(a.ok) << a;
  EXPECT_EQ(json::serialize(a.value.at("headers")), R"(["name","price","when"])");
  // The limit of 2 counts records, not good documents: the second one failed, and "bo" is not read
  // in its place.
  EXPECT_EQ(a.value.at("docs"), json::parse(R"([{"name":"ann","price":1.5,"when":{"$date":"2024-03-01T00:00:00Z"}}])"));
  // The line on which the record starts, not the one on which its bad value stands.
  EXPECT_EQ(a.value.at("errors").at(0).at("params").at("line"), "3");
}

// The program with the scripted server open as connection "c1"; null when the driver refuses it.
std::shared_ptr<test_support::FakeApp> app_on(const test_support::MongoMock& mock) {
  auto state = std::make_shared<AppState>();
  auto app = std::make_shared<test_support::FakeApp>();
  app->manage(state);
  bson_error_t error;
  // The pool is registered without going through the connect command, so the script need not
  // describe a server; requests must then use "c1" as their connId.
  auto pool = mongo::ClientPool::open(mock.uri(), &error);
  if (!pool) return nullptr;
  state->add_connection("c1", ActiveConnection{"mock", mock.uri(), pool});
  return app;
}

// A write-concern error is a failure, and ends an ordered import; it is never a success.
TEST(DataTransferMock, WriteConcernErrorsAreFailures) {
  // The reply reports both documents as written and still carries a write-concern error, which
  // must count as a failure.
  test_support::MongoMock mock(R"([{"command": "insert", "reply": {"ok": 1, "n": 2,
      "writeConcernError": {"code": 64, "codeName": "WriteConcernFailed", "errmsg": "waiting for replication timed out"}}}])");
  ASSERT_TRUE(mock.started());
  auto app = app_on(mock);
  ASSERT_TRUE(app);
  // There is no fixture folder here, so the test names its file itself and removes it at the end.
  const fs::path file = fs::temp_directory_path() / ("orvendix-wc-" + std::to_string(getpid()) + ".jsonl");
  spit(file, "{\"a\":1}\n{\"a\":2}\n");
  for (bool ordered : {false, true}) {
    auto [ok, result] = test_support::call(app, "import_file",
        {{"request", json::object{{"connId", "c1"}, {"db", "d"}, {"coll", "c"}, {"path", file.string()}, {"format", "json"},
                                  {"jobId", "j"}, {"stopOnError", ordered}}}});
    ASSERT_TRUE(ok) << json::serialize(result);
    // The error belongs to the batch, so it counts once although the batch had two documents.
    EXPECT_EQ(result.at("failed"), 1) << ordered;
    EXPECT_EQ(result.at("errors").at(0).at("code"), "mongo.writeConcern");
  }
  fs::remove(file);
}

// A restore whose create and index build the server applied with a write-concern error
// (scripted, as above): both are reported, and the documents still go into the collection made.
TEST(DataTransferMock, RestoreReportsWriteConcernErrorsAndGoesOn) {
  const std::string wce = R"({"ok": 1, "writeConcernError": {"code": 64, "errmsg": "waiting for replication timed out"}})";
  test_support::MongoMock mock(R"([{"command": "create", "reply": )" + wce + R"(}, {"command": "createIndexes", "reply": )" +
                                   wce + R"(}, {"command": "insert", "reply": {"ok": 1, "n": 1}}])", true);
  ASSERT_TRUE(mock.started());
  auto app = app_on(mock);
  ASSERT_TRUE(app);
  const fs::path root = fs::temp_directory_path() / ("orvendix-wc-restore-" + std::to_string(getpid()));
  fs::create_directories(root / "d");
  bson_t* doc = BCON_NEW("_id", BCON_INT32(1));
  // A dump's data file is plain BSON, one document after another, so the bytes of a single
  // document make a complete file. They are copied into the string before the document is
  // destroyed.
  spit(root / "d" / "c.bson", std::string(reinterpret_cast<const char*>(bson_get_data(doc)), doc->len));
  bson_destroy(doc);
  // Lists the _id_ index as a dump does, and a_1 as the one index that has to be built.
  spit(root / "d" / "c.metadata.json", R"({"options": {"capped": true, "size": 4096},
      "indexes": [{"v": 2, "key": {"_id": 1}, "name": "_id_"}, {"v": 2, "key": {"a": 1}, "name": "a_1"}]})");
  auto [inspected, items] = test_support::call(app, "restore_inspect", {{"path", (root / "d").string()}});
  ASSERT_TRUE(inspected) << json::serialize(items);
  // restore_start takes the entries that restore_inspect returned, with the target names added.
  json::object item = items.at(0).as_object();
  item["targetDb"] = "d";
  item["targetColl"] = "c";
  auto [ok, r] = test_support::call(app, "restore_start",
                                    {{"request", json::object{{"connId", "c1"}, {"jobId", "j"}, {"items", json::array{item}}}}});
  ASSERT_TRUE(ok) << json::serialize(r);
  // One error from create and one from the index build, in the order of the steps.
  ASSERT_EQ(r.at("errors").as_array().size(), 2u) << json::serialize(r);
  EXPECT_EQ(r.at("errors").at(0).at("code"), "mongo.writeConcern");
  EXPECT_EQ(r.at("errors").at(0).at("detail"), "waiting for replication timed out");
  EXPECT_EQ(r.at("errors").at(1).at("code"), "tools.indexFailed");
  // The failed a_1 is not counted, and neither is _id_, which the server makes by itself.
  EXPECT_EQ(r.at("collections").at(0).at("indexes"), 0);
  // The insert was still sent, so the error on create did not end the restore.
  EXPECT_EQ(mock.commands("insert").size(), 1u);
  fs::remove_all(root);
}

// ---- dump and restore ----

// On the second server, which takes index options as MongoDB does (FerretDB refuses "v").
class DataTransferMjs : public DataTransfer {
 protected:
  // Does not call the parent's SetUp, which would connect to the first server. db is set before
  // both connect and make_dir, as the folder name contains it.
  void SetUp() override {
    const std::string uri = test_support::mongo2_uri();
    if (uri.empty()) GTEST_SKIP() << "ORVENDIX_TEST_MONGO2_URI is not set";
    db = "mjs" + std::to_string(getpid());
    owns_db = true;
    connect(uri);
    make_dir();
  }
};

TEST_F(DataTransferMjs, DumpAndRestoreUnderOtherNames) {
  seed("b", "[{_id: 1, x: 'one'}, {_id: 2, x: 'two'}]");
  // The colon and the slash cannot stand as they are in a portable file name; they are expected
  // below as %3a and %2f.
  seed("a:b/c", "[{_id: 3}]");
  ASSERT_TRUE(on("create_index", {{"keys", "{x: 1, _id: -1}"}}, "b").ok);
  for (bool gzip : {false, true}) {
    const fs::path out = dir / (gzip ? "gz" : "plain");
    Answer d = run("dump_start", {{"db", db}, {"outDir", out.string()}, {"gzip", gzip}});
    ASSERT_TRUE(d.ok) << d;
    EXPECT_EQ(d.value.at("totalDocs"), 3);
    const std::string suffix = gzip ? ".gz" : "";
    EXPECT_TRUE(fs::exists(out / db / ("a%3ab%2fc.bson" + suffix)));
    EXPECT_TRUE(fs::exists(out / db / ("b.metadata.json" + suffix)));

    Answer i = call("restore_inspect", {{"path", (out / db).string()}});
    ASSERT_TRUE(i.ok) << i;
    ASSERT_EQ(i.value.as_array().size(), 2u);
    // The name is decoded again from the file, and the entries come sorted, so "a:b/c" is first
    // and "b" second.
    EXPECT_EQ(i.value.at(0).at("sourceColl"), "a:b/c");
    EXPECT_EQ(i.value.at(1).at("gzip"), gzip);
    json::array items;
    for (auto& e : i.value.as_array()) {
      json::object item = e.as_object();
      // The blanks around the database name must be trimmed: the answer below shows the name
      // without them.
      item["targetDb"] = "  " + db + "_r ";
      item["targetColl"] = std::string(e.at("sourceColl").as_string()) + "2";
      items.push_back(item);
    }
    // The second pass restores the same _ids into the same targets, so without the drop its
    // documents would be refused as duplicates.
    Answer r = run("restore_start", {{"items", items}, {"dropFirst", true}});
    ASSERT_TRUE(r.ok) << r;
    EXPECT_EQ(r.value.at("inserted"), 3) << r;
    EXPECT_EQ(r.value.at("collections").at(1).at("targetDb"), json::value(db + "_r"));
    // Only the index on x and _id counts; the one on _id alone is not included.
    EXPECT_EQ(r.value.at("collections").at(1).at("indexes"), 1) << r;
    EXPECT_EQ(json::serialize(docs("b2", db + "_r")), json::serialize(docs("b")));
    EXPECT_EQ(json::serialize(docs("a:b/c2", db + "_r")), json::serialize(docs("a:b/c")));
  }
  // This second database was made by the restore, so the test removes it itself.
  call("drop_database", {{"db", db + "_r"}});
}

// Checks that need no server call come before the first one: a bad target drops nothing; a
// target whose data file cannot be read is not dropped.
TEST_F(DataTransfer, RestoreChecksBeforeItDrops) {
  seed("t", "[{_id: 1, keep: true}]");
  fs::create_directories(dir / "d");
  // The length is given because the text contains a zero byte, at which a plain literal would end.
  // A BSON document opens with a length of four bytes, and only two are here.
  spit(dir / "d" / "t.bson", std::string("\x05\x00", 2));  // ends two bytes into a length
  spit(dir / "d" / "u.bson", "");
  Answer i = call("restore_inspect", {{"path", (dir / "d").string()}});
  ASSERT_TRUE(i.ok) << i;
  // Copies the two entries, t first and u second, so that each can be given its own target.
  json::object bad = i.value.at(0).as_object(), empty_target = i.value.at(1).as_object();
  bad["targetDb"] = db;
  bad["targetColl"] = "t";
  empty_target["targetDb"] = db;
  empty_target["targetColl"] = "   ";

  Answer r = run("restore_start", {{"items", json::array{bad, empty_target}}, {"dropFirst", true}});
  // One blank collection name refuses the whole request, before the valid target next to it is
  // dropped.
  EXPECT_EQ(r.code(), "tools.badTarget") << r;
  EXPECT_EQ(docs("t").as_array().size(), 1u);

  // So does a target name the driver cannot take (a database name with a dot), after a target
  // that would have been dropped.
  json::object replaces = empty_target, dotted = empty_target;
  replaces["targetColl"] = "t";
  dotted["targetDb"] = "a.b";
  dotted["targetColl"] = "x";
  r = run("restore_start", {{"items", json::array{replaces, dotted}}, {"dropFirst", true}});
  EXPECT_EQ(r.code(), "mongo.invalidArgument") << r;
  EXPECT_EQ(docs("t").as_array().size(), 1u);

  // On its own the entry has a valid target, so the request is accepted and the damaged file is
  // reported among the errors. The offset 0 is where the cut document begins.
  r = run("restore_start", {{"items", json::array{bad}}, {"dropFirst", true}});
  ASSERT_TRUE(r.ok) << r;
  EXPECT_EQ(r.value.at("errors").at(0).at("code"), "tools.truncatedBson");
  EXPECT_EQ(r.value.at("errors").at(0).at("params").at("offset"), "0");
  EXPECT_EQ(docs("t").as_array().size(), 1u);
}

TEST_F(DataTransfer, RestoreCountsRefusedDocuments) {
  // These are the two _ids that the restore will find taken. There is no drop, so of the four
  // documents 2 and 4 go in while 1 and 3 are refused.
  seed("dup", "[{_id: 1}, {_id: 3}]");
  const fs::path out = dir / "dump";
  seed("src", "[{_id: 1}, {_id: 2}, {_id: 3}, {_id: 4}]");
  ASSERT_TRUE(run("dump_start", {{"db", db}, {"coll", "src"}, {"outDir", out.string()}}).ok);
  Answer i = call("restore_inspect", {{"path", (out / db / "src.bson").string()}});
  ASSERT_TRUE(i.ok) << i;
  json::object item = i.value.at(0).as_object();
  item["targetDb"] = db;
  item["targetColl"] = "dup";
  Answer r = run("restore_start", {{"items", json::array{item}}, {"restoreIndexes", false}});
  ASSERT_TRUE(r.ok) << r;
  EXPECT_EQ(r.value.at("inserted"), 2);
  EXPECT_EQ(r.value.at("failed"), 2);
  EXPECT_EQ(r.value.at("errors").at(0).at("code"), "tools.docFailed");
  // The error names the target collection, not the one the documents were dumped from.
  EXPECT_EQ(r.value.at("errors").at(0).at("params").at("ns"), json::value(db + ".dup"));
}

// A dump into a folder that holds an earlier one replaces each collection's files, whichever
// compression either used: the restore reads the newer documents, never the stale file.
TEST_F(DataTransfer, DumpOverAnEarlierDumpWithTheOtherCompression) {
  const fs::path out = dir / "again";
  for (bool first_gzip : {false, true}) {
    int round = 0;
    // Dumps twice into the same folder, the second time with the other compression, so the second
    // dump always uses !first_gzip.
    for (bool gzip : {first_gzip, !first_gzip}) {
      ASSERT_TRUE(on("delete_many", {{"filter", "{}"}}, "c").ok);
      // round makes the dumps tell themselves apart: the older holds _id 1, the newer _id 2.
      seed("c", "[{_id: " + std::to_string(++round) + "}]");
      Answer d = run("dump_start", {{"db", db}, {"coll", "c"}, {"outDir", out.string()}, {"gzip", gzip}});
      ASSERT_TRUE(d.ok) << d;
    }
    Answer i = call("restore_inspect", {{"path", (out / db).string()}});
    ASSERT_TRUE(i.ok) << i;
    // If the earlier file had stayed, c.bson and c.bson.gz would lie side by side and could give
    // two entries for one collection.
    ASSERT_EQ(i.value.as_array().size(), 1u) << i;
    json::object item = i.value.at(0).as_object();
    EXPECT_EQ(item.at("gzip"), !first_gzip) << i;
    item["targetDb"] = db;
    item["targetColl"] = "r";
    Answer r = run("restore_start", {{"items", json::array{item}}, {"dropFirst", true}});
    ASSERT_TRUE(r.ok) << r;
    EXPECT_EQ(json::serialize(docs("r")), R"([{"_id":{"$numberInt":"2"}}])") << first_gzip;
    // The folder is emptied so that the pass with the opposite order also starts without an
    // earlier dump.
    fs::remove_all(out);
  }
}

// Two entries restored into one target with "drop first": the target is replaced once, and the
// second entry's drop does not take the first one's documents.
TEST_F(DataTransfer, RestoreOfTwoEntriesIntoOneTargetDropsItOnce) {
  // The old document must disappear, which shows that the one drop did happen.
  seed("m", "[{_id: 0, old: true}]");
  seed("s1", "[{_id: 1}]");
  seed("s2", "[{_id: 2}]");
  const fs::path out = dir / "merge";
  ASSERT_TRUE(run("dump_start", {{"db", db}, {"outDir", out.string()}}).ok);
  json::array items;
  // The dump also contains m itself, so the two files wanted are inspected one by one and not
  // through the folder.
  for (const char* name : {"s1", "s2"}) {
    Answer i = call("restore_inspect", {{"path", (out / db / (std::string(name) + ".bson")).string()}});
    ASSERT_TRUE(i.ok) << i;
    json::object item = i.value.at(0).as_object();
    item["targetDb"] = db;
    item["targetColl"] = "m";
    items.push_back(item);
  }
  Answer r = run("restore_start", {{"items", items}, {"dropFirst", true}});
  ASSERT_TRUE(r.ok) << r;
  // 0 is gone and both 1 and 2 are there: a second drop would have left only 2.
  EXPECT_EQ(json::serialize(docs("m")), R"([{"_id":{"$numberInt":"1"}},{"_id":{"$numberInt":"2"}}])");
}

TEST_F(DataTransfer, DumpOfAMissingCollection) {
  Answer d = run("dump_start", {{"db", db}, {"coll", "nope"}, {"outDir", (dir / "x").string()}});
  EXPECT_EQ(d.code(), "tools.collNotFound");
  EXPECT_EQ(d.param("ns"), db + ".nope");
  // The collection is looked for before the output folder is made, so a mistyped name leaves
  // nothing on disk.
  EXPECT_FALSE(fs::exists(dir / "x"));
}

}  // namespace
