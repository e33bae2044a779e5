// Import: the records of a file inserted into a collection in batches of 1000, read by a worker
// of the blocking pool and handed over through a bounded channel; and the preview of a file's
// first records. Blocking: run them on the blocking pool.
#pragma once

#include "commands/import_export/readers.h"
#include "error.h"
#include "state.h"

#include <boost/json/value.hpp>
#include <boost/json/value_to.hpp>

#include <cstdint>
#include <functional>
#include <string>

namespace orvendix::commands::import_export {

struct ImportRequest {
  std::string conn_id, db, coll, path, job_id;
  bool drop_first = false, stop_on_error = false;
  ReadOptions options;
};
boost::json::result<ImportRequest> tag_invoke(boost::json::try_value_to_tag<ImportRequest>, const boost::json::value& v);

// (inserted, total when known, failed)
using ImportProgress = std::function<void(std::uint64_t, std::optional<std::uint64_t>, std::uint64_t)>;

// {inserted, failed, errors (the first 50), cancelled}. With dropFirst the collection is dropped
// only once the file has been opened and its first record read: a file that cannot be read
// leaves the collection as it was.
Result<boost::json::value> import_file(const AppState& state, const ImportRequest& request,
                                       const runtime::CancellationToken& token, const ImportProgress& progress);

// {headers, docs (relaxed Extended JSON), errors}: the first `limit` records (at least one).
Result<boost::json::value> preview_import(const std::string& path, const ReadOptions& options, std::uint64_t limit);

}  // namespace orvendix::commands::import_export
