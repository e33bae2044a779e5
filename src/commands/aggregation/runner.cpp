#include "commands/aggregation/runner.h"

#include "commands/aggregation/pipeline.h"

namespace orvendix::commands::aggregation {

namespace {
constexpr std::int64_t kDefaultTimeLimitMs = 60000;
}

std::int64_t time_limit_ms(const RunOptions& options) {
  if (!options.max_time_ms || *options.max_time_ms == 0) return kDefaultTimeLimitMs;
  // The server takes a signed 64-bit limit; a larger one is as good as none.
  return *options.max_time_ms > std::uint64_t(INT64_MAX) ? INT64_MAX : std::int64_t(*options.max_time_ms);
}

Result<std::vector<mongo::Bson>> aggregate(const mongo::Collection& coll, const std::vector<mongo::Bson>& stages,
                                           const bson_t* opts, const runtime::CancellationToken* cancel) {
  auto pipeline = mongo::make_bson();
  auto array = to_array(stages);
  BSON_APPEND_ARRAY(pipeline.get(), "pipeline", array.get());
  mongo::Cursor cursor(coll.lease(), mongoc_collection_aggregate(coll.get(), MONGOC_QUERY_NONE, pipeline.get(), opts, nullptr));
  std::vector<mongo::Bson> docs;
  const bson_t* doc;
  while (cursor.next(&doc)) {
    if (cancel && (docs.size() & 63) == 0 && cancel->is_cancelled()) return AppError("job.cancelled");
    docs.push_back(mongo::copy_bson(*doc));
  }
  bson_error_t error;
  const bson_t* reply = nullptr;
  if (cursor.failed(&error, &reply)) return AppError::from(error, reply);
  return docs;
}

Result<std::vector<mongo::Bson>> run_pipeline(const mongo::Collection& coll, std::vector<mongo::Bson> stages,
                                              const RunOptions& options) {
  apply_preview_limit(stages, options.preview_limit);
  if (options.read_only)
    for (const auto& stage : stages)
      if (is_write_stage(*stage)) return AppError("agg.writeNotAllowed");
  auto opts = mongo::make_bson();
  BSON_APPEND_INT64(opts.get(), "maxTimeMS", time_limit_ms(options));
  BSON_APPEND_BOOL(opts.get(), "allowDiskUse", options.allow_disk_use);
  return aggregate(coll, stages, opts.get(), options.cancel);
}

}  // namespace orvendix::commands::aggregation
