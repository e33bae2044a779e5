// Command shapes and explain plan reading, on fixtures: logged commands as the server logs them
// and explain replies in the shapes real MongoDB servers give (find, aggregation "$cursor",
// sharded, "queryPlan" nesting, rejected plans).
#include "commands/analyze/plan.h"
#include "commands/analyze/shape.h"

#include "unit/analysis_fixtures.h"

#include <gtest/gtest.h>

#include <limits>

using namespace orvendix;
using namespace orvendix::commands::analyze;
using test_support::canon;
using test_support::doc;

namespace {

std::string opt_doc(const mongo::Bson& d) { return d ? canon(d.get()) : "<none>"; }

// The command name is matched with its case, so Find fails where find would pass, and an explain
// wrapper is not opened to reach the find inside. An update or delete also needs a document as the
// first element of its list: a missing list, an empty one and [5] each give no shape.
TEST(ShapeOf, CommandsItDoesNotKnowHaveNoShape) {
  for (const char* text : {"{}", "{getMore: NumberLong(1), collection: 'c'}", "{insert: 'c', documents: [{a: 1}]}",
                           "{Find: 'c'}", "{explain: {find: 'c'}}", "{update: 'c', updates: []}", "{delete: 'c'}",
                           "{update: 'c', updates: [5]}"}) {
    // The text is streamed into the failure message because this loop sets no trace, and eight
    // inputs share the one expectation.
    EXPECT_FALSE(shape_of(*doc(text))) << text;
  }
}

// Filter, sort and explain command are checked together because they treat the same input
// differently. A missing or non-document filter becomes {} in both places. An empty sort counts as
// absent in the shape, yet is still copied into the explain command. For count, limit: 10 is
// dropped from the rebuilt command, and for update only the first of the two statements is kept.
TEST(ShapeOf, RebuildsAnExplainableCommand) {
  struct Case {
    const char* command;
    // Never null: a command without a usable filter is expected to give {}, and the check reads
    // the filter without testing it for null.
    const char* filter;
    const char* sort;  // nullptr: absent
    const char* explain;
  } cases[] = {
      {"{find: 'c'}", "{}", nullptr, "{find: 'c', filter: {}}"},
      // keys outside the list (lsid) never reach the rebuilt command
      {"{find: 'c', filter: {a: 1}, skip: 20, limit: NumberLong(5), hint: 'a_1', lsid: {id: 1}, $db: 'x'}", "{a: 1}",
       nullptr, "{find: 'c', filter: {a: 1}, skip: 20, limit: NumberLong(5), hint: 'a_1'}"},
      {"{find: 'c', sort: {}, projection: {}}", "{}", nullptr, "{find: 'c', filter: {}, sort: {}, projection: {}}"},
      {"{find: 'c', collation: {locale: 'fr'}, sort: {b: -1}, filter: 'x'}", "{}", "{b: -1}",
       "{find: 'c', filter: {}, sort: {b: -1}, collation: {locale: 'fr'}}"},
      {"{count: 'c', query: {a: 1}, limit: 10}", "{a: 1}", nullptr, "{count: 'c', query: {a: 1}}"},
      {"{distinct: 'c', key: 5}", "{}", nullptr, "{distinct: 'c', key: '', query: {}}"},
      {"{distinct: 'c', key: 'k', query: {a: 1}}", "{a: 1}", nullptr, "{distinct: 'c', key: 'k', query: {a: 1}}"},
      {"{aggregate: 1, pipeline: []}", "{}", nullptr, "{aggregate: '', pipeline: [], cursor: {}}"},
      {"{aggregate: 'c'}", "{}", nullptr, "{aggregate: 'c', pipeline: [], cursor: {}}"},
      // explaining never names a write stage
      {"{aggregate: 'c', pipeline: [{$match: {a: 1}}, {$out: 'x'}]}", "{a: 1}", nullptr,
       "{aggregate: 'c', pipeline: [{$match: {a: 1}}], cursor: {}}"},
      {"{aggregate: 'c', pipeline: [{$match: {a: 1}}, {$match: {b: 2}}, {$sort: {c: -1}}, {$limit: 5}, "
       "{$merge: {into: 'y'}}], hint: 'h', cursor: {batchSize: 3}}",
       "{$and: [{a: 1}, {b: 2}]}", "{c: -1}",
       "{aggregate: 'c', pipeline: [{$match: {a: 1}}, {$match: {b: 2}}, {$sort: {c: -1}}, {$limit: 5}], cursor: {}, "
       "hint: 'h'}"},
      // a $sort before the first $match ends the walk; non-document stages are dropped
      {"{aggregate: 'c', pipeline: [{$sort: {c: -1}}, {$match: {a: 1}}, 7]}", "{}", "{c: -1}",
       "{aggregate: 'c', pipeline: [{$sort: {c: -1}}, {$match: {a: 1}}], cursor: {}}"},
      {"{update: 'c', updates: [{q: {a: 1}, u: {$set: {b: 1}}, multi: true}, {q: {z: 1}, u: {}}]}", "{a: 1}", nullptr,
       "{update: 'c', updates: [{q: {a: 1}, u: {$set: {b: 1}}, multi: true}]}"},
      {"{delete: 'c', deletes: [{q: {s: 'D'}, limit: 0}]}", "{s: 'D'}", nullptr,
       "{delete: 'c', deletes: [{q: {s: 'D'}, limit: 0}]}"},
      {"{findandmodify: 'c', query: {a: 1}, remove: true, new: true}", "{a: 1}", nullptr,
       "{findAndModify: 'c', query: {a: 1}, remove: true}"},
      {"{findAndModify: 'c', update: {$inc: {n: 1}}, sort: {p: -1}}", "{}", "{p: -1}",
       "{findAndModify: 'c', query: {}, sort: {p: -1}, update: {$inc: {n: 1}}}"},
  };
  // The long aggregate case shows the pipeline walk. {a: 1} and {b: 2} come from two $match stages
  // and join as {$and: [{a: 1}, {b: 2}]}, the $sort gives {c: -1}, and $limit stays in the
  // pipeline without touching either. $merge is cut from the explain command, and cursor:
  // {batchSize: 3} is replaced by an empty cursor.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // The shape is read after the statement that parsed the command has ended, so it must not
    // point into that document.
    auto s = shape_of(*doc(c.command));
    // A fatal check, since the lines below dereference the result. It also ends the whole test, so
    // cases after a failing one do not run.
    ASSERT_TRUE(s);
    EXPECT_EQ(canon(s->filter.get()), canon(c.filter));
    EXPECT_EQ(opt_doc(s->sort), c.sort ? canon(c.sort) : "<none>");
    EXPECT_EQ(opt_doc(s->explain_cmd), canon(c.explain));
  }
}

