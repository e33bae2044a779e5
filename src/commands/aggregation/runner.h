// The pipeline runner shared by run_aggregation and preview_stages: one aggregate on one pooled
// client, the whole cursor drained into memory. Blocking: run it on the blocking pool.
#pragma once

#include "error.h"
#include "platform/mongo/bson.h"
#include "platform/mongo/client_pool.h"
#include "platform/runtime/cancellation.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace orvendix::commands::aggregation {

struct RunOptions {
  std::optional<std::uint64_t> max_time_ms;  // none or 0: 60000
  bool allow_disk_use = false;
  std::optional<std::int64_t> preview_limit;
  // For runs that must never write (an export): a pipeline holding $out or $merge after the
  // preview limit is applied fails with "agg.writeNotAllowed" before anything is sent.
  bool read_only = false;
  // Stops draining between documents; the run then fails with "job.cancelled".
  const runtime::CancellationToken* cancel = nullptr;
};

// The server time limit the options give.
std::int64_t time_limit_ms(const RunOptions& options);

// Takes each result document in cursor order, straight from the cursor's buffer (valid only
// during the call).
using DocSink = std::function<void(const bson_t& doc)>;

// Applies the preview limit to `stages`, then runs them, handing each document to `sink`; fails
// with the driver error of the command or of the first failing batch (the documents already
// handed over are then to be dropped).
Status run_pipeline(const mongo::Collection& coll, std::vector<mongo::Bson> stages, const RunOptions& options,
                    const DocSink& sink);

// Runs `stages` as they are with the given aggregate options (no time limit when `opts` is null).
Status aggregate(const mongo::Collection& coll, const std::vector<mongo::Bson>& stages, const bson_t* opts,
                 const runtime::CancellationToken* cancel, const DocSink& sink);
// The same, the documents kept.
Result<std::vector<mongo::Bson>> aggregate(const mongo::Collection& coll, const std::vector<mongo::Bson>& stages,
                                           const bson_t* opts, const runtime::CancellationToken* cancel = nullptr);

}  // namespace orvendix::commands::aggregation
