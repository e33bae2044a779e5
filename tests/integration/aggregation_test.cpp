// run_aggregation, preview_stages and parse_pipeline_stages. Pipelines run on the second test
// server (mongo-java-server: it runs $group, $out, $merge and refuses what MongoDB refuses); the
// exact options sent, the bound on concurrent stage previews, a slow stage and a superseded
// preview use scripted replies (MockupDB), which record each command and when it was answered.
#include "commands/aggregation/commands.h"
#include "commands/aggregation/runner.h"
#include "support/collection_fixture.h"
#include "support/mongo_mock.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

using namespace orvendix;
namespace json = boost::json;
using test_support::CollectionFixture;
using test_support::error_code;
using test_support::MongoMock;

namespace {

// 12 documents {_id: i, a: i, g: i % 3} in insertion order.
const char* kItems =
    "[{_id: 0, a: 0, g: 0}, {_id: 1, a: 1, g: 1}, {_id: 2, a: 2, g: 2}, {_id: 3, a: 3, g: 0}, {_id: 4, a: 4, g: 1},"
    " {_id: 5, a: 5, g: 2}, {_id: 6, a: 6, g: 0}, {_id: 7, a: 7, g: 1}, {_id: 8, a: 8, g: 2}, {_id: 9, a: 9, g: 0},"
    " {_id: 10, a: 10, g: 1}, {_id: 11, a: 11, g: 2}]";

// A macro rather than a function, because it declares `uri` in the test's own scope and GTEST_SKIP
// returns from the function it stands in. It therefore has to come before the first use of `uri`,
// directly in the test body.
#define REQUIRE_MONGO2()                                                  \
  const std::string uri = test_support::mongo2_uri();                     \
  if (uri.empty()) GTEST_SKIP() << "ORVENDIX_TEST_MONGO2_URI is not set"

// Keeps the order of the answer, so comparing with a list checks the sorting too. Each id is its
// Extended JSON text, so the int 2 reads {"$numberInt":"2"} and a change of number type fails the
// comparison as well.
std::vector<std::string> ids(const json::value& docs) {
  std::vector<std::string> out;
  for (const auto& d : docs.as_array()) out.push_back(json::serialize(d.at("_id")));
  return out;
}

// All cases read one seeded collection, so none may change it. In "group and sort" the 12
// documents fall into three groups of 4; sorted by _id descending they are 2, 1, 0, and $skip 1
// leaves 1 and 0.
TEST(RunAggregation, PipelinesOnTheSecondServer) {
  REQUIRE_MONGO2();
  CollectionFixture f(uri, "agg_run");
  f.seed(kItems);
  struct Case {
    const char* name;
    const char* pipeline;
    const char* options;  // JSON or null
    bool ok;
    std::string expected;  // serialized docs, or the error code
  } cases[] = {
      {"empty pipeline, preview limit", "[]", R"({"previewLimit": 5})", true,
       R"([{"_id":{"$numberInt":"0"},"a":{"$numberInt":"0"},"g":{"$numberInt":"0"}},{"_id":{"$numberInt":"1"},"a":{"$numberInt":"1"},"g":{"$numberInt":"1"}},{"_id":{"$numberInt":"2"},"a":{"$numberInt":"2"},"g":{"$numberInt":"2"}},{"_id":{"$numberInt":"3"},"a":{"$numberInt":"3"},"g":{"$numberInt":"0"}},{"_id":{"$numberInt":"4"},"a":{"$numberInt":"4"},"g":{"$numberInt":"1"}}])"},
      {"one document without brackets", "{ $match: { g: 1 } }", nullptr, true,
       R"([{"_id":{"$numberInt":"1"},"a":{"$numberInt":"1"},"g":{"$numberInt":"1"}},{"_id":{"$numberInt":"4"},"a":{"$numberInt":"4"},"g":{"$numberInt":"1"}},{"_id":{"$numberInt":"7"},"a":{"$numberInt":"7"},"g":{"$numberInt":"1"}},{"_id":{"$numberInt":"10"},"a":{"$numberInt":"10"},"g":{"$numberInt":"1"}}])"},
      {"group and sort", "[{$group: {_id: '$g', n: {$sum: 1}}}, {$sort: {_id: -1}}, {$skip: 1}]", R"({"maxTimeMs": 0, "allowDiskUse": true})", true,
       R"([{"_id":{"$numberInt":"1"},"n":{"$numberInt":"4"}},{"_id":{"$numberInt":"0"},"n":{"$numberInt":"4"}}])"},
      {"syntax error", "[{$match: }]", nullptr, false, "parse.unexpected"},
      {"stage not an object", "[1]", nullptr, false, "parse.stageNotObject"},
      {"not a pipeline", "5", nullptr, false, "parse.expectedPipeline"},
      {"unknown stage", "[{$nope: 1}]", nullptr, false, "mongo.command"},
      {"$merge before the end is not removed", "[{$merge: {into: 'm'}}, {$match: {}}]", R"({"previewLimit": 5})", false,
       "mongo.command"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json::object args{{"pipeline", c.pipeline}};
    // With a null `options` the key is left out altogether, so those cases also cover a call
    // without the argument.
    if (c.options) args.emplace("options", json::parse(c.options));
    auto [ok, answer] = f.run("run_aggregation", args);
    ASSERT_EQ(ok, c.ok) << json::serialize(answer);
    if (ok) {
      EXPECT_EQ(json::serialize(answer.at("docs")), c.expected);
      // as_double throws for an integer value, so this also holds elapsedMs to being a
      // floating-point number, even when it is 0.
      EXPECT_GE(answer.at("elapsedMs").as_double(), 0.0);
    } else if (std::string(c.expected).rfind("parse.", 0) == 0 && std::string(c.expected) == "parse.unexpected") {
      // "parse.unexpected" in the table stands for any code that starts with "parse."; the other
      // parse codes are compared in full below.
      EXPECT_EQ(error_code(answer).rfind("parse.", 0), 0u) << json::serialize(answer);
    } else {
      EXPECT_EQ(error_code(answer), c.expected) << json::serialize(answer);
    }
  }
  // The $merge case names "m" as its target: the refused pipeline must not have written there.
  EXPECT_EQ(f.count("m"), 0);
}

// A sort on {b: 1, "1": -1} reaches the server in that order, and the documents holding "1" come
// again as text for the page, which would list "1" first.
TEST(RunAggregation, KeyOrderOfStagesAndResults) {
  REQUIRE_MONGO2();
  CollectionFixture f(uri, "agg_key_order");
  // The ids are chosen so that a lost key order shows. By b first, document 2 (b: 0) leads, and
  // the tie between 1 and 3 is settled by "1" descending: 2, 3, 1. Were "1" sorted first, the
  // result would be 3, 1, 2. Document 4 has no b and is filtered out.
  f.seed("[{_id: 1, b: 1, '1': 1}, {_id: 2, b: 0, '1': 0}, {_id: 3, b: 1, '1': 2}, {_id: 4, c: 1}]");
  auto [ok, answer] = f.run("run_aggregation", {{"pipeline", "[{$match: {b: {$exists: true}}}, {$sort: {b: 1, '1': -1}}]"}});
  ASSERT_TRUE(ok) << json::serialize(answer);
  EXPECT_EQ(ids(answer.at("docs")), (std::vector<std::string>{R"({"$numberInt":"2"})", R"({"$numberInt":"3"})", R"({"$numberInt":"1"})"}));
  const auto& texts = answer.at("orderedTexts").as_array();
  ASSERT_EQ(texts.size(), 3u);
  // An entry is a pair: the index of the document in `docs`, then its text with the keys in the
  // server's order (_id, b, "1").
  EXPECT_EQ(json::serialize(texts[0]), R"([0,"{\"_id\":{\"$numberInt\":\"2\"},\"b\":{\"$numberInt\":\"0\"},\"1\":{\"$numberInt\":\"0\"}}"])");

  // Without such a key the answer is as before.
  auto [plain_ok, plain] = f.run("run_aggregation", {{"pipeline", "[{$match: {c: 1}}]"}});
  ASSERT_TRUE(plain_ok) << json::serialize(plain);
  // The key is absent, not an empty list, when no document needs it.
  EXPECT_FALSE(plain.as_object().contains("orderedTexts"));

  // A stage preview's documents likewise.
  auto [previewed, previews] = f.run("preview_stages", {{"stages", json::array{"{$match: {_id: 3}}", "{$match: {c: 1}}"}}});
  ASSERT_TRUE(previewed) << json::serialize(previews);
  EXPECT_EQ(json::serialize(previews.at(0).at("orderedTexts")),
            R"([[0,"{\"_id\":{\"$numberInt\":\"3\"},\"b\":{\"$numberInt\":\"1\"},\"1\":{\"$numberInt\":\"2\"}}"]])");
  // The second preview runs both stages. Document 3 has no c, so nothing matches and there is no
  // text to add.
  EXPECT_FALSE(previews.at(1).as_object().contains("orderedTexts"));
}

// The order of the three runs matters: the first two must leave "target" empty, and the last one
// fills it.
TEST(RunAggregation, TrailingOutWritesOnlyWithoutPreviewLimit) {
  REQUIRE_MONGO2();
  CollectionFixture f(uri, "agg_out");
  f.seed(kItems);
  f.seed("", "target");
  auto [ok, answer] = f.run("run_aggregation", {{"pipeline", "[{$match: {g: 0}}, {$out: 'target'}]"},
                                                {"options", {{"previewLimit", 3}}}});
  ASSERT_TRUE(ok) << json::serialize(answer);
  // Four documents have g: 0 (0, 3, 6 and 9), so 3 shows that the limit was applied; the empty
  // target below shows that $out was dropped rather than run.
  EXPECT_EQ(answer.at("docs").as_array().size(), 3u);
  EXPECT_EQ(f.count("target"), 0);

  // A read-only run (an export) refuses the write stage instead of running it.
  {
    // The runner is called directly here because the test sets read_only on RunOptions itself. The
    // callback ignores documents, as the refusal is expected before there are any.
    commands::aggregation::RunOptions options;
    options.read_only = true;
    auto coll = f.pool->collection(f.db, f.coll, nullptr).value();
    auto refused = commands::aggregation::run_pipeline(coll, std::move(shell_parser::parse_pipeline("[{$out: 'target'}]")).value(),
                                                       options, [](const bson_t&) {});
    // Must stop the test on failure: the next line reads error(), which only a failed result
    // holds.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), "agg.writeNotAllowed");
    EXPECT_EQ(f.count("target"), 0);
  }

  auto [ran, result] = f.run("run_aggregation", {{"pipeline", "[{$match: {g: 0}}, {$out: 'target'}]"}});
  ASSERT_TRUE(ran) << json::serialize(result);
  // Without a preview limit the same pipeline does write: all four documents with g: 0.
  EXPECT_EQ(f.count("target"), 4);
}

TEST(RunAggregation, ArgumentsAndConnectionChecks) {
  REQUIRE_MONGO2();
  CollectionFixture f(uri, "agg_args");
  f.seed(kItems);
  // Malformed options are the dispatcher's refusals (a text, not an AppError).
  for (const char* options : {R"({"maxTimeMs": -1})", R"({"maxTimeMs": 1.5})", R"({"previewLimit": 1.5})",
                              R"({"previewLimit": 9223372036854775808})", R"({"allowDiskUse": null})",
                              R"({"allowDiskUse": 1})", R"([1])"}) {
    SCOPED_TRACE(options);
    // The pipeline is valid, so a refusal can only come from the options. 9223372036854775808 is
    // 2^63, one more than a signed 64-bit integer holds.
    auto [ok, answer] = f.run("run_aggregation", {{"pipeline", "[]"}, {"options", json::parse(options)}});
    EXPECT_FALSE(ok);
    EXPECT_TRUE(answer.is_string()) << json::serialize(answer);
  }
  // Unknown option keys are ignored; a negative preview limit goes to the server as it is.
  auto [ignored, docs] = f.run("run_aggregation", {{"pipeline", "[]"}, {"options", {{"batchSize", 1}, {"previewLimit", 2}}}});
  ASSERT_TRUE(ignored) << json::serialize(docs);
  EXPECT_EQ(docs.at("docs").as_array().size(), 2u);
  auto [negative, refusal] = f.run("run_aggregation", {{"pipeline", "[]"}, {"options", {{"previewLimit", -1}}}});
  EXPECT_FALSE(negative);
  // Only the start of the code is checked: the point is that the value got as far as the driver or
  // server instead of being refused as a malformed argument.
  EXPECT_EQ(error_code(refusal).rfind("mongo", 0), 0u) << json::serialize(refusal);

  // A closed connection is reported before the pipeline text is read.
  auto [closed, err] = test_support::call(f.app, "run_aggregation",
                                          {{"connId", "gone"}, {"db", "d"}, {"coll", "c"}, {"pipeline", "[{$match: }"}});
  // The pipeline text in this call is broken on purpose. Were it parsed first, the code would be a
  // "parse." one instead of "conn.notConnected".
  EXPECT_FALSE(closed);
  EXPECT_EQ(error_code(err), "conn.notConnected");
}

// The single scripted reply answers each of the three runs. They go one after another, so the i-th
// recorded command belongs to the i-th case, which the loop at the end relies on.
TEST(RunAggregation, OptionsSentToTheServer) {
  MongoMock mock(R"([{"command": "aggregate", "reply": {"cursor": {"id": 0, "ns": "d.c", "firstBatch": [{"_id": 1}]}, "ok": 1}}])", true);
  ASSERT_TRUE(mock.started());
  CollectionFixture f(mock.uri(), "d");
  struct Case {
    const char* options;
    // What the server must receive, not what was asked: a missing maxTimeMs and an explicit 0 both
    // become 60000, while 1234 passes through unchanged.
    std::int64_t max_time;
    bool disk;
  } cases[] = {{nullptr, 60000, false}, {R"({"maxTimeMs": 0})", 60000, false}, {R"({"maxTimeMs": 1234, "allowDiskUse": true})", 1234, true}};
  for (const auto& c : cases) {
    json::object args{{"pipeline", "[{$match: {a: 1}}]"}};
    if (c.options) args.emplace("options", json::parse(c.options));
    auto [ok, answer] = f.run("run_aggregation", args);
    ASSERT_TRUE(ok) << json::serialize(answer);
  }
  auto sent = mock.commands("aggregate");
  ASSERT_EQ(sent.size(), std::size(cases));
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const auto& doc = sent[i].at("doc").as_object();
    // The limit travels as a 64-bit integer, so 60000 is recorded as {"$numberLong":"60000"}; an
    // int32 would not compare equal.
    EXPECT_EQ(doc.at("maxTimeMS"), json::parse(R"({"$numberLong": ")" + std::to_string(cases[i].max_time) + "\"}"));
    // at() throws when the key is missing, so allowDiskUse must be sent even when it is false.
    EXPECT_EQ(doc.at("allowDiskUse").as_bool(), cases[i].disk);
    // Options that the caller did not give are left out of the command, not sent as null or empty.
    EXPECT_FALSE(doc.contains("collation") || doc.contains("hint") || doc.contains("comment"));
    EXPECT_EQ(json::serialize(doc.at("pipeline")), R"([{"$match":{"a":{"$numberInt":"1"}}}])");
  }
}

