// The schema sampler's fold (the server left out): 10,000 mixed documents, as analyze_schema
// folds its sample, reported as documents per second; then the same with the page's JSON built.
#include "commands/schema/analyze.h"
#include "platform/mongo/bson.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace orvendix;

// Documents of a shop's event log: a dozen top-level fields of mixed types, some missing or
// changing type, an embedded document two levels deep and arrays of scalars and of documents.
std::vector<mongo::Bson> mixed_documents(int n) {
  std::vector<mongo::Bson> docs;
  docs.reserve(n);
  // The seed is fixed, so the drawn values repeat on each run. Every call of `next` advances this
  // one state, so adding, removing or moving a draw changes the values after it.
  std::uint64_t seed = 42;
  // A linear congruential step, wrapping modulo 2^64 by unsigned arithmetic. The comma then yields
  // the top 31 bits of the new state: the low bits of such a generator repeat quickly, which `% 4`
  // or `% 8` would expose, and 31 bits fit an int32_t.
  auto next = [&] { return seed = seed * 6364136223846793005ULL + 1442695040888963407ULL, seed >> 33; };
  static const char* kinds[] = {"view", "cart", "order", "refund", "login"};
  static const char* cities[] = {"Lisboa", "Porto", "Madrid", "Sevilla", "Paris", "Lyon", "Berlin", "Köln"};
  for (int i = 0; i < n; ++i) {
    auto d = mongo::make_bson();
    bson_oid_t oid;
    // Made from the clock and process state, not from the seed, so the ids differ between runs.
    bson_oid_init(&oid, nullptr);
    BSON_APPEND_OID(d.get(), "_id", &oid);
    BSON_APPEND_UTF8(d.get(), "kind", kinds[next() % 5]);
    BSON_APPEND_INT32(d.get(), "user", static_cast<int32_t>(next() % 5000));
    BSON_APPEND_DATE_TIME(d.get(), "at", 1700000000000LL + static_cast<int64_t>(next() % 100000000));
    // Zero is false, so about three documents in four get this field.
    if (next() % 4) BSON_APPEND_DOUBLE(d.get(), "amount", double(next() % 100000) / 100.0);
    if (next() % 3 == 0) BSON_APPEND_INT64(d.get(), "amount_cents", static_cast<int64_t>(next() % 10000000));
    BSON_APPEND_BOOL(d.get(), "mobile", next() % 2);
    if (next() % 10 == 0) BSON_APPEND_NULL(d.get(), "coupon");
    else BSON_APPEND_UTF8(d.get(), "coupon", ("C" + std::to_string(next() % 3000)).c_str());
    // Nested documents write into their parent's buffer: `geo` must be ended before `address` is,
    // and `address` before `d` is appended to again.
    bson_t address, geo;
    BSON_APPEND_DOCUMENT_BEGIN(d.get(), "address", &address);
    BSON_APPEND_UTF8(&address, "city", cities[next() % 8]);
    BSON_APPEND_UTF8(&address, "zip", std::to_string(10000 + next() % 90000).c_str());
    BSON_APPEND_DOCUMENT_BEGIN(&address, "geo", &geo);
    // Draws 0 to 17999 map to -90.00 to 89.99 degrees.
    BSON_APPEND_DOUBLE(&geo, "lat", double(next() % 18000) / 100.0 - 90);
    BSON_APPEND_DOUBLE(&geo, "lng", double(next() % 36000) / 100.0 - 180);
    bson_append_document_end(&address, &geo);
    bson_append_document_end(d.get(), &address);
    bson_t tags, items;
    BSON_APPEND_ARRAY_BEGIN(d.get(), "tags", &tags);
    // `m` is drawn once, before the loop, giving 0 to 3 tags; with 0 the array is written empty.
    // BSON arrays are keyed by decimal index, hence "0", "1", "2".
    for (std::uint64_t t = 0, m = next() % 4; t < m; ++t) BSON_APPEND_UTF8(&tags, std::to_string(t).c_str(), kinds[next() % 5]);
    bson_append_array_end(d.get(), &tags);
    BSON_APPEND_ARRAY_BEGIN(d.get(), "items", &items);
    for (std::uint64_t t = 0, m = next() % 4; t < m; ++t) {
      bson_t item;
      BSON_APPEND_DOCUMENT_BEGIN(&items, std::to_string(t).c_str(), &item);
      BSON_APPEND_UTF8(&item, "sku", ("SKU-" + std::to_string(next() % 500)).c_str());
      BSON_APPEND_INT32(&item, "qty", static_cast<int32_t>(1 + next() % 5));
      BSON_APPEND_DOUBLE(&item, "price", double(next() % 20000) / 100.0);
      bson_append_document_end(&items, &item);
    }
    bson_append_array_end(d.get(), &items);
    if (next() % 5 == 0) BSON_APPEND_UTF8(d.get(), "user", "guest");  // a second "user", of another type
    docs.push_back(std::move(d));
  }
  return docs;
}

void BM_SchemaFold10k(benchmark::State& state) {
  // Built before the loop, so generating the documents stays out of the measured time.
  const auto docs = mixed_documents(10000);
  for (auto _ : state) {
    auto fields = commands::schema::analyze(docs);
    benchmark::DoNotOptimize(fields);
  }
  // kIsRate divides the total by the measured time: 200 iterations in 4 s give 10,000 * 200 / 4 =
  // 500,000.
  state.counters["docs_per_s"] = benchmark::Counter(double(docs.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SchemaFold10k)->Unit(benchmark::kMillisecond);

void BM_SchemaFoldAndJson10k(benchmark::State& state) {
  const auto docs = mixed_documents(10000);
  for (auto _ : state) {
    auto fields = commands::schema::analyze(docs);
    // The JSON is built and dropped inside the timed loop, so the gap to BM_SchemaFold10k is the
    // cost of to_json.
    for (const auto& f : fields) benchmark::DoNotOptimize(commands::schema::to_json(f));
  }
  state.counters["docs_per_s"] = benchmark::Counter(double(docs.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SchemaFoldAndJson10k)->Unit(benchmark::kMillisecond);

}  // namespace
