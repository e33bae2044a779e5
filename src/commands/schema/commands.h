// analyze_schema (blocking pool, state "state"): a server-side sample of a collection folded into
// its fields (analyze.h). A server that does not run $sample gets a find of the first documents
// in natural order instead; the answer's "sampleMethod" says which ("random" or "first").
#pragma once

#include "dispatch.h"
#include "error.h"
#include "platform/mongo/bson.h"
#include "platform/mongo/client_pool.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace orvendix::commands::schema {

// [{$match: filter} when the filter has a key, {$sample: {size: Int64(size)}}]; no size gives
// 1000, a size below 1 gives 1.
std::vector<mongo::Bson> sample_pipeline(const bson_t& filter, std::optional<std::int64_t> sample_size);

// The documents a schema is read from: sample_pipeline's sample, or, when the server refuses
// $sample as unsupported, the first as many the filter matches in natural order (random false).
struct Sample {
  std::vector<mongo::Bson> docs;
  bool random = true;
};
// `aggregate_opts` go to the aggregate only (null: none).
Result<Sample> sample_documents(const mongo::Collection& coll, const bson_t& filter,
                                std::optional<std::int64_t> sample_size, const bson_t* aggregate_opts);

void register_schema_commands(CommandTable& table);

}  // namespace orvendix::commands::schema
