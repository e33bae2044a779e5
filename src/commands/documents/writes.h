// The document writes: insert, replace by _id, update many, delete by _id, delete many. Each
// call parses the user's texts, then blocks on one driver write (run it on the blocking pool).
#pragma once

#include "commands/documents/ids.h"
#include "error.h"
#include "state.h"

#include <boost/json/value.hpp>

#include <string>
#include <string_view>

namespace orvendix::commands::documents {

// Results: the inserted identifiers in input order (canonical Extended JSON); null; {matched,
// modified}; the deleted count; the deleted count. Texts and identifiers are read before the
// connection is looked up, except the update of update_many (after it), so nothing is written when
// they are bad.
// The inserted identifiers as a JSON array text (canonical Extended JSON). An insert stops at the
// first failing document; when some before it were stored, the error's param "inserted" counts them.
Result<std::string> insert_documents(const AppState& state, std::string_view conn_id, std::string_view db,
                                     std::string_view coll, std::string_view documents);
Result<boost::json::value> replace_document(const AppState& state, std::string_view conn_id, std::string_view db,
                                            std::string_view coll, const boost::json::value& id,
                                            std::string_view document);
Result<boost::json::value> update_many(const AppState& state, std::string_view conn_id, std::string_view db,
                                       std::string_view coll, std::string_view filter, std::string_view update);
Result<boost::json::value> delete_document(const AppState& state, std::string_view conn_id, std::string_view db,
                                           std::string_view coll, const boost::json::value& id);
Result<boost::json::value> delete_many(const AppState& state, std::string_view conn_id, std::string_view db,
                                       std::string_view coll, std::string_view filter);

}  // namespace orvendix::commands::documents
