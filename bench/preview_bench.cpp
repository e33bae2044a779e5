// preview_stages of an 8-stage pipeline on the second test server (needs
// ORVENDIX_TEST_MONGO2_URI, as scripts/bench provides): the time until the last preview is in,
// beside the slowest single stage run alone (the longest prefix with its $limit). With the
// stages previewed together the first should stay close to the second, not their sum.
#include "commands/aggregation/commands.h"
#include "commands/aggregation/runner.h"
#include "dispatch.h"
#include "shell_parser.h"
#include "state.h"
#include "support/fake_app.h"
#include "support/mongo_mock.h"

#include <benchmark/benchmark.h>
#include <boost/json/array.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace orvendix;
namespace json = boost::json;

const char* kStages[] = {
    "{$match: {qty: {$gte: 2}}}",
    "{$addFields: {total: {$multiply: ['$qty', '$price']}}}",
    "{$match: {total: {$gt: 10}}}",
    "{$group: {_id: '$sku', n: {$sum: 1}, revenue: {$sum: '$total'}, avg: {$avg: '$price'}}}",
    "{$match: {n: {$gt: 1}}}",
    "{$sort: {revenue: -1}}",
    "{$project: {_id: 0, sku: '$_id', n: 1, revenue: 1}}",
    "{$skip: 1}",
};

struct Setup {
  std::shared_ptr<test_support::FakeApp> app;
  std::shared_ptr<AppState> state;
  std::shared_ptr<mongo::ClientPool> pool;
  bool ok = false;
};

Setup& setup() {
  static Setup s = [] {
    Setup s;
    const char* uri = std::getenv("ORVENDIX_TEST_MONGO2_URI");
    if (!uri) return s;
    bson_error_t error;
    s.pool = mongo::ClientPool::open(uri, &error);
    if (!s.pool) return s;
    s.app = std::make_shared<test_support::FakeApp>();
    s.state = std::make_shared<AppState>();
    s.app->manage(s.state);
    s.state->add_connection("b", ActiveConnection{"bench", uri, s.pool});
    auto coll = s.pool->collection("bench_preview", "sales", nullptr).value();
    mongoc_collection_drop(coll.get(), &error);
    std::vector<mongo::Bson> docs;
    for (int i = 0; i < 20000; ++i) {
      auto d = mongo::make_bson();
      BSON_APPEND_INT32(d.get(), "_id", i);
      BSON_APPEND_UTF8(d.get(), "sku", ("SKU-" + std::to_string(i * 7919 % 400)).c_str());
      BSON_APPEND_INT32(d.get(), "qty", 1 + i % 5);
      BSON_APPEND_DOUBLE(d.get(), "price", double(i * 31 % 10000) / 100.0);
      docs.push_back(std::move(d));
    }
    std::vector<const bson_t*> ptrs;
    for (auto& d : docs) ptrs.push_back(d.get());
    s.ok = mongoc_collection_insert_many(coll.get(), ptrs.data(), ptrs.size(), nullptr, nullptr, &error);
    // The server compiles its query code on first use: warm it up before anything is measured.
    for (int round = 0; round < 5 && s.ok; ++round) {
      std::vector<mongo::Bson> stages;
      for (const char* t : kStages) stages.push_back(std::move(shell_parser::parse_document(t)).value());
      s.ok = bool(commands::aggregation::run_pipeline(coll, std::move(stages), {}, [](const bson_t&) {}));
    }
    return s;
  }();
  return s;
}

void BM_PreviewStages8(benchmark::State& state) {
  auto& s = setup();
  if (!s.ok) return state.SkipWithError("needs ORVENDIX_TEST_MONGO2_URI (run inside scripts/test-env)");
  json::array stages;
  for (const char* t : kStages) stages.push_back(json::string(t));
  const json::object args{{"connId", "b"}, {"db", "bench_preview"}, {"coll", "sales"}, {"stages", stages}};
  CommandTable table;
  commands::aggregation::register_aggregation_commands(table);
  const Command* command = table.find("preview_stages");
  for (auto _ : state) {
    auto responder = std::make_shared<test_support::RecordingResponder>();
    run_command(*command, "preview_stages", args, s.app, responder);
    auto [ok, answer] = responder->get();
    if (!ok) return state.SkipWithError("preview_stages failed");
  }
}
BENCHMARK(BM_PreviewStages8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same call on a scripted server that answers every aggregate after 50 ms, each connection
// on its own: what the back end adds to the slowest stage when the server runs them in parallel
// (the second test server runs much of one aggregate at a time).
void BM_PreviewStages8Scripted50ms(benchmark::State& state) {
  test_support::MongoMock mock(R"([{"command": "aggregate", "delay": 0.05,
      "reply": {"cursor": {"id": 0, "ns": "d.c", "firstBatch": [{"_id": 1}, {"_id": 2}]}, "ok": 1}}])");
  if (!mock.started()) return state.SkipWithError("the scripted server did not start");
  auto app = std::make_shared<test_support::FakeApp>();
  auto app_state = std::make_shared<AppState>();
  app->manage(app_state);
  bson_error_t error;
  app_state->add_connection("m", ActiveConnection{"mock", mock.uri(), mongo::ClientPool::open(mock.uri(), &error)});
  json::array stages;
  for (const char* t : kStages) stages.push_back(json::string(t));
  const json::object args{{"connId", "m"}, {"db", "d"}, {"coll", "c"}, {"stages", stages}};
  CommandTable table;
  commands::aggregation::register_aggregation_commands(table);
  for (auto _ : state) {
    auto responder = std::make_shared<test_support::RecordingResponder>();
    run_command(*table.find("preview_stages"), "preview_stages", args, app, responder);
    if (!responder->get().first) return state.SkipWithError("preview_stages failed");
  }
}
BENCHMARK(BM_PreviewStages8Scripted50ms)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each prefix alone, one after another; the iteration's time is that of the slowest, and the
// counter sum_ms the time of all of them in a row (what previews one at a time would take).
void BM_SlowestSingleStage(benchmark::State& state) {
  auto& s = setup();
  if (!s.ok) return state.SkipWithError("needs ORVENDIX_TEST_MONGO2_URI (run inside scripts/test-env)");
  auto coll = s.pool->collection("bench_preview", "sales", nullptr).value();
  double sum = 0;
  for (auto _ : state) {
    double slowest = 0;
    for (std::size_t k = 1; k <= std::size(kStages); ++k) {
      std::vector<mongo::Bson> prefix;
      for (std::size_t i = 0; i < k; ++i) prefix.push_back(std::move(shell_parser::parse_document(kStages[i])).value());
      commands::aggregation::RunOptions options;
      options.allow_disk_use = true;
      options.preview_limit = 10;
      const auto start = std::chrono::steady_clock::now();
      auto docs = commands::aggregation::run_pipeline(coll, std::move(prefix), options, [](const bson_t&) {});
      const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      slowest = std::max(slowest, took);
      sum += took;
      if (!docs) return state.SkipWithError("a stage failed");
    }
    state.SetIterationTime(slowest);
  }
  state.counters["sum_ms"] = 1000 * sum / double(state.iterations());
}
BENCHMARK(BM_SlowestSingleStage)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
