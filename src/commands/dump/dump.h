// The dump job: one database, or one collection of it, from an open connection into a dump tree
// (format.h). Documents go from the cursor to the data file as raw bytes. Blocking: run it on the
// blocking pool.
#pragma once

#include "error.h"
#include "platform/mongo/client_pool.h"
#include "platform/runtime/cancellation.h"

#include <boost/json/value.hpp>
#include <boost/json/value_to.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace orvendix::commands::dump {

struct DumpRequest {
  std::string conn_id, db;
  std::optional<std::string> coll, filter;
  std::string out_dir;
  bool gzip = false;
  std::string job_id;
};
boost::json::result<DumpRequest> tag_invoke(boost::json::try_value_to_tag<DumpRequest>, const boost::json::value& v);

// (processed, total when known)
using DumpProgress = std::function<void(std::uint64_t, std::optional<std::uint64_t>)>;

// {"path", "collections": [{name, kind, count, bytes}], "totalDocs"}. On failure the data file
// of the collection in work is removed; what was written before stays.
Result<boost::json::value> dump_inner(mongo::ClientPool& pool, const DumpRequest& request,
                                      const runtime::CancellationToken& token, const DumpProgress& progress);

}  // namespace orvendix::commands::dump
