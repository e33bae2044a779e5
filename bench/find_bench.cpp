// find_documents from the local test server to the JSON text of the answer, for 1,000 and 10,000
// documents of about 1 KB. Besides the time per answer and documents per second it reports where
// the time goes: "server_ms" is the find with its batches as the command measures it (server,
// network and driver), "program_ms" the rest (conversion to Extended JSON and serialisation).
// Needs ORVENDIX_TEST_MONGO_URI (scripts/bench runs under scripts/test-env).
#include "commands/documents/queries.h"
#include "state.h"

#include <benchmark/benchmark.h>
#include <boost/json/parse.hpp>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace orvendix;
// Fills a test database once and then measures whole find_documents calls against it. The first
// call of setup() opens a pool, registers it in an AppState under kConn and writes the collections
// docs1000 and docs10000 into kDb. The benchmark reaches them through the same state and names, so
// the two constants and the "docs" + count naming must agree on both sides. After each call it
// parses the answer to get the command's own elapsedMs, and the gap between that and the total is
// the program's share. A setup failure is kept as text and reported as a skipped benchmark.
constexpr const char* kConn = "bench";
constexpr const char* kDb = "orvendix_bench";

// A customer-like document of about 1 KB with most common types.
mongo::Bson sample(int i) {
  mongo::Bson d = mongo::make_bson();
  bson_oid_t oid;
  bson_oid_init(&oid, nullptr);
  BSON_APPEND_OID(d.get(), "_id", &oid);
  BSON_APPEND_INT32(d.get(), "n", i);
  BSON_APPEND_UTF8(d.get(), "name", ("Customer number " + std::to_string(i) + " of the benchmark set").c_str());
  BSON_APPEND_UTF8(d.get(), "email", ("customer" + std::to_string(i) + "@example.org").c_str());
  // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold, so these values
  // stay exact only as 64-bit integers.
  BSON_APPEND_INT64(d.get(), "visits", 9007199254740993LL + i);
  BSON_APPEND_DOUBLE(d.get(), "balance", i * 3.14159);
  BSON_APPEND_BOOL(d.get(), "active", i % 2 == 0);
  BSON_APPEND_DATE_TIME(d.get(), "created", 1700000000000LL + i * 1000LL);
  bson_t addr;
  BSON_APPEND_DOCUMENT_BEGIN(d.get(), "address", &addr);
  BSON_APPEND_UTF8(&addr, "street", "1234 Long Benchmark Avenue, Building 7");
  BSON_APPEND_UTF8(&addr, "city", "São Paulo");
  BSON_APPEND_UTF8(&addr, "zip", "01310-100");
  BSON_APPEND_UTF8(&addr, "country", "BR");
  bson_append_document_end(d.get(), &addr);
  bson_t tags;
  BSON_APPEND_ARRAY_BEGIN(d.get(), "tags", &tags);
  // A BSON array is stored as a document whose keys are the indexes as text, so the keys have to
  // run "0", "1", "2" in order.
  for (const char* t : {"0", "1", "2", "3", "4"}) BSON_APPEND_UTF8(&tags, t, "tag-value");
  bson_append_array_end(d.get(), &tags);
  bson_t history;
  BSON_APPEND_ARRAY_BEGIN(d.get(), "history", &history);
  for (int k = 0; k < 5; ++k) {
    const std::string key = std::to_string(k);
    bson_t h;
    BSON_APPEND_DOCUMENT_BEGIN(&history, key.c_str(), &h);
    BSON_APPEND_DATE_TIME(&h, "at", 1700000000000LL + k * 86400000LL);
    BSON_APPEND_DOUBLE(&h, "amount", k * 19.99);
    BSON_APPEND_UTF8(&h, "note", "a purchase note of moderate length, for realism");
    bson_append_document_end(&history, &h);
  }
  bson_append_array_end(d.get(), &history);
  uint8_t blob[100];
  // The cast keeps the low eight bits: for k = 99 and i = 999 the sum 1692 becomes 156. Adding i
  // makes neighbouring documents' blobs differ.
  for (int k = 0; k < 100; ++k) blob[k] = uint8_t(k * 7 + i);
  BSON_APPEND_BINARY(d.get(), "blob", BSON_SUBTYPE_BINARY, blob, sizeof blob);
  return d;
}