// Needs no server: the command only parses text, so a fake app without a connection is enough.
TEST(ParsePipelineStages, Table) {
  auto app = std::make_shared<test_support::FakeApp>();
  struct Case {
    const char* text;
    bool ok;
    const char* expected;
  } cases[] = {
      {"{ $match: { a: NumberLong(1) } }", true, R"({"stages":[{"$match":{"a":{"$numberLong":"1"}}}]})"},
      {"   ", true, R"({"stages":[]})"},
      {"[{$limit: 1}, {$skip: 2}]", true, R"({"stages":[{"$limit":{"$numberInt":"1"}},{"$skip":{"$numberInt":"2"}}]})"},
      // A stage whose order the page's object loses comes again as text.
      {"[{$limit: 1}, {$sort: {b: 1, '1': -1}}]", true,
       R"({"stages":[{"$limit":{"$numberInt":"1"}},{"$sort":{"b":{"$numberInt":"1"},"1":{"$numberInt":"-1"}}}],)"
       R"("orderedTexts":[[1,"{\"$sort\":{\"b\":{\"$numberInt\":\"1\"},\"1\":{\"$numberInt\":\"-1\"}}}"]]})"},
      {"[{$limit: 1}, 5]", false, "parse.stageNotObject"},
      {"'x'", false, "parse.expectedPipeline"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto [ok, answer] = test_support::call(app, "parse_pipeline_stages", {{"pipeline", c.text}});
    ASSERT_EQ(ok, c.ok) << json::serialize(answer);
    // `expected` serves both outcomes: the whole serialized answer on success, the error code
    // otherwise.
    EXPECT_EQ(ok ? json::serialize(answer) : error_code(answer), c.expected);
  }
  // A large pipeline is parsed on the compute pool: the window's thread stays free.
  EXPECT_EQ(command_table().find("parse_pipeline_stages")->runs, Runs::async);
}

