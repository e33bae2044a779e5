// Import files to documents: a JSON array, a stream of JSON values (JSON lines), or CSV/TSV with
// a header row whose cells are typed by the column's type. Each record reaches the caller's sink
// as a document or as the AppError of that record. Blocking file input on the calling thread.
#pragma once

#include "error.h"
#include "platform/mongo/bson.h"

#include <boost/json/value.hpp>
#include <boost/json/value_to.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvendix::commands::import_export {

struct ReadOptions {
  std::string format;                                       // "csv", else JSON
  std::optional<std::string> delimiter;                     // first byte; "," when absent or empty
  std::optional<std::map<std::string, std::string>> field_types;  // column name to type name
  bool ignore_empty = false;
};
boost::json::result<ReadOptions> tag_invoke(boost::json::try_value_to_tag<ReadOptions>, const boost::json::value& v);

using RecordItem = std::variant<mongo::Bson, AppError>;
// Gets each record in file order; false stops the reading.
using RecordSink = std::function<bool(RecordItem)>;

// The column names (CSV; none for JSON), or the failure of the reading as a whole ("io", "json",
// "csv"), which always comes before the first record. A CSV cell failure carries `line` (the
// record's first physical line; the header is line 1) and `column`.
Result<std::vector<std::string>> read_documents(const std::string& path, const ReadOptions& options, const RecordSink& sink);

// One JSON value's text as a record: its document, "import.notObject" with `found`, "json"
// (not JSON) or "other" (not Extended JSON).
RecordItem json_record(std::string_view text);

}  // namespace orvendix::commands::import_export
