// The pure pipeline logic behind run_aggregation and preview_stages: the preview limit and the
// plan of each stage preview.
#include "commands/aggregation/pipeline.h"
#include "ejson.h"
#include "shell_parser.h"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

using namespace orvendix;
using namespace orvendix::commands::aggregation;
using orvendix::commands::DocsArray;
namespace json = boost::json;

namespace {

// Checks how pipeline stages typed as shell text become what the server is sent for a preview.
// Text goes through parse_pipeline or read_slot, then through apply_preview_limit or plan_preview,
// and the result is compared as canonical Extended JSON, where Int32 and Int64 look different. A
// plan holds either the stages to run or a finished answer, so the tests check which one it is
// before they rely on it.
std::vector<mongo::Bson> stages(const char* text) {
  auto s = shell_parser::parse_pipeline(text);
  EXPECT_TRUE(s) << s.error().to_string();
  return std::move(s).value();
}

std::string canonical(const std::vector<mongo::Bson>& list) {
  json::array a;
  for (const auto& s : list) a.push_back(ejson::doc_to_json(*s));
  return json::serialize(a);
}

TEST(PreviewLimit, TrailingWriteStageAndInt64Limit) {
  struct Case {
    const char* pipeline;
    std::optional<std::int64_t> limit;
    const char* expected;
  } cases[] = {
      {"[]", 5, R"([{"$limit":{"$numberLong":"5"}}])"},
      {"[{$match: {a: 1}}, {$out: 'x'}]", 3, R"([{"$match":{"a":{"$numberInt":"1"}}},{"$limit":{"$numberLong":"3"}}])"},
      {"[{$merge: {into: 'x'}}, {$match: {}}]", 3, R"([{"$merge":{"into":"x"}},{"$match":{}},{"$limit":{"$numberLong":"3"}}])"},
      // Only the last stage is looked at, and at most one is removed.
      {"[{$out: 'a'}, {$out: 'b'}]", 1, R"([{"$out":"a"},{"$limit":{"$numberLong":"1"}}])"},
      {"[{$match: {}}, {$out: 'x'}]", std::nullopt, R"([{"$match":{}},{"$out":"x"}])"},
      {"[{$skip: 1}]", -2, R"([{"$skip":{"$numberInt":"1"}},{"$limit":{"$numberLong":"-2"}}])"},
      // A write key nested in another stage is not a write stage.
      {"[{$facet: {a: [{$out: 'x'}]}}]", 1, R"([{"$facet":{"a":[{"$out":"x"}]}},{"$limit":{"$numberLong":"1"}}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pipeline);
    auto list = stages(c.pipeline);
    // Edits the list in place. With a limit it drops a trailing $out or $merge, then appends
    // $limit as an Int64; with nullopt the list stays as it was, write stage included. The -2 row
    // shows that the limit is not clamped.
    apply_preview_limit(list, c.limit);
    EXPECT_EQ(canonical(list), c.expected);
  }
}

// A nullopt text is a disabled stage, while a blank string is an enabled stage without content;
// the two are planned differently.
std::vector<StageSlot> slots(std::initializer_list<std::optional<std::string>> texts) {
  std::vector<StageSlot> out;
  for (const auto& t : texts) out.push_back(read_slot(t));
  return out;
}

// Gives "" for an answer without an error. std::get throws when the plan holds stages instead, so
// a wrong kind of plan fails the test.
std::string code_of(const PreviewPlan& plan) {
  const auto& a = std::get<PreviewAnswer>(plan);
  return a.error.is_null() ? "" : std::string(a.error.at("code").as_string());
}

TEST(PreviewPlan, DisabledStagesAreLeftOutOfLaterPrefixes) {
  auto s = slots({"{$match: {a: 1}}", std::nullopt, "{$project: {a: 1}}"});
  auto first = plan_preview(s, 0);
  ASSERT_TRUE(std::holds_alternative<std::vector<mongo::Bson>>(first));
  EXPECT_EQ(std::get<std::vector<mongo::Bson>>(first).size(), 1u);
  auto second = plan_preview(s, 1);
  ASSERT_TRUE(std::holds_alternative<PreviewAnswer>(second));
  EXPECT_TRUE(std::get<PreviewAnswer>(second).skipped);
  EXPECT_EQ(code_of(second), "");
  auto third = plan_preview(s, 2);
  ASSERT_TRUE(std::holds_alternative<std::vector<mongo::Bson>>(third));
  // The disabled slot 1 leaves no gap: the prefix of slot 2 is slots 0 and 2, two stages.
  EXPECT_EQ(canonical(std::get<std::vector<mongo::Bson>>(third)),
            R"([{"$match":{"a":{"$numberInt":"1"}}},{"$project":{"a":{"$numberInt":"1"}}}])");
}

TEST(PreviewPlan, SyntaxErrorsAndWriteStages) {
  // Slot 1 does not parse. Slot 0 stands before it and can still run, but slots 2 and 4 have it in
  // their prefix and answer agg.previousStageError.
  auto s = slots({"{$match: {a: 1}}", "{$match: ", "{$limit: 2}", "{$out: 'x'}", "{$match: {}}", "   "});
  EXPECT_TRUE(std::holds_alternative<std::vector<mongo::Bson>>(plan_preview(s, 0)));
  auto own = plan_preview(s, 1);
  // rfind with position 0 can match only at the start, so this is a prefix check that leaves the
  // exact parse code open.
  EXPECT_EQ(code_of(own).rfind("parse.", 0), 0u) << code_of(own);
  EXPECT_FALSE(std::get<PreviewAnswer>(own).skipped);
  EXPECT_TRUE(std::get<PreviewAnswer>(own).error.at("params").as_object().contains("line"));
  EXPECT_EQ(code_of(plan_preview(s, 2)), "agg.previousStageError");
  EXPECT_EQ(code_of(plan_preview(s, 4)), "agg.previousStageError");

  auto w = slots({"{$match: {}}", "{$out: 'x'}", "{$match: {}}", "  "});
  auto write = plan_preview(w, 1);
  EXPECT_EQ(code_of(write), "agg.writeStageSkipped");
  // Skipped together with an error code, unlike a disabled stage, which is skipped with a null
  // error.
  EXPECT_TRUE(std::get<PreviewAnswer>(write).skipped);
  // A write stage before the previewed one stays in its prefix (the server refuses it there).
  auto after = plan_preview(w, 2);
  ASSERT_TRUE(std::holds_alternative<std::vector<mongo::Bson>>(after));
  EXPECT_EQ(std::get<std::vector<mongo::Bson>>(after).size(), 3u);
  // A blank enabled stage is sent as the empty document.
  auto blank = plan_preview(w, 3);
  ASSERT_TRUE(std::holds_alternative<std::vector<mongo::Bson>>(blank));
  EXPECT_TRUE(bson_empty(std::get<std::vector<mongo::Bson>>(blank).back().get()));
}

TEST(PreviewPlan, PreviewTextKeyOrder) {
  // Compared as text because the key order is part of the result. The time is a double, so 0 is
  // written as 0.0.
  EXPECT_EQ(preview_text(DocsArray(preview_head), nullptr, true, 0), R"({"docs":[],"error":null,"skipped":true,"elapsedMs":0.0})");
  DocsArray docs(preview_head);
  bson_error_t error;
  docs.add(*mongo::bson_from_json(R"({"a": 1})", &error));
  EXPECT_EQ(preview_text(std::move(docs), json::object{{"code", "x"}}, false, 1.5),
            R"({"docs":[{"a":{"$numberInt":"1"}}],"error":{"code":"x"},"skipped":false,"elapsedMs":1.5})");
}

}  // namespace