// op keeps the lower-case spelling the client sent, although the explain command for the same
// input is written as findAndModify. Code comparing op must therefore accept both spellings.
TEST(ShapeOf, KeepsTheNameAsWrittenAndTheCollectionOnlyWhenText) {
  auto s = shape_of(*doc("{findandmodify: 'c', query: {a: 1}}"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->op, "findandmodify");
  EXPECT_EQ(s->coll, "c");
  // A database-level aggregate has the number 1 where the collection name would be. It still has a
  // shape, with an empty collection name, and the missing pipeline does not prevent that.
  auto db_level = shape_of(*doc("{aggregate: 1}"));
  ASSERT_TRUE(db_level);
  EXPECT_EQ(db_level->coll, "");
}

// Fractions are cut toward zero, so 1.9 gives 1 and -0.5 gives 0. Values beyond the 64-bit range
// stop at its ends, so 1e300 gives max and -1e300 gives min. The range has to be tested before
// converting, because casting an out-of-range double to an integer is undefined in C++. NaN gives
// 0.
TEST(ShapeOf, SkipAndLimitTruncateAndSaturate) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  struct Case {
    const char* command;
    // Absent and zero are different results: limit: NaN is a number and yields 0, while limit:
    // null and skip: '10' are not numbers and yield nullopt.
    std::optional<std::int64_t> skip, limit;
  } cases[] = {
      {"{find: 'c', skip: 1.9, limit: 1e300}", 1, max},
      {"{find: 'c', skip: -0.5, limit: -1e300}", 0, min},
      {"{find: 'c', skip: NumberDecimal('12.7'), limit: NaN}", 12, 0},
      {"{find: 'c', skip: '10', limit: null}", std::nullopt, std::nullopt},
      {"{count: 'c', skip: 3, limit: 4}", std::nullopt, std::nullopt},  // find only
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto s = shape_of(*doc(c.command));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->skip, c.skip);
    EXPECT_EQ(s->limit, c.limit);
  }
  // the raw value still travels to explain
  auto s = shape_of(*doc("{find: 'c', skip: '10'}"));
  // The text '10' leaves the parsed skip empty but is copied unchanged into the explain command,
  // so the two fields may disagree about the same key.
  EXPECT_EQ(canon(s->explain_cmd.get()), canon("{find: 'c', filter: {}, skip: '10'}"));
}

