// One index created on one collection name in many (connection, database) targets, one after
// the other, each outcome reported on its own: a failure on one target never stops the rest.
#pragma once

#include "error.h"
#include "state.h"

#include <boost/json/value.hpp>
#include <boost/json/value_to.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace orvendix::commands::patterns {

struct IndexTarget {
  std::string conn_id, db;
};
// Both keys required, both texts; other keys ignored.
boost::json::result<IndexTarget> tag_invoke(boost::json::try_value_to_tag<IndexTarget>, const boost::json::value& v);

struct IndexTargetResult {
  std::string conn_id, db;
  std::optional<AppError> error;  // none when the server accepted the index
  boost::json::value to_value() const;  // {connId, db, ok, error}
};

// Parses `keys` (query syntax) once before any target is touched; its error fails the whole
// call. Blocks on each server in turn.
Result<std::vector<IndexTargetResult>> create_index_many(const AppState& state, const std::vector<IndexTarget>& targets,
                                                         std::string_view coll, std::string_view keys,
                                                         std::string_view name);

}  // namespace orvendix::commands::patterns
