// Parse throughput of the query syntax on typical texts: filters, pipelines, single documents and
// a 1 MB insert of many documents generated from a fixed seed; and the peak memory of large parses.
#include "shell_parser.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

using namespace orvendix::shell_parser;

const char* const kFilter =
    "{status: {$in: ['A', 'D']}, qty: {$gte: 10, $lt: NumberLong(500)}, "
    "'item.name': /^abc/i, createdAt: {$gt: ISODate('2024-01-01T00:00:00Z')}, "
    "$or: [{tags: 'red'}, {price: {$lte: 9.99}}], _id: {$ne: ObjectId('507f1f77bcf86cd799439011')}}";

// The `//` line inside the raw string is part of the input, so the parser has to skip a comment
// too. Editing any of this text changes the byte count behind the reported rate.
const char* const kPipeline = R"([
  // orders per customer in the last quarter
  {$match: {orderDate: {$gte: ISODate('2024-01-01'), $lt: ISODate('2024-04-01')}, status: 'shipped'}},
  {$lookup: {from: 'customers', localField: 'customerId', foreignField: '_id', as: 'customer'}},
  {$unwind: '$customer'},
  {$group: {_id: '$customer.region', total: {$sum: '$amount'}, orders: {$sum: 1},
            avg: {$avg: '$amount'}, last: {$max: '$orderDate'}}},
  {$sort: {total: -1}},
  {$limit: NumberLong(20)},
  {$project: {_id: 0, region: '$_id', total: {$round: ['$total', 2]}, orders: 1, avg: 1, last: 1}}
])";

const char* const kDocument = R"({
  "_id": {"$oid": "65f1c0ffee0123456789abcd"},
  "name": "Ada Lovelace", "email": "ada@example.org", "age": {"$numberInt": "36"},
  "balance": {"$numberDecimal": "1024.50"}, "joined": {"$date": {"$numberLong": "1704067200000"}},
  "tags": ["admin", "math", "poet\u00e9"], "address": {"street": "12 St James's Sq", "city": "London", "zip": "SW1Y"},
  "scores": [{"$numberDouble": "9.5"}, {"$numberDouble": "8.25"}], "active": true, "manager": null
})";

// Many documents in shell syntax, about `bytes` long, always the same for the same size.
std::string insert_text(std::size_t bytes) {
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> n(0, 1000000);
  std::string out = "[\n";
  int i = 0;
  // The size is checked only between whole documents, so the text runs past `bytes` by at most one
  // document and the closing bracket.
  while (out.size() < bytes) {
    // Pads the counter to the 24 digits an ObjectId takes: i = 42 gives 22 zeros and "42", so each
    // document has its own id.
    out += "  {_id: ObjectId('" + std::string(24 - std::to_string(i).size(), '0') + std::to_string(i) + "'), ";
    out += "sku: 'SKU-" + std::to_string(n(rng)) + "', name: \"Product \\\"" + std::to_string(i) + "\\\" caf\\u00e9\", ";
    out += "price: " + std::to_string(n(rng)) + "." + std::to_string(n(rng) % 100) + ", ";
    out += "stock: NumberLong(" + std::to_string(n(rng)) + "), ";
    // The month runs from 1 to 9 and the day from 10 to 19, so the date is valid for every i: i =
    // 13 gives 2024-05-13.
    out += "added: ISODate('2024-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10) + "T10:00:00Z'), ";
    out += "dims: {w: " + std::to_string(n(rng) % 300) + ", h: " + std::to_string(n(rng) % 300) + ", unit: 'mm'}, ";
    out += "tags: ['a', 'b', 'c" + std::to_string(i % 7) + "'], ";
    // The comma also follows the last document, so the list ends in a trailing comma that the
    // parser has to accept.
    out += "price_hist: [{$numberDouble: '1.5'}, {$numberLong: '" + std::to_string(n(rng)) + "'}], active: " +
           (i % 2 ? "true" : "false") + "},\n";
    ++i;
  }
  out += "]";
  return out;
}

