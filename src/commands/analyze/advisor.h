// The slow-operation advisor: from a command's shape, the figures the server logged, its explain
// reply and the collection's indexes, an ordered list of coded findings ("an.*"), an index
// suggestion in Equality-Sort-Range order and a verdict. Pure; never touches a server.
#pragma once

#include "commands/analyze/shape.h"
#include "error.h"
#include "platform/mongo/bson.h"

#include <boost/json/value.hpp>
#include <boost/json/value_to.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvendix::commands::analyze {

struct Finding {
  std::string code;
  std::string severity;  // good, info, warn, bad
  std::map<std::string, std::string> params;  // ascending names

  Finding(std::string c, std::string sev) : code(std::move(c)), severity(std::move(sev)) {}
  Finding with(std::string_view name, std::string_view value) &&;
  Finding with(std::string_view name, const char* value) && { return std::move(*this).with(name, std::string_view(value)); }
  Finding with(std::string_view name, std::int64_t value) &&;
  Finding with(std::string_view name, std::uint64_t value) &&;
  Finding with(std::string_view name, int value) && { return std::move(*this).with(name, std::int64_t(value)); }

  boost::json::value to_value() const;  // {code, severity, params}
  bool operator==(const Finding&) const = default;
};

struct IndexSuggestion {
  std::string keys;  // compact relaxed Extended JSON, {"a":1,"b":-1}
  std::string name;
  std::optional<std::string> existing, extends;
  boost::json::value to_value() const;  // {keys, name, existing, extends}
};

// The figures of the logged operation, as the page sends them.
struct LoggedStats {
  std::optional<double> docs_examined, keys_examined, nreturned;
  std::optional<std::string> plan_summary;
  bool has_sort_stage = false;
};
// Strict: an object whose known keys have the right types (numbers, a text, a boolean); other
// keys are ignored.
boost::json::result<LoggedStats> tag_invoke(boost::json::try_value_to_tag<LoggedStats>,
                                            const boost::json::value& v);

// The existing indexes in listing order: (name, key document).
using IndexList = std::vector<std::pair<std::string, mongo::Bson>>;

// A listing of one namespace: a view has no indexes of its own, and an index cannot be made on it.
struct IndexListing {
  IndexList indexes;
  bool view = false;
};

struct Advice {
  std::vector<Finding> findings;
  std::optional<IndexSuggestion> suggestion;
  std::string verdict;  // good, warn, bad
};

// `on_view`: the namespace is a view, so no index is proposed for it (its pipeline may rename or
// compute the fields the filter names, so the source collection's keys are not plainly known).
Advice analyze(const Shape& shape, const LoggedStats& stats, const bson_t* explain_reply, const IndexList& indexes,
               bool on_view = false);

// The reply of one analysis; every key always written.
struct Analysis {
  std::string op, db, coll, verdict;
  std::optional<std::string> index_used;
  boost::json::value index_used_keys;  // null or relaxed Extended JSON
  std::vector<std::string> plan_stages;
  std::optional<double> docs_examined, keys_examined, returned;
  std::vector<Finding> findings;
  std::optional<IndexSuggestion> suggestion;
  boost::json::value filter, sort, explain;
  std::optional<AppError> explain_error;

  boost::json::value to_value() const;
};

}  // namespace orvendix::commands::analyze