// Callers get null for an empty document as well as for a missing key, so they cannot tell the two
// apart. An array is refused too, even though BSON stores arrays in document form. Only d, a
// document with at least one field, comes back.
TEST(ShapeOf, DocOfCountsEmptyAndOtherTypesAsAbsent) {
  auto d = doc("{a: {}, b: [1], c: 'x', d: {x: 1}}");
  EXPECT_FALSE(doc_of(*d, "a"));
  EXPECT_FALSE(doc_of(*d, "b"));
  EXPECT_FALSE(doc_of(*d, "c"));
  EXPECT_FALSE(doc_of(*d, "zz"));
  EXPECT_EQ(opt_doc(doc_of(*d, "d")), canon("{x: 1}"));
}

// ---- explain replies ----

struct PlanCase {
  // Shown in the trace when a case fails, so it states the rule that the case checks.
  const char* name;
  const char* reply;
  // Stage names in pre-order, a parent before its inputs. Empty when no winning plan can be
  // reached.
  std::vector<std::string> stages;
  // The first index name met in that same order, even when later branches use other indexes.
  std::optional<std::string> index;
  // Belongs to the node that supplied the index name. If that node has no key pattern the result
  // is null, whatever deeper nodes hold.
  const char* key_pattern;  // nullptr: none
  // Length of rejectedPlans in the planner that was chosen, or 0 when the list is missing. It does
  // not depend on finding a winning plan.
  std::size_t rejected;
};