// `parse` must return something that tests false on failure and then offers `error()`. The result
// is destroyed within each iteration, so freeing it is part of the measured time.
template <class F>
void run(benchmark::State& state, const std::string& text, F parse) {
  for (auto _ : state) {
    auto r = parse(text);
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// The literal becomes a std::string once, for the call of `run`; the loop parses that same string
// and does not time the conversion.
void BM_ParseFilter(benchmark::State& state) { run(state, kFilter, [](const std::string& t) { return parse_document(t); }); }
void BM_ParsePipeline(benchmark::State& state) { run(state, kPipeline, [](const std::string& t) { return parse_pipeline(t); }); }
void BM_ParseExtendedJsonDocument(benchmark::State& state) {
  run(state, kDocument, [](const std::string& t) { return parse_document(t); });
}

void BM_ParseInsert1MB(benchmark::State& state) {
  // Static because the library may call this function several times while it settles on an
  // iteration count; the text is generated once.
  static const std::string text = insert_text(1 << 20);
  // Outlives the loop for the item count below, which is why this benchmark has its own loop
  // instead of using `run`. It stays 0 if the first parse fails.
  std::size_t docs = 0;
  for (auto _ : state) {
    auto r = parse_documents(text);
    if (!r) {
      state.SkipWithError(r.error().to_string().c_str());
      break;
    }
    docs = r->size();
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  // Items are documents here.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * docs));
}

BENCHMARK(BM_ParseFilter);
BENCHMARK(BM_ParsePipeline);
BENCHMARK(BM_ParseExtendedJsonDocument);
BENCHMARK(BM_ParseInsert1MB)->Unit(benchmark::kMillisecond);

// Peak resident memory of a parse, result included, per input byte: a counter to watch, not a
// limit. The kernel's high-water mark is reset before each parse (clear_refs 5) and read after.
std::size_t status_kb(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  std::size_t kb = 0;
  const std::size_t n = std::strlen(field);
  // `field` includes the colon and is matched at the line start; strtoull skips the padding and
  // stops at the unit, so "VmRSS:   2048 kB" gives 2048. A field that is not found gives 0.
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, field, n) == 0) kb = std::strtoull(line + n, nullptr, 10);
  std::fclose(f);
  return kb;
}

// Freed heap is handed back first, or memory kept from an earlier run would hide this one's peak.
bool reset_peak() {
  malloc_trim(0);
  FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (!f) return false;
  bool ok = std::fputs("5", f) >= 0;
  // The write is buffered, so a refusal by the kernel may show only when fclose flushes it. fclose
  // stands first in the condition so that the file is closed even when fputs failed.
  return std::fclose(f) == 0 && ok;
}

template <class F>
void peak_memory(benchmark::State& state, const std::string& text, F parse) {
  double worst = 0;
  for (auto _ : state) {
    if (!reset_peak()) {
      state.SkipWithError("cannot reset the peak RSS");
      break;
    }
    // Read after the reset and before the parse: the input text and everything else already
    // resident is in this baseline and is subtracted below.
    const std::size_t before = status_kb("VmRSS:");
    {
      auto r = parse(text);
      if (!r) {
        state.SkipWithError(r.error().to_string().c_str());
        break;
      }
      benchmark::DoNotOptimize(r);
    }
    // The result is already freed here, but the high-water mark keeps the peak reached while it
    // was alive.
    const std::size_t peak = status_kb("VmHWM:");
    // The comparison keeps the unsigned subtraction from wrapping when the peak is not above the
    // baseline. From 20,000 kB to 36,000 kB on a 1,048,576-byte text is 16,000 * 1024 / 1,048,576
    // = 15.6 bytes per input byte.
    worst = std::max(worst, double(peak > before ? peak - before : 0) * 1024.0 / double(text.size()));
  }
  state.counters["peak_bytes_per_input_byte"] = worst;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// A 10 MB text holding a 5-million-element array, read as one value.
void BM_PeakMemoryArray10MB(benchmark::State& state) {
  static const std::string text = [] {
    std::string out = "[";
    for (int i = 0; i < 5000000; ++i) out += i % 2 ? "1," : "2,";
    // Overwrites the last comma, so the text is "[2,1,...,2,1]": two characters per element and
    // the opening bracket, 10,000,001 bytes.
    out.back() = ']';
    return out;
  }();
  peak_memory(state, text, [](const std::string& t) { return parse_value(t); });
}

// The 1 MB insert, read as a list of documents.
void BM_PeakMemoryInsert1MB(benchmark::State& state) {
  static const std::string text = insert_text(1 << 20);
  peak_memory(state, text, [](const std::string& t) { return parse_documents(t); });
}

// The count is fixed because the result is the worst peak of the runs, not a time that needs many
// repeats to settle.
BENCHMARK(BM_PeakMemoryArray10MB)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_PeakMemoryInsert1MB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