// ok turns true only at the end of the constructor; every early return leaves it false with the
// reason in why.
struct Setup {
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  bool ok = false;
  std::string why;

  Setup() {
    const char* uri = std::getenv("ORVENDIX_TEST_MONGO_URI");
    if (!uri) {
      why = "ORVENDIX_TEST_MONGO_URI is not set (run under scripts/test-env)";
      return;
    }
    bson_error_t error;
    auto pool = mongo::ClientPool::open(uri, &error);
    if (!pool) {
      why = error.message;
      return;
    }
    state->add_connection(kConn, ActiveConnection{"bench", uri, pool});
    for (int count : {1000, 10000}) {
      mongo::Collection coll = pool->collection(kDb, "docs" + std::to_string(count), nullptr).value();
      // Clears what an earlier run left. The result is ignored, so a collection that doesn't exist
      // yet doesn't stop the setup.
      mongoc_collection_drop(coll.get(), nullptr);
      // Inserts in batches of 1000, so each count must be a multiple of 1000; 10000 takes ten
      // batches.
      for (int start = 0; start < count; start += 1000) {
        std::vector<mongo::Bson> docs;
        // Borrowed pointers into docs, which must stay alive until insert_many returns.
        std::vector<const bson_t*> ptrs;
        for (int i = start; i < start + 1000; ++i) {
          docs.push_back(sample(i));
          ptrs.push_back(docs.back().get());
        }
        mongo::Failure f;
        if (!coll.insert_many(ptrs.data(), ptrs.size(), nullptr, f)) {
          why = f.error.message;
          return;
        }
      }
    }
    ok = true;
  }
};

// The static makes both sizes and all repetitions share one filled database; a failed setup isn't
// tried again either.
Setup& setup() {
  static Setup s;
  return s;
}

void BM_FindDocuments(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError(s.why.c_str());
    return;
  }
  const int count = int(state.range(0));
  const std::string coll = "docs" + std::to_string(count);
  double server_ms = 0, total_ms = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    commands::documents::FindQuery q;
    // The limit equals the number of documents Setup inserted, so one answer carries the whole
    // collection.
    q.limit = count;
    auto r = commands::documents::find_documents(*s.state, kConn, kDb, coll, q);
    if (!r) {
      state.SkipWithError(r.error().to_string().c_str());
      return;
    }
    const std::string& text = *r;
    total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Read back outside the timing, only for the figures.
    const boost::json::value answer = boost::json::parse(text);
    // to_number accepts an integer as well as a fraction, so a whole number of milliseconds reads
    // correctly too.
    server_ms += answer.at("elapsedMs").to_number<double>();
    bytes = text.size();
    if (answer.at("docs").as_array().size() != std::size_t(count)) state.SkipWithError("short answer");
    benchmark::DoNotOptimize(text);
  }
  const double n = double(state.iterations());
  state.counters["docs_per_s"] = benchmark::Counter(double(count) * n, benchmark::Counter::kIsRate);
  state.counters["server_ms"] = server_ms / n;
  // Both sums cover all iterations. With total_ms 600 and server_ms 450 after 10 iterations this
  // gives 45 ms for the server, 15 ms for the program and a share of 25 percent.
  state.counters["program_ms"] = (total_ms - server_ms) / n;
  state.counters["program_share_pct"] = total_ms > 0 ? 100.0 * (total_ms - server_ms) / total_ms : 0;
  state.counters["answer_MB"] = double(bytes) / 1e6;
}

// Real time is used because the calling thread spends part of each call waiting for the server,
// which CPU time would not show.
BENCHMARK(BM_FindDocuments)->ArgName("docs")->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)
    ->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
