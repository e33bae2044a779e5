// The aggregation builder's commands: run_aggregation and preview_stages (blocking pool, state
// "state") and parse_pipeline_stages (compute pool, no state: a 1.4 MB pipeline took the window
// a second to parse on the GTK thread).
//
// preview_stages runs at most kPreviewsInFlight stage previews at a time, each on its own pooled
// client and cursor, the calling thread taking one; a newer preview of the same collection
// target (connId, db, coll) cancels the one before it, which answers "job.cancelled" at once and
// starts no further stage. Newer is by the order the calls came in: an older call that starts
// after a newer one is the one cancelled. An optional `jobId` registers the preview for
// cancel_job as well.
#pragma once

#include "dispatch.h"

#include <cstddef>

namespace orvendix::commands::aggregation {

inline constexpr std::size_t kPreviewsInFlight = 8;

void register_aggregation_commands(CommandTable& table);

}  // namespace orvendix::commands::aggregation
