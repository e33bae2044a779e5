// analyze_schema (blocking pool, state "state"): a server-side sample of a collection folded into
// its fields (analyze.h). A server that does not run $sample gets a find of the first documents
// in natural order instead; the answer's "sampleMethod" says which ("random" or "first").
#pragma once

#include "dispatch.h"
#include "platform/mongo/bson.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace orvendix::commands::schema {

// [{$match: filter} when the filter has a key, {$sample: {size: Int64(size)}}]; no size gives
// 1000, a size below 1 gives 1.
std::vector<mongo::Bson> sample_pipeline(const bson_t& filter, std::optional<std::int64_t> sample_size);

void register_schema_commands(CommandTable& table);

}  // namespace orvendix::commands::schema
