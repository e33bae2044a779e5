// Query patterns: normalising and grouping 5,000 logged slow operations (the size of one
// monitor's ring), reported as operations per second.
#include "commands/patterns/group.h"
#include "commands/patterns/normalize.h"
#include "platform/mongo/bson.h"

#include <benchmark/benchmark.h>
#include <boost/json/parse.hpp>

#include <string>
#include <vector>

namespace {

using namespace orvendix::commands::patterns;
namespace json = boost::json;

// A recorded mix: finds with sorts and ranges, $in lists, aggregations, updates and getMores,
// over 40 collections and 8 databases, with values that differ on every line.
std::vector<Observed> recorded_ops(int n) {
  std::vector<Observed> out;
  out.reserve(n);
  for (int i = 0; i < n; ++i) {
    // 40 is a multiple of both 5 and 8, so a collection number fixes the command shape and the
    // database too. 5,000 operations thus give 40 namespaces with 125 operations each, all of one
    // shape.
    const std::string coll = "orders" + std::to_string(i % 40);
    const std::string v = std::to_string(i);
    std::string command;
    std::string op = "find";
    switch (i % 5) {
      case 0:
        // For i = 5 this is a find on orders5 with status "S5" and qty between 5 and 1000: the
        // values change from line to line, the structure doesn't.
        command = R"({"find":")" + coll + R"(","filter":{"status":"S)" + v + R"(","qty":{"$gt":)" + v +
                  R"(,"$lt":1000}},"sort":{"createdAt":-1},"limit":20})";
        break;
      case 1:
        command = R"({"find":")" + coll + R"(","filter":{"$or":[{"a":)" + v + R"(},{"b":"x"}],"tags":{"$in":[1,2,)" +
                  v + R"(]}},"projection":{"name":1,"_id":0}})";
        break;
      case 2:
        op = "aggregate";
        command = R"({"aggregate":")" + coll + R"(","pipeline":[{"$match":{"cust":"c)" + v +
                  R"("}},{"$group":{"_id":"$sku","n":{"$sum":1}}},{"$sort":{"n":-1}},{"$limit":10}],"cursor":{}})";
        break;
      case 3:
        op = "update";
        command = R"({"update":")" + coll + R"(","updates":[{"q":{"_id":)" + v +
                  R"(},"u":{"$set":{"status":"B","note":{"x":1}},"$inc":{"n":1}},"multi":true}]})";
        break;
      default:
        // A getMore holds just a cursor number and a collection, so the find behind it is supplied
        // as originatingCommand below; other operations have null there.
        op = "getMore";
        command = R"({"getMore":)" + v + R"(,"collection":")" + coll + R"("})";
    }
    // Durations run from 20 to 319 ms. The plan follows i % 3, so operations of one namespace have
    // both plans, two thirds of them COLLSCAN.
    std::string line = R"({"t":"2024-05-02T10:15:30.123+00:00","ns":"shop)" + std::to_string(i % 8) + "." + coll +
                       R"(","op":")" + op + R"(","durationMs":)" + std::to_string(20 + i % 300) +
                       R"(,"planSummary":")" + (i % 3 ? "COLLSCAN" : "IXSCAN { status: 1 }") +
                       R"(","docsExamined":5000,"keysExamined":0,"nreturned":20,"appName":"app)" +
                       std::to_string(i % 4) + R"(","client":"10.0.0.)" + std::to_string(i % 50) +
                       R"(:51234","command":)" + command + R"(,"hasSortStage":)" + (i % 2 ? "true" : "false") +
                       R"(,"queryShapeHash":null,"originatingCommand":)" +
                       (op == "getMore" ? R"({"find":")" + coll + R"(","filter":{"status":"Z"}})" : std::string("null")) +
                       R"(,"sampled":false})";
    // parse throws on malformed text, so a mistake in the pieces above stops the run.
    out.push_back(Observed{json::parse(line).as_object(), "conn" + std::to_string(i % 3), "server", 100});
  }
  return out;
}

void BM_GroupRing(benchmark::State& state) {
  const auto ops = recorded_ops(5000);
  for (auto _ : state) benchmark::DoNotOptimize(group(ops));
  // Each iteration groups the whole list, so the item count is iterations times 5,000 and the rate
  // is in operations, not in calls.
  state.SetItemsProcessed(state.iterations() * std::int64_t(ops.size()));
}
BENCHMARK(BM_GroupRing)->Unit(benchmark::kMillisecond);

void BM_NormalizeCommand(benchmark::State& state) {
  bson_error_t error;
  // Parsed once, so the loop times normalising alone. The $or names b twice with a in between,
  // giving the normaliser branches that are repeated and out of order.
  auto cmd = orvendix::mongo::bson_from_json(
      R"({"find":"orders","filter":{"status":"A","qty":{"$gt":5,"$lt":50},"$or":[{"b":2},{"a":1},{"b":7}]},)"
      R"("sort":{"createdAt":-1,"qty":1},"limit":20})",
      &error);
  for (auto _ : state) benchmark::DoNotOptimize(normalize_command(*cmd));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NormalizeCommand);

}  // namespace
