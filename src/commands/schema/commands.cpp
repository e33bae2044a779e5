#include "commands/schema/commands.h"

#include "commands/aggregation/runner.h"
#include "commands/common.h"
#include "commands/schema/analyze.h"
#include "shell_parser.h"
#include "state.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <chrono>
#include <string>

namespace orvendix::commands::schema {

namespace json = boost::json;

std::vector<mongo::Bson> sample_pipeline(const bson_t& filter, std::optional<std::int64_t> sample_size) {
  std::vector<mongo::Bson> stages;
  if (!bson_empty(&filter)) {
    auto match = mongo::make_bson();
    BSON_APPEND_DOCUMENT(match.get(), "$match", &filter);
    stages.push_back(std::move(match));
  }
  const std::int64_t size = sample_size ? std::max<std::int64_t>(*sample_size, 1) : 1000;
  auto sample = mongo::make_bson();
  bson_t inner;
  BSON_APPEND_DOCUMENT_BEGIN(sample.get(), "$sample", &inner);
  BSON_APPEND_INT64(&inner, "size", size);
  bson_append_document_end(sample.get(), &inner);
  stages.push_back(std::move(sample));
  return stages;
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

  const auto start = std::chrono::steady_clock::now();
  auto opts = mongo::make_bson();
  BSON_APPEND_BOOL(opts.get(), "allowDiskUse", true);
  auto docs = aggregation::aggregate(*coll, sample_pipeline(**filter, sample_size), opts.get());
  if (!docs) return std::move(docs).error();
  auto fields = analyze(*docs);
  const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

  json::array out_fields;
  out_fields.reserve(fields.size());
  for (const auto& f : fields) out_fields.push_back(to_json(f));
  json::object out;
  out.emplace("sampleCount", static_cast<std::uint64_t>(docs->size()));
  out.emplace("fields", std::move(out_fields));
  out.emplace("elapsedMs", elapsed);
  return json::value(std::move(out));
}

}  // namespace

void register_schema_commands(CommandTable& table) { table.add("analyze_schema", Runs::server, analyze_schema); }

}  // namespace orvendix::commands::schema
