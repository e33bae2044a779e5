// Export: the documents of a collection, a find on it or a read-only pipeline over it, to a JSON
// array, JSON lines or CSV file. Blocking: run it on the blocking pool.
#pragma once

#include "commands/documents/find_query.h"
#include "error.h"
#include "state.h"

#include <boost/json/value.hpp>
#include <boost/json/value_to.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvendix::commands::import_export {

struct ExportRequest {
  std::string conn_id, db, coll, path, format;
  std::optional<documents::FindQuery> query;
  std::optional<std::string> pipeline;
  std::optional<std::vector<std::string>> fields;
  std::optional<std::string> ejson;
  std::string job_id;
};
boost::json::result<ExportRequest> tag_invoke(boost::json::try_value_to_tag<ExportRequest>, const boost::json::value& v);

// (processed, total when known)
using ExportProgress = std::function<void(std::uint64_t, std::optional<std::uint64_t>)>;

// {count, path}. The output file is removed when the export fails after opening it; nothing at
// the path is touched when it fails before (a bad format included).
Result<boost::json::value> export_collection(const AppState& state, const ExportRequest& request,
                                             const runtime::CancellationToken& token, const ExportProgress& progress);

// One pair (column name, cell text) per leaf of the document, in document order; embedded
// documents with keys give their leaves under dotted names.
void flatten(const std::string& prefix, const bson_t& doc, std::vector<std::pair<std::string, std::string>>& out);
// The CSV text of one value.
std::string cell_text(const bson_iter_t& it);

}  // namespace orvendix::commands::import_export
