/*
 * Runs a pipeline on one collection and hands the results to a sink, document by document.
 * run_pipeline settles the stages and options and passes them to the streaming aggregate; the
 * overload that keeps the documents wraps the same function with a copying sink. The preview limit
 * has to be applied before the read-only check, since it may remove a trailing write stage.
 */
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

Status aggregate(const mongo::Collection& coll, const std::vector<mongo::Bson>& stages, const bson_t* opts,
                 const runtime::CancellationToken* cancel, const DocSink& sink) {
  auto pipeline = mongo::make_bson();
  auto array = to_array(stages);
  BSON_APPEND_ARRAY(pipeline.get(), "pipeline", array.get());
  mongo::Cursor cursor(coll.lease(), mongoc_collection_aggregate(coll.get(), MONGOC_QUERY_NONE, pipeline.get(), opts, nullptr));
  const bson_t* doc;
  for (std::size_t n = 0; cursor.next(&doc); ++n) {
    // Looks at the token at documents 0, 64, 128 and so on, so up to 63 more documents may reach
    // the sink after a cancel. A wait inside next() is not cut short by this test.
    if (cancel && (n & 63) == 0 && cancel->is_cancelled()) return AppError("job.cancelled");
    sink(*doc);
  }
  bson_error_t error;
  const bson_t* reply = nullptr;
  // next() returns false at the end and on failure alike; only this call tells them apart.
  if (cursor.failed(&error, &reply)) return AppError::from(error, reply);
  return Unit{};
}

Result<std::vector<mongo::Bson>> aggregate(const mongo::Collection& coll, const std::vector<mongo::Bson>& stages,
                                           const bson_t* opts, const runtime::CancellationToken* cancel) {
  std::vector<mongo::Bson> docs;
  auto done = aggregate(coll, stages, opts, cancel, [&](const bson_t& doc) { docs.push_back(mongo::copy_bson(doc)); });
  if (!done) return std::move(done).error();
  return docs;
}

Status run_pipeline(const mongo::Collection& coll, std::vector<mongo::Bson> stages, const RunOptions& options,
                    const DocSink& sink) {
  apply_preview_limit(stages, options.preview_limit);
  // Looks at each stage, not just the last, so a misplaced write stage is refused here too.
  if (options.read_only)
    for (const auto& stage : stages)
      if (is_write_stage(*stage)) return AppError("agg.writeNotAllowed");
  auto opts = mongo::make_bson();
  BSON_APPEND_INT64(opts.get(), "maxTimeMS", time_limit_ms(options));
  BSON_APPEND_BOOL(opts.get(), "allowDiskUse", options.allow_disk_use);
  return aggregate(coll, stages, opts.get(), options.cancel, sink);
}

}  // namespace orvendix::commands::aggregation
