/*
 * Answers analyze_schema by reading documents from a collection and folding them into a tree of
 * fields. The handler resolves the collection and parses the filter first, then sample_documents
 * tries an aggregate and, only when the server refuses $sample itself, falls back to a plain find.
 * Both ways take their size from sample_count, so they ask for the same number of documents. The
 * random flag travels with the documents into the reply.
 */
#include "commands/schema/commands.h"

#include "commands/aggregation/runner.h"
#include "commands/common.h"
#include "commands/schema/analyze.h"
#include "shell_parser.h"
#include "state.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <string>

namespace orvendix::commands::schema {

namespace json = boost::json;

namespace {

// The floor of 1 matters to the fallback as well: a find takes a limit of 0 as no limit and would
// read every match, so a size of 0 or -5 becomes 1.
std::int64_t sample_count(std::optional<std::int64_t> sample_size) {
  return sample_size ? std::max<std::int64_t>(*sample_size, 1) : 1000;
}

// Whether an aggregate failed because the server does not run the $sample stage (FerretDB: 238
// NotImplemented; an unrecognized stage: 40324), not for its filter or any other reason.
bool sample_stage_refused(const AppError& error) {
  if (error.code() != "mongo.command") return false;
  const auto name = error.params().find("codeName");
  if (name == error.params().end()) return false;
  if (name->second != "NotImplemented" && name->second != "Location40324") return false;
  // The code name alone does not settle it: a filter with an unsupported operator may give
  // NotImplemented too, and that error has to reach the caller instead of starting a second read.
  const auto& detail = error.detail_text();
  return detail && detail->find("$sample") != std::string::npos;
}

// The first `size` documents the filter matches, in natural order (no sort).
Result<std::vector<mongo::Bson>> first_documents(const mongo::Collection& coll, const bson_t& filter,
                                                 std::int64_t size) {
  auto opts = mongo::make_bson();
  BSON_APPEND_INT64(opts.get(), "limit", size);
  // One reply where the server allows it (it cuts a batch at 16 MB).
  BSON_APPEND_INT64(opts.get(), "batchSize", std::min<std::int64_t>(size, INT32_MAX));
  auto cursor = coll.find(filter, opts.get());
  std::vector<mongo::Bson> docs;
  // Points into memory that the cursor may reuse at its next step, hence the copy of each
  // document.
  const bson_t* doc;
  while (cursor->next(&doc)) docs.push_back(mongo::copy_bson(*doc));
  // The loop ends the same way at the last document and on an error, so the cursor is asked
  // afterwards. On a failure the documents read so far are dropped, not passed off as the whole
  // answer.
  bson_error_t error;
  const bson_t* reply = nullptr;
  if (cursor->failed(&error, &reply)) return AppError::from(error, reply);
  return docs;
}

}  // namespace

std::vector<mongo::Bson> sample_pipeline(const bson_t& filter, std::optional<std::int64_t> sample_size) {
  std::vector<mongo::Bson> stages;
  // Without a $match the $sample stage comes first, which lets the server pick documents with a
  // random cursor where it can instead of going through the whole collection.
  if (!bson_empty(&filter)) {
    auto match = mongo::make_bson();
    BSON_APPEND_DOCUMENT(match.get(), "$match", &filter);
    stages.push_back(std::move(match));
  }
  const std::int64_t size = sample_count(sample_size);
  auto sample = mongo::make_bson();
  // Written in place inside the buffer of `sample`, so it must be ended before `sample` is used or
  // moved.
  bson_t inner;
  BSON_APPEND_DOCUMENT_BEGIN(sample.get(), "$sample", &inner);
  BSON_APPEND_INT64(&inner, "size", size);
  bson_append_document_end(sample.get(), &inner);
  stages.push_back(std::move(sample));
  return stages;
}

Result<Sample> sample_documents(const mongo::Collection& coll, const bson_t& filter,
                                std::optional<std::int64_t> sample_size, const bson_t* aggregate_opts) {
  auto docs = aggregation::aggregate(coll, sample_pipeline(filter, sample_size), aggregate_opts);
  if (docs) return Sample{std::move(*docs), true};
  // A server without $sample (FerretDB) still gets a schema: from the first documents, which the
  // caller names as such since they are no random sample.
  if (!sample_stage_refused(docs.error())) return std::move(docs).error();
  auto first = first_documents(coll, filter, sample_count(sample_size));
  if (!first) return std::move(first).error();
  return Sample{std::move(*first), false};
}

namespace {

Reply analyze_schema(Invocation& in) {
  auto& state = in.state<AppState>("state");
  const auto t = collection_target(in);
  const auto filter_text = in.opt<std::string>("filter").value_or("");
  const auto sample_size = in.opt<std::int64_t>("sampleSize");

  auto coll = collection(state, t.conn_id, t.db, t.coll);
  if (!coll) return std::move(coll).error();
  auto filter = shell_parser::parse_document(filter_text);
  if (!filter) return std::move(filter).error();

  // The time covers the sampling and the fold, not the parsing before or the JSON built after.
  const auto start = std::chrono::steady_clock::now();
  auto opts = mongo::make_bson();
  // A large sample can make the server sort more than its memory limit for a stage allows; this
  // lets it spill to disk instead of failing.
  BSON_APPEND_BOOL(opts.get(), "allowDiskUse", true);
  auto sample = sample_documents(*coll, **filter, sample_size, opts.get());
  if (!sample) return std::move(sample).error();
  auto fields = analyze(sample->docs);
  const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

  json::array out_fields;
  out_fields.reserve(fields.size());
  for (const auto& f : fields) out_fields.push_back(to_json(f));
  json::object out;
  // The number received, which is below the size asked for when fewer documents match. It is also
  // the denominator of the top-level probabilities.
  out.emplace("sampleCount", static_cast<std::uint64_t>(sample->docs.size()));
  out.emplace("sampleMethod", sample->random ? "random" : "first");
  out.emplace("fields", std::move(out_fields));
  out.emplace("elapsedMs", elapsed);
  return json::value(std::move(out));
}

}  // namespace

void register_schema_commands(CommandTable& table) { table.add("analyze_schema", Runs::server, analyze_schema); }

}  // namespace orvendix::commands::schema
