// The four facts the advisor reads from an explain reply: the winning plan's stage names, the
// index it reads (name and key pattern) and how many plans the planner rejected. Understands
// find-style replies, aggregations ("$cursor"), sharded replies (first shard) and stage trees
// nested under "queryPlan". Pure; never fails: anything missing leaves its fact empty.
#pragma once

#include "platform/mongo/bson.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace orvendix::commands::analyze {

struct Plan {
  std::vector<std::string> stages;     // pre-order, a node before its inputs
  std::optional<std::string> index_used;
  mongo::Bson key_pattern;             // null when none; taken from the same node as index_used
  std::size_t rejected_plans = 0;
};

Plan plan_of(const bson_t& explain_reply);

// Adds `node` and every node below it (inputStage, then inputStages in order) to `plan`.
void walk_plan(const bson_t& node, Plan& plan);

}  // namespace orvendix::commands::analyze
