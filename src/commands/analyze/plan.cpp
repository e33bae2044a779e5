/*
 * Turns an explain reply into a Plan. plan_of finds the planner document, counts the rejected
 * plans, peels the sharded and queryPlan layers off the winning plan and hands the remaining tree
 * to walk_plan, which fills the stage list and index facts recursively. Lookups report absence
 * through their return value, so a reply of another form yields a Plan left partly or wholly at
 * its defaults.
 */
#include "commands/analyze/plan.h"

#include "commands/analyze/bson_read.h"

namespace orvendix::commands::analyze {

namespace {

// `doc`'s member `key` as a document view.
bool sub(const bson_t& doc, std::string_view key, bson_t* out) {
  auto it = member(doc, key);
  return it && as_document(*it, out);
}

// The query planner document, or false.
bool query_planner(const bson_t& reply, bson_t* out) {
  // A find-style reply has the planner document at the top; an aggregation may hold it at
  // stages[0].$cursor.queryPlanner, and only that first stage is looked at.
  if (sub(reply, "queryPlanner", out)) return true;
  auto stages = member(reply, "stages");
  bson_t arr, first, cursor;
  bson_iter_t it;
  return stages && as_array(*stages, &arr) && bson_iter_init(&it, &arr) && bson_iter_next(&it) &&
         as_document(it, &first) && sub(first, "$cursor", &cursor) && sub(cursor, "queryPlanner", out);
}

}  // namespace

void walk_plan(const bson_t& node, Plan& plan) {
  if (auto st = member(node, "stage"))
    if (auto text = as_text(*st)) plan.stages.emplace_back(*text);
  // The first node in pre-order with a text indexName wins. With two index scans under one
  // inputStages array, both appear in stages but only the first one's index is kept.
  if (!plan.index_used) {
    if (auto ix = member(node, "indexName")) {
      if (auto name = as_text(*ix)) {
        plan.index_used = std::string(*name);
        bson_t kp;
        if (sub(node, "keyPattern", &kp)) plan.key_pattern = mongo::copy_bson(kp);
      }
    }
  }
  bson_t input;
  if (sub(node, "inputStage", &input)) walk_plan(input, plan);
  if (auto many = member(node, "inputStages")) {
    bson_t arr;
    bson_iter_t it;
    if (as_array(*many, &arr) && bson_iter_init(&it, &arr)) {
      while (bson_iter_next(&it)) {
        bson_t child;
        if (as_document(it, &child)) walk_plan(child, plan);
      }
    }
  }
}

Plan plan_of(const bson_t& explain_reply) {
  Plan plan;
  bson_t qp;
  if (!query_planner(explain_reply, &qp)) return plan;
  if (auto rejected = member(qp, "rejectedPlans"); rejected && BSON_ITER_HOLDS_ARRAY(&*rejected)) {
    bson_t arr;
    as_array(*rejected, &arr);
    plan.rejected_plans = bson_count_keys(&arr);
  }
  // Copies from here on: each step may replace the plan with a document inside itself.
  mongo::Bson winning = mongo::make_bson();
  bson_t w;
  if (sub(qp, "winningPlan", &w)) winning = mongo::copy_bson(w);

  if (auto shards = member(*winning, "shards")) {
    bson_t arr, first;
    bson_iter_t it;
    if (as_array(*shards, &arr) && bson_iter_init(&it, &arr) && bson_iter_next(&it) && as_document(it, &first)) {
      bson_t shard_plan;
      // A first shard without a winningPlan gives an empty document, so walk_plan adds no stages
      // for it.
      winning = sub(first, "winningPlan", &shard_plan) ? mongo::copy_bson(shard_plan) : mongo::make_bson();
    }
  }
  bson_t nested;
  if (sub(*winning, "queryPlan", &nested)) winning = mongo::copy_bson(nested);
  walk_plan(*winning, plan);
  return plan;
}

}  // namespace orvendix::commands::analyze