// The planner is the top-level queryPlanner if that is a document, otherwise the one under $cursor
// in the first stage. From its winning plan the reader steps into the first shard, if the list has
// one, and then into queryPlan, if present. Wrappers passed this way add no stage: the
// SINGLE_SHARD case yields FETCH and IXSCAN only, while its rejected count of 1 still comes from
// the outer planner.
TEST(PlanOf, ReadsTheShapesServersReply) {
  // In the two-branch case the walk records SUBPLAN, FETCH, OR and then IXSCAN on a_1, which fixes
  // the index and key pattern. The 'junk' element is skipped because it is not a document, and the
  // IXSCAN on b_1 adds its stage name but leaves the index alone.
  const PlanCase cases[] = {
      {"fetch over ixscan",
       "{queryPlanner: {winningPlan: {stage: 'FETCH', inputStage: {stage: 'IXSCAN', keyPattern: {a: 1}, indexName: "
       "'a_1', direction: 'forward'}}, rejectedPlans: []}, ok: 1}",
       {"FETCH", "IXSCAN"}, "a_1", "{a: 1}", 0},
      {"sort over collscan with rejected plans",
       "{queryPlanner: {winningPlan: {stage: 'SORT', sortPattern: {b: 1}, inputStage: {stage: 'COLLSCAN'}}, "
       "rejectedPlans: [{stage: 'IXSCAN'}, {stage: 'IXSCAN'}]}}",
       {"SORT", "COLLSCAN"}, std::nullopt, nullptr, 2},
      {"or with two branches: the first branch's index",
       "{queryPlanner: {winningPlan: {stage: 'SUBPLAN', inputStage: {stage: 'FETCH', inputStage: {stage: 'OR', "
       "inputStages: [{stage: 'IXSCAN', indexName: 'a_1', keyPattern: {a: 1}}, 'junk', {stage: 'IXSCAN', indexName: "
       "'b_1', keyPattern: {b: 1}}]}}}}}",
       {"SUBPLAN", "FETCH", "OR", "IXSCAN", "IXSCAN"}, "a_1", "{a: 1}", 0},
      {"pre-order: all of the first subtree before the second",
       "{queryPlanner: {winningPlan: {stage: 'A', inputStages: [{stage: 'B', inputStage: {stage: 'C'}}, {stage: "
       "'D'}]}}}",
       {"A", "B", "C", "D"}, std::nullopt, nullptr, 0},
      {"aggregation: the planner under the first stage's $cursor",
       "{stages: [{$cursor: {queryPlanner: {winningPlan: {stage: 'PROJECTION_SIMPLE', inputStage: {stage: "
       "'IXSCAN', indexName: 's_1', keyPattern: {s: 1}}}, rejectedPlans: [{}]}}}, {$group: {_id: '$s'}}], ok: 1}",
       {"PROJECTION_SIMPLE", "IXSCAN"}, "s_1", "{s: 1}", 1},
      {"aggregation without a $cursor", "{stages: [{$group: {_id: 1}}]}", {}, std::nullopt, nullptr, 0},
      {"aggregation whose $cursor has no planner", "{stages: [{$cursor: {x: 1}}]}", {}, std::nullopt, nullptr, 0},
      {"queryPlanner wins over stages",
       "{queryPlanner: {winningPlan: {stage: 'EOF'}}, stages: [{$cursor: {queryPlanner: {winningPlan: {stage: "
       "'X'}}}}]}",
       {"EOF"}, std::nullopt, nullptr, 0},
      {"a queryPlanner of another type falls back to stages",
       "{queryPlanner: 'x', stages: [{$cursor: {queryPlanner: {winningPlan: {stage: 'COLLSCAN'}}}}]}",
       {"COLLSCAN"}, std::nullopt, nullptr, 0},
      {"sharded: the first shard's winning plan",
       "{queryPlanner: {winningPlan: {stage: 'SINGLE_SHARD', shards: [{shardName: 's0', winningPlan: {stage: "
       "'FETCH', inputStage: {stage: 'IXSCAN', indexName: 'x_1', keyPattern: {x: 1}}}}, {shardName: 's1', "
       "winningPlan: {stage: 'COLLSCAN'}}]}, rejectedPlans: [{}]}}",
       {"FETCH", "IXSCAN"}, "x_1", "{x: 1}", 1},
      {"sharded, first shard without a winning plan",
       "{queryPlanner: {winningPlan: {stage: 'SHARD_MERGE', shards: [{shardName: 's0'}]}, rejectedPlans: [{}, {}]}}",
       {}, std::nullopt, nullptr, 2},
      {"sharded with an empty shard list reads the plan itself",
       "{queryPlanner: {winningPlan: {stage: 'SHARD_MERGE', shards: []}}}", {"SHARD_MERGE"}, std::nullopt, nullptr,
       0},
      {"sharded, the shard nests its tree under queryPlan",
       "{queryPlanner: {winningPlan: {stage: 'SINGLE_SHARD', shards: [{winningPlan: {queryPlan: {stage: "
       "'EXPRESS_IXSCAN', indexName: '_id_', keyPattern: {_id: 1}}, slotBasedPlan: {stages: 'x'}}}]}}}",
       {"EXPRESS_IXSCAN"}, "_id_", "{_id: 1}", 0},
      {"queryPlan: its siblings are not read",
       "{queryPlanner: {winningPlan: {queryPlan: {stage: 'GROUP', inputStage: {stage: 'COLLSCAN'}}, stage: "
       "'IGNORED', indexName: 'no'}}}",
       {"GROUP", "COLLSCAN"}, std::nullopt, nullptr, 0},
      {"rejected plans are counted without a winning plan", "{queryPlanner: {rejectedPlans: [{}, {}]}}", {},
       std::nullopt, nullptr, 2},
      {"index name without key pattern: a deeper key pattern does not fill it",
       "{queryPlanner: {winningPlan: {stage: 'A', indexName: 'n', inputStage: {stage: 'IXSCAN', indexName: 'm', "
       "keyPattern: {m: 1}}}}}",
       {"A", "IXSCAN"}, "n", nullptr, 0},
      {"a missing stage name adds nothing but the walk goes on",
       "{queryPlanner: {winningPlan: {stage: 5, inputStage: {stage: 'IXSCAN'}}}}", {"IXSCAN"}, std::nullopt,
       nullptr, 0},
      {"a top-level shards member alone is no plan", "{shards: {s0: {queryPlanner: {}}}}", {}, std::nullopt,
       nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The result is a plain Plan, not an optional one. A reply with no readable planner gives
    // empty stages, no index and a count of 0, so there is nothing to assert before reading the
    // fields.
    Plan p = plan_of(*doc(c.reply));
    EXPECT_EQ(p.stages, c.stages);
    EXPECT_EQ(p.index_used, c.index);
    EXPECT_EQ(opt_doc(p.key_pattern), c.key_pattern ? canon(c.key_pattern) : "<none>");
    EXPECT_EQ(p.rejected_plans, c.rejected);
  }
}

}  // namespace