// The previews of one call: (docs count, error code or "", skipped).
struct Seen {
  // Size of the sample, not of the stage's full result: with the default sample of 10, {$match:
  // {}} over 12 documents gives 10.
  std::size_t docs;
  std::string error;
  // Independent of `error`: a disabled stage is skipped without an error, a write stage is skipped
  // with the code "agg.writeStageSkipped".
  bool skipped;
  bool operator==(const Seen&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// Seen. Without it a failed comparison would print the raw bytes of the struct.
void PrintTo(const Seen& s, std::ostream* os) { *os << "{" << s.docs << ", '" << s.error << "', " << s.skipped << "}"; }

// Reduces an answer to what the table compares, in stage order. A null `error` becomes the empty
// string, so success and failure share one field.
std::vector<Seen> seen(const json::value& previews) {
  std::vector<Seen> out;
  for (const auto& p : previews.as_array()) {
    const auto& e = p.at("error");
    out.push_back({p.at("docs").as_array().size(), e.is_null() ? "" : std::string(e.at("code").as_string()),
                   p.at("skipped").as_bool()});
  }
  return out;
}

// The k-th preview runs stages 1 to k. A null stage is left out of later prefixes: the four
// documents with g: 1 reach $limit 3 and give 3. A parse error stops later stages without asking
// the server, whereas a stage the server refuses is sent again within each longer prefix and fails
// there too. A write stage in the middle is skipped itself, but stays in the next prefix, which
// the server then refuses.
TEST(PreviewStages, EachStageOnItsPrefix) {
  REQUIRE_MONGO2();
  CollectionFixture f(uri, "agg_preview");
  f.seed(kItems);
  f.seed("", "written");
  using S = Seen;
  struct Case {
    const char* name;
    json::array stages;
    std::vector<Seen> expected;
  } cases[] = {
      {"disabled stage", {"{$match: {g: 1}}", nullptr, "{$limit: 3}"}, {S{4, "", false}, S{0, "", true}, S{3, "", false}}},
      {"syntax error and the chain after it", {"{$match: {g: 1}}", "{$match: ", "{$limit: 3}"},
       {S{4, "", false}, S{0, "parse.unexpected", false}, S{0, "agg.previousStageError", false}}},
      {"server error in a middle stage", {"{$match: {g: 2}}", "{$nope: 1}", "{$limit: 1}"},
       {S{4, "", false}, S{0, "mongo.command", false}, S{0, "mongo.command", false}}},
      {"write stage in the middle", {"{$match: {}}", "{$out: 'written'}", "{$limit: 1}"},
       {S{10, "", false}, S{0, "agg.writeStageSkipped", true}, S{0, "mongo.command", false}}},
      {"trailing $merge", {"{$match: {}}", "{$merge: {into: 'written'}}"}, {S{10, "", false}, S{0, "agg.writeStageSkipped", true}}},
      {"blank stage", {"{$match: {}}", "  "}, {S{10, "", false}, S{0, "mongo.command", false}}},
      {"empty list", {}, {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [ok, answer] = f.run("preview_stages", {{"stages", c.stages}});
    // The call as a whole succeeds even when stages fail; failures are reported per stage.
    ASSERT_TRUE(ok) << json::serialize(answer);
    auto got = seen(answer);
    // One preview per stage, including disabled and failed ones. The loop below indexes both lists
    // together, so a mismatch has to stop the test here.
    ASSERT_EQ(got.size(), c.expected.size()) << json::serialize(answer);
    for (std::size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      if (c.expected[i].error == "parse.unexpected") {
        EXPECT_EQ(got[i].error.rfind("parse.", 0), 0u) << got[i].error;
        // Any "parse." code is accepted for this case. Replacing it with the table's value lets
        // the comparison below still cover docs and skipped.
        got[i].error = "parse.unexpected";
      }
      EXPECT_EQ(got[i], c.expected[i]) << json::serialize(answer.as_array()[i]);
    }
  }
  // None of the $out and $merge stages above may have run, wherever they stood in the list.
  EXPECT_EQ(f.count("written"), 0);

  // Sample size: 10 by default, as given otherwise; documents in canonical Extended JSON.
  auto [ok3, three] = f.run("preview_stages", {{"stages", {"{$sort: {a: -1}}"}}, {"sampleSize", 3}});
  ASSERT_TRUE(ok3);
  EXPECT_EQ(ids(three.as_array()[0].at("docs")), (std::vector<std::string>{R"({"$numberInt":"11"})", R"({"$numberInt":"10"})", R"({"$numberInt":"9"})"}));
  EXPECT_GE(three.as_array()[0].at("elapsedMs").as_double(), 0.0);

  // A closed connection fails the whole call, even with no stage.
  auto [closed, err] = test_support::call(f.app, "preview_stages", {{"connId", "gone"}, {"db", "d"}, {"coll", "c"}, {"stages", json::array()}});
  EXPECT_FALSE(closed);
  EXPECT_EQ(error_code(err), "conn.notConnected");
  // A stage is text or null. The number 5 is refused for the whole call as plain text, not as an
  // error of that one stage.
  auto [bad, refusal] = f.run("preview_stages", {{"stages", {"{}", 5}}});
  EXPECT_FALSE(bad);
  EXPECT_TRUE(refusal.is_string());
}

// The delay of 0.25 s keeps each command open long enough for several to overlap; with instant
// answers the peak count could stay at 1. Cursor id 0 means the batch is complete, so no getMore
// follows.
std::string aggregate_reply() {
  return R"({"command": "aggregate", "delay": 0.25, "reply": {"cursor": {"id": 0, "ns": "d.c", "firstBatch": [{"_id": 1}]}, "ok": 1}})";
}

// Sends 30 stages, then checks two things in the record: the command sent for each prefix, and how
// many commands were open at the same moment.
TEST(PreviewStages, ConcurrencyIsBoundedAndEachPrefixCarriesItsLimit) {
  MongoMock mock("[" + aggregate_reply() + "]", true);
  ASSERT_TRUE(mock.started());
  CollectionFixture f(mock.uri(), "d");
  json::array stages;
  for (int i = 0; i < 30; ++i) stages.push_back(json::string("{$skip: " + std::to_string(i) + "}"));
  auto [ok, answer] = f.run("preview_stages", {{"stages", stages}, {"sampleSize", 7}, {"maxTimeMs", 500}});
  ASSERT_TRUE(ok) << json::serialize(answer);
  ASSERT_EQ(answer.as_array().size(), 30u);
  for (const auto& p : answer.as_array()) EXPECT_EQ(p.at("docs").as_array().size(), 1u);

  auto sent = mock.commands("aggregate");
  ASSERT_EQ(sent.size(), 30u);
  // The server's own record of when each command was taken and answered: never more than the
  // bound at once, and more than one (the previews do run together).
  std::vector<std::pair<double, int>> events;
  // lengths[k] is set once a pipeline of k stages plus the added $limit was seen. Index 0 stays
  // unused, hence 31 entries for k from 1 to 30.
  std::vector<bool> lengths(31, false);
  for (const auto& c : sent) {
    events.push_back({c.at("start").as_double(), +1});
    events.push_back({c.at("end").as_double(), -1});
    const auto& doc = c.at("doc").as_object();
    const auto& pipeline = doc.at("pipeline").as_array();
    // Guards the index below: at least one stage and the $limit, so k is 1 or more.
    ASSERT_GE(pipeline.size(), 2u);
    lengths[pipeline.size() - 1] = true;
    EXPECT_EQ(json::serialize(pipeline.back()), R"({"$limit":{"$numberLong":"7"}})");
    // Previews allow disk use although this call did not ask for it.
    EXPECT_TRUE(doc.at("allowDiskUse").as_bool());
    EXPECT_EQ(json::serialize(doc.at("maxTimeMS")), R"({"$numberLong":"500"})");
  }
  // With exactly 30 commands recorded, 30 different lengths mean that each prefix was sent once,
  // with none missing or repeated.
  EXPECT_EQ(std::count(lengths.begin() + 1, lengths.end(), true), 30);  // the k-th carries k stages
  // At equal times an end sorts before a start, so a command that begins just as another finishes
  // does not count as overlapping. With starts at 0 and 0.1, then an end and a start both at 0.25,
  // the count runs 1, 2, 1, 2; the other order would reach 3.
  std::sort(events.begin(), events.end(), [](auto& a, auto& b) { return a.first < b.first || (a.first == b.first && a.second < b.second); });
  int now = 0, most = 0;
  // `now` is the number of commands open after each event, and `most` its peak.
  for (auto& e : events) most = std::max(most, now += e.second);
  EXPECT_LE(most, int(commands::aggregation::kPreviewsInFlight));
  // Guards against the bound being met trivially by running the previews one by one.
  EXPECT_GE(most, 2);
}

TEST(PreviewStages, ASlowStageHoldsBackNoOtherStage) {
  // Stage 0 alone (plus its $limit) is slow; the eleven longer prefixes answer at once.
  MongoMock mock(R"([{"command": "aggregate", "reply": {"cursor": {"id": 0, "ns": "d.c", "firstBatch": []}, "ok": 1}},
      {"command": "aggregate", "pipelineLength": 2, "delay": 1.5, "reply": {"cursor": {"id": 0, "ns": "d.c", "firstBatch": []}, "ok": 1}}])",
                 true);
  ASSERT_TRUE(mock.started());
  CollectionFixture f(mock.uri(), "d");
  json::array stages;
  // The stages are all alike, so only the length of the pipeline tells the prefixes apart: length
  // 2 is stage 0 with its $limit, the one the script delays by 1.5 s.
  for (int i = 0; i < 12; ++i) stages.push_back(json::string("{$skip: 0}"));
  auto [ok, answer] = f.run("preview_stages", {{"stages", stages}});
  ASSERT_TRUE(ok) << json::serialize(answer);
  auto sent = mock.commands("aggregate");
  ASSERT_EQ(sent.size(), 12u);
  // Found in a pass of its own, since the slow command may stand anywhere in the record. If it
  // were missing, the value would stay 0 and the comparisons below would fail instead of passing
  // unnoticed.
  double slow_end = 0;
  for (const auto& c : sent)
    if (c.at("doc").at("pipeline").as_array().size() == 2) slow_end = c.at("end").as_double();
  for (const auto& c : sent)
    if (c.at("doc").at("pipeline").as_array().size() != 2) EXPECT_LT(c.at("end").as_double(), slow_end);
}

TEST(PreviewStages, SupersededOrCancelledPreviewAnswersAtOnce) {
  struct Case {
    const char* name;
    // Chooses how the held preview is ended: by cancel_job with its job id, or by another preview
    // that takes its place.
    bool by_job_id;
  } cases[] = {{"a newer preview of the same collection", false}, {"cancel_job", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared outside the block so that it can be joined after the scripted server is gone. The
    // command body may sit in the held read until then, so joining inside the block could wait
    // forever.
    std::thread body;
    {
      MongoMock mock(R"([{"command": "aggregate", "hold": true}])");
      ASSERT_TRUE(mock.started());
      // No retry of the held read once the scripted server is gone: the body then ends at once.
      CollectionFixture f(mock.uri() + "&retryReads=false", "d");
      json::object args{{"connId", "c1"}, {"db", "d"}, {"coll", "c"}, {"stages", {"{$match: {}}"}}};
      if (c.by_job_id) args.emplace("jobId", "preview-1");
      auto responder = std::make_shared<test_support::RecordingResponder>();
      // Everything is captured by value, because the thread outlives the block that holds the
      // fixture, the arguments and the responder.
      body = std::thread([app = f.app, args, responder] {
        run_command(*command_table().find("preview_stages"), "preview_stages", args, app, responder);
      });
      // Waiting for the answer on another thread turns it into a future, which the loop below can
      // poll while it keeps sending cancellations.
      auto first = std::async(std::launch::async, [responder] { return responder->get(); });
      // Keep superseding until the held preview answers (it may not have started the first time).
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (first.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready &&
             std::chrono::steady_clock::now() < deadline) {
        // Repeated because a cancellation sent before the job has started may find nothing to
        // cancel. The other case uses an empty stage list, which has no pipeline to send and so
        // does not get stuck on the held server itself.
        if (c.by_job_id) test_support::call(f.app, "cancel_job", {{"jobId", "preview-1"}});
        else f.run("preview_stages", {{"stages", json::array()}});
      }
      // Checked before get(), which would otherwise block without a time limit if the preview was
      // not cancelled.
      ASSERT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::ready);
      auto [ok, answer] = first.get();
      EXPECT_FALSE(ok);
      EXPECT_EQ(error_code(answer), "job.cancelled");
    }  // the scripted server goes away: the held cursor fails and its thread returns
    body.join();
  }
}

// Calls of one connection start in order but on threads of their own: an older preview that
// gets to the collection after a newer one is the one cancelled.
TEST(PreviewStages, AnOlderPreviewArrivingLateLeavesTheNewerRunning) {
  // Joined after the block, as in the test above: the newer preview's second read is held until
  // the scripted server goes away.
  std::thread body;
  auto newer = std::make_shared<test_support::RecordingResponder>();
  {
    // The newer preview's first stage is answered (so it shows in the record), its second held.
    MongoMock mock(R"([{"command": "aggregate", "reply": {"cursor": {"id": 0, "ns": "d.c", "firstBatch": []}, "ok": 1}},
                       {"command": "aggregate", "pipelineLength": 3, "hold": true}])",
                   true);
    ASSERT_TRUE(mock.started());
    CollectionFixture f(mock.uri() + "&retryReads=false", "d");
    const Command& preview = *command_table().find("preview_stages");
    // Two stages give pipelines of 2 and 3 entries, counting the added $limit. The first is
    // answered and the second is held, so the newer preview is certainly still running when the
    // older one arrives.
    json::object args{{"connId", "c1"}, {"db", "d"}, {"coll", "c"}, {"stages", {"{$match: {}}", "{$skip: 0}"}}};
    // The last argument is the call's place in the order of starting: 2 here and 1 for the older
    // preview below, although that one runs later.
    body = std::thread([&preview, app = f.app, args, newer] { run_command(preview, "preview_stages", args, app, newer, 2); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The older preview must not run before the newer one has claimed the collection; a recorded
    // aggregate proves that it has.
    while (mock.commands("aggregate").empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(mock.commands("aggregate").empty()) << "the newer preview never reached the server";

    auto older = std::make_shared<test_support::RecordingResponder>();
    // Changes only this copy, as the thread took its own. With no stages the older preview would
    // succeed at once if it were let through, so a cancelled answer can only come from the
    // ordering check.
    args["stages"] = json::array();
    run_command(preview, "preview_stages", args, f.app, older, 1);
    // A wait of zero: the older call ran on this thread, so its answer must already be there when
    // run_command returns.
    ASSERT_TRUE(older->wait_for(std::chrono::seconds(0)));
    EXPECT_EQ(error_code(older->get().second), "job.cancelled");
    // No answer yet means that the newer preview is still held at the server, neither cancelled
    // nor failed.
    EXPECT_FALSE(newer->wait_for(std::chrono::seconds(0))) << "the newer preview was cancelled";
  }  // the scripted server goes away: the held cursor fails and its thread returns
  body.join();
}

}  // namespace
