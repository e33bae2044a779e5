// Converting documents to canonical Extended JSON: our direct BSON walk into JSON values (plus
// serialising them), our text writer, and libbson's own text writer, on the same corpus.
#include "ejson.h"
#include "platform/mongo/bson.h"

#include <benchmark/benchmark.h>
#include <boost/json/serialize.hpp>

#include <string>
#include <vector>

namespace {

using orvendix::mongo::Bson;

// Builds three fixed BSON documents and times four conversions over each of them. corpus() makes
// the documents once and hands out the one whose index is the benchmark's argument, so all four
// benchmarks read the same bytes. Each timing loop converts that one document again and again, and
// set_counters then turns the iteration count into documents and BSON bytes per second. The byte
// rate counts input, not text written, which keeps the converters comparable even where their
// output differs in length.
Bson small_flat() {
  Bson d(bson_new());
  bson_oid_t oid;
  bson_oid_init_from_string(&oid, "5f1d7c0e9b1e8a3d2c4b6a01");
  BSON_APPEND_OID(d.get(), "_id", &oid);
  BSON_APPEND_UTF8(d.get(), "name", "Ada Lovelace");
  BSON_APPEND_INT32(d.get(), "age", 36);
  BSON_APPEND_DOUBLE(d.get(), "score", 97.25);
  BSON_APPEND_BOOL(d.get(), "active", true);
  BSON_APPEND_DATE_TIME(d.get(), "joined", 1700000000123);
  BSON_APPEND_INT64(d.get(), "visits", 1234567890123);
  BSON_APPEND_NULL(d.get(), "manager");
  return d;
}

// Calls itself with depth - 1 until depth is 0, so a start at 6 gives seven levels and 7 * 8 = 56
// items.
void fill_nested(bson_t* doc, int depth) {
  BSON_APPEND_UTF8(doc, "label", "level");
  BSON_APPEND_INT32(doc, "depth", depth);
  // The BEGIN macro initialises arr, which then writes into doc's own buffer. Nothing may be
  // appended to doc until the matching end call, and the same holds for item and child.
  bson_t arr;
  BSON_APPEND_ARRAY_BEGIN(doc, "items", &arr);
  for (int i = 0; i < 8; ++i) {
    char key[16];
    const char* k;
    // For small numbers libbson points k at a constant string and leaves key unused, so the append
    // must take k, not key.
    bson_uint32_to_string(uint32_t(i), &k, key, sizeof key);
    bson_t item;
    BSON_APPEND_DOCUMENT_BEGIN(&arr, k, &item);
    BSON_APPEND_INT64(&item, "n", i * 1000);
    BSON_APPEND_DOUBLE(&item, "x", i / 3.0);
    BSON_APPEND_UTF8(&item, "tag", "sensor-reading");
    bson_append_document_end(&arr, &item);
  }
  bson_append_array_end(doc, &arr);
  if (depth > 0) {
    bson_t child;
    BSON_APPEND_DOCUMENT_BEGIN(doc, "child", &child);
    fill_nested(&child, depth - 1);
    bson_append_document_end(doc, &child);
  }
}

Bson nested() {
  Bson d(bson_new());
  fill_nested(d.get(), 6);
  return d;
}

Bson one_megabyte() {
  Bson d(bson_new());
  std::string text(200, 'x');
  std::vector<uint8_t> bin(512, 0xAB);
  // The length is tested before each append, so the document ends at most one field past 1,048,576
  // bytes. With four-digit numbers a round of four fields takes 212 + 15 + 524 + 15 = 766 bytes,
  // which makes about 5,500 fields in all.
  for (int i = 0; bson_get_data(d.get()) && d->len < 1024 * 1024; ++i) {
    const std::string key = "f" + std::to_string(i);
    switch (i % 4) {
      case 0: BSON_APPEND_UTF8(d.get(), key.c_str(), text.c_str()); break;
      case 1: BSON_APPEND_DOUBLE(d.get(), key.c_str(), i * 0.1); break;
      case 2: BSON_APPEND_BINARY(d.get(), key.c_str(), BSON_SUBTYPE_BINARY, bin.data(), uint32_t(bin.size())); break;
      default: BSON_APPEND_INT64(d.get(), key.c_str(), i); break;
    }
  }
  return d;
}

const bson_t& corpus(int which) {
  // Built on the first call, which the benchmarks make before their loops, so construction isn't
  // timed. The index isn't checked: the DenseRange bounds below must match this array.
  static const Bson docs[] = {small_flat(), nested(), one_megabyte()};
  return *docs[which];
}

void set_counters(benchmark::State& state, const bson_t& doc) {
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(int64_t(state.iterations()) * doc.len);
}

void BM_DocToJsonValue(benchmark::State& state) {
  const bson_t& doc = corpus(int(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(orvendix::ejson::doc_to_json(doc));
  set_counters(state, doc);
}

void BM_DocToJsonText(benchmark::State& state) {
  const bson_t& doc = corpus(int(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(boost::json::serialize(orvendix::ejson::doc_to_json(doc)));
  set_counters(state, doc);
}

void BM_AppendCanonicalText(benchmark::State& state) {
  const bson_t& doc = corpus(int(state.range(0)));
  orvendix::ejson::CanonicalText out;  // as an answer writes its documents: one buffer, kept
  for (auto _ : state) {
    // Without this each document would be added after the previous one and the text would grow
    // with every iteration.
    out.clear();
    out.document(doc);
    benchmark::DoNotOptimize(out.view().data());
  }
  set_counters(state, doc);
}

void BM_LibbsonCanonicalText(benchmark::State& state) {
  const bson_t& doc = corpus(int(state.range(0)));
  for (auto _ : state) {
    // The caller owns the returned string, so its allocation and bson_free are part of the
    // measured time.
    char* s = bson_as_canonical_extended_json(&doc, nullptr);
    benchmark::DoNotOptimize(s);
    bson_free(s);
  }
  set_counters(state, doc);
}

// 0: small flat document, 1: nested document, 2: 1 MB document.
BENCHMARK(BM_DocToJsonValue)->ArgName("corpus")->DenseRange(0, 2);
BENCHMARK(BM_DocToJsonText)->ArgName("corpus")->DenseRange(0, 2);
BENCHMARK(BM_AppendCanonicalText)->ArgName("corpus")->DenseRange(0, 2);
BENCHMARK(BM_LibbsonCanonicalText)->ArgName("corpus")->DenseRange(0, 2);

}  // namespace
