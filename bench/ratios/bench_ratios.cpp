// The program's side of the side-by-side rows of `make bench` (scripts/bench-ratios runs the
// references beside it):
//   bench_ratios corpus DIR   writes DIR/docs.bson (documents, back to back) and DIR/queries.txt
//                             (one query a line), the same bytes on every run;
//   bench_ratios ejson DIR    documents -> canonical Extended JSON text, documents per second,
//                             ours (all into one text, as an answer) and libbson's own writer;
//   bench_ratios aggregate DIR  the same documents written as run_aggregation answers them
//                             (one answer text, the writing timed apart), documents per second;
//   bench_ratios schema DIR   the schema fold of 10,000 documents (the corpus five times over),
//                             documents per second;
//   bench_ratios parse DIR    query lines -> BSON, lines per second.
// Each figure is the best of a few passes of at least 0.3 s; one line "name value" each.
#include "commands/documents_text.h"
#include "commands/schema/analyze.h"
#include "ejson.h"
#include "shell_parser.h"

#include <bson/bson.h>

#include <chrono>
#include <deque>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDocuments = 2000;
constexpr int kQueries = 2000;

const char* const kFirst[] = {"Ada", "Grace", "Alan", "Edsger", "Barbara", "Donald", "Frances", "Ken", "Radia", "Łukasz",
                              "Zoë", "José"};
const char* const kLast[] = {"Lovelace", "Hopper", "Turing", "Dijkstra", "Liskov", "Knuth", "Allen", "Thompson",
                             "Perlman", "Müller"};
const char* const kCities[] = {"London", "Paris", "Berlin", "São Paulo", "Tokyo", "Nairobi", "Oslo", "Toronto"};
const char* const kStatus[] = {"pending", "paid", "shipped", "delivered", "returned"};
const char* const kTags[] = {"new", "vip", "wholesale", "gift", "express", "fragile", "eco"};

// An order as a shop keeps it: ids, text, money as Decimal128 and doubles, dates, counters,
// an address, a few line items, tags, a UUID and the odd null.
void order(bson_t* d, int i, std::mt19937& rng) {
  auto pick = [&](auto& list) { return list[rng() % std::size(list)]; };
  bson_oid_t oid;
  char hex[25];
  std::snprintf(hex, sizeof hex, "65f1c0ff%016x", unsigned(i) * 2654435761u);
  bson_oid_init_from_string(&oid, hex);
  BSON_APPEND_OID(d, "_id", &oid);
  BSON_APPEND_INT32(d, "orderNo", 100000 + i);
  const std::string name = std::string(pick(kFirst)) + " " + pick(kLast);
  BSON_APPEND_UTF8(d, "customer", name.c_str());
  const std::string email = "user" + std::to_string(rng() % 100000) + "@example.org";
  BSON_APPEND_UTF8(d, "email", email.c_str());
  BSON_APPEND_UTF8(d, "status", pick(kStatus));
  BSON_APPEND_DATE_TIME(d, "createdAt", 1704067200000 + std::int64_t(rng() % 31536000) * 1000);
  bson_decimal128_t total;
  const std::string money = std::to_string(rng() % 100000) + "." + std::to_string(10 + rng() % 90);
  bson_decimal128_from_string(money.c_str(), &total);
  BSON_APPEND_DECIMAL128(d, "total", &total);
  BSON_APPEND_DOUBLE(d, "discount", double(rng() % 1000) / 100.0);
  BSON_APPEND_INT64(d, "views", std::int64_t(rng()) * 1000);
  BSON_APPEND_BOOL(d, "gift", rng() % 4 == 0);
  if (rng() % 3 == 0) BSON_APPEND_NULL(d, "coupon");
  bson_t address, items, item, tags;
  BSON_APPEND_DOCUMENT_BEGIN(d, "shipTo", &address);
  const std::string street = std::to_string(1 + rng() % 200) + " \"High\" Street";
  BSON_APPEND_UTF8(&address, "street", street.c_str());
  BSON_APPEND_UTF8(&address, "city", pick(kCities));
  BSON_APPEND_UTF8(&address, "zip", std::to_string(10000 + rng() % 89999).c_str());
  BSON_APPEND_DOUBLE(&address, "lat", double(int(rng() % 180000) - 90000) / 1000.0);
  BSON_APPEND_DOUBLE(&address, "lng", double(int(rng() % 360000) - 180000) / 1000.0);
  bson_append_document_end(d, &address);
  BSON_APPEND_ARRAY_BEGIN(d, "items", &items);
  const int n = 1 + int(rng() % 5);
  for (int k = 0; k < n; ++k) {
    const std::string key = std::to_string(k);
    BSON_APPEND_DOCUMENT_BEGIN(&items, key.c_str(), &item);
    BSON_APPEND_UTF8(&item, "sku", ("SKU-" + std::to_string(rng() % 100000)).c_str());
    BSON_APPEND_UTF8(&item, "title", "Widget, blue\tsize M");
    BSON_APPEND_INT32(&item, "qty", int(1 + rng() % 9));
    BSON_APPEND_DOUBLE(&item, "price", double(rng() % 100000) / 100.0);
    bson_append_document_end(&items, &item);
  }
  bson_append_array_end(d, &items);
  BSON_APPEND_ARRAY_BEGIN(d, "tags", &tags);
  const int t = int(rng() % 4);
  for (int k = 0; k < t; ++k) BSON_APPEND_UTF8(&tags, std::to_string(k).c_str(), pick(kTags));
  bson_append_array_end(d, &tags);
  uint8_t uuid[16];
  for (auto& b : uuid) b = uint8_t(rng());
  BSON_APPEND_BINARY(d, "trackingId", BSON_SUBTYPE_UUID, uuid, sizeof uuid);
  BSON_APPEND_UTF8(d, "note", "Leave at the door — ring twice ✓");
}

// Filters as users type them, in a form a relaxed-JSON reader takes too: unquoted keys, single
// quotes, operators, Extended JSON wrappers for typed values, trailing commas.
std::string query(int i, std::mt19937& rng) {
  auto pick = [&](auto& list) { return std::string(list[rng() % std::size(list)]); };
  switch (i % 5) {
    case 0:
      return "{status: '" + pick(kStatus) + "', total: {$gte: {$numberDecimal: '" + std::to_string(rng() % 1000) +
             ".50'}}, 'shipTo.city': {$in: ['" + pick(kCities) + "', '" + pick(kCities) + "']}}";
    case 1:
      return "{_id: {$oid: '65f1c0ff" + std::string(8, char('0' + rng() % 10)) + "00000000'}}";
    case 2:
      return "{createdAt: {$gte: {$date: '2024-0" + std::to_string(1 + rng() % 9) +
             "-01T00:00:00Z'}, $lt: {$date: '2024-12-31T23:59:59Z'}}, gift: true, coupon: null,}";
    case 3:
      return "{$or: [{customer: {$regex: '^" + pick(kFirst) + "', $options: 'i'}}, {email: 'user" +
             std::to_string(rng() % 100000) + "@example.org'}], views: {$gt: {$numberLong: '" +
             std::to_string(rng()) + "'}}, items: {$elemMatch: {qty: {$gte: 2}, price: {$lt: 99.95}}}}";
    default:
      return "{tags: {$all: ['" + pick(kTags) + "', '" + pick(kTags) + "']}, discount: {$ne: 0.5}, \"note\": {$exists: false}, "
             "'items.sku': 'SKU-" + std::to_string(rng() % 100000) + "'}";
  }
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Documents or lines per second: the best of five passes over the whole corpus, each repeated
// for at least 0.3 s.
template <class F>
double per_second(std::size_t items, F pass) {
  double best = 0;
  for (int round = 0; round < 5; ++round) {
    std::size_t done = 0;
    const auto start = Clock::now();
    std::chrono::duration<double> spent{};
    do {
      pass();
      done += items;
      spent = Clock::now() - start;
    } while (spent.count() < 0.3);
    best = std::max(best, double(done) / spent.count());
  }
  return best;
}

int corpus(const std::string& dir) {
  std::mt19937 rng(19);
  std::ofstream docs(dir + "/docs.bson", std::ios::binary);
  for (int i = 0; i < kDocuments; ++i) {
    bson_t* d = bson_new();
    order(d, i, rng);
    docs.write(reinterpret_cast<const char*>(bson_get_data(d)), d->len);
    bson_destroy(d);
  }
  std::ofstream queries(dir + "/queries.txt", std::ios::binary);
  for (int i = 0; i < kQueries; ++i) queries << query(i, rng) << '\n';
  return docs && queries ? 0 : 1;
}

// The corpus's documents, viewing `bytes`. Each view is set up where it stays: a bson_t points
// into itself and cannot be copied.
std::deque<bson_t> documents(const std::string& bytes) {
  std::deque<bson_t> docs;
  bson_reader_t* reader = bson_reader_new_from_data(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  bool eof = false;
  while (const bson_t* d = bson_reader_read(reader, &eof)) bson_init_static(&docs.emplace_back(), bson_get_data(d), d->len);
  bson_reader_destroy(reader);
  return docs;
}

int ejson(const std::string& dir) {
  const std::string bytes = read_file(dir + "/docs.bson");
  const std::deque<bson_t> docs = documents(bytes);
  if (docs.empty()) return 1;
  // As an answer writes them: one after the other into one text.
  orvendix::ejson::CanonicalText out;
  const double ours = per_second(docs.size(), [&] {
    out.clear();
    for (const bson_t& d : docs) out.document(d);
  });
  const double libbson = per_second(docs.size(), [&] {
    for (const bson_t& d : docs) bson_free(bson_as_canonical_extended_json(&d, nullptr));
  });
  std::printf("ejson_docs_per_s %.0f\nlibbson_docs_per_s %.0f\n", ours, libbson);
  return 0;
}

int aggregate(const std::string& dir) {
  const std::string bytes = read_file(dir + "/docs.bson");
  const std::deque<bson_t> docs = documents(bytes);
  if (docs.empty()) return 1;
  std::size_t size = 0;
  const double rate = per_second(docs.size(), [&] {
    orvendix::commands::DocsArray answer("{\"docs\":");
    for (const bson_t& d : docs) answer.add(d);
    size += std::move(answer).finish(",\"elapsedMs\":1.0}").size();
  });
  std::printf("aggregate_docs_per_s %.0f\n", size ? rate : 0.0);
  return 0;
}

int schema(const std::string& dir) {
  const std::string bytes = read_file(dir + "/docs.bson");
  const std::deque<bson_t> docs = documents(bytes);
  std::vector<const bson_t*> sample;
  for (int round = 0; round < 5; ++round)
    for (const bson_t& d : docs) sample.push_back(&d);
  std::size_t fields = 0;
  const double rate = per_second(sample.size(), [&] { fields += orvendix::commands::schema::analyze(sample).size(); });
  std::printf("schema_docs_per_s %.0f\n", fields ? rate : 0.0);
  return 0;
}

int parse(const std::string& dir) {
  std::istringstream in(read_file(dir + "/queries.txt"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  for (const auto& line : lines)
    if (!orvendix::shell_parser::parse_document(line)) {
      std::fprintf(stderr, "not read: %s\n", line.c_str());
      return 1;
    }
  const double ours = per_second(lines.size(), [&] {
    for (const auto& line : lines) (void)orvendix::shell_parser::parse_document(line);
  });
  std::printf("parse_lines_per_s %.0f\n", ours);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_ratios corpus|ejson|aggregate|schema|parse DIR\n");
    return 2;
  }
  const std::string what = argv[1], dir = argv[2];
  if (what == "corpus") return corpus(dir);
  if (what == "ejson") return ejson(dir);
  if (what == "aggregate") return aggregate(dir);
  if (what == "schema") return schema(dir);
  if (what == "parse") return parse(dir);
  return 2;
}
