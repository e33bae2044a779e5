// The slow-operation analysis command and the analysis core the AI tools share: read the logged
// command, explain its rebuilt form ("queryPlanner" only, never a write stage), list the
// collection's indexes and run the advisor. The only server commands sent are explain and
// listIndexes. Every call here blocks on the server: run it on the blocking pool.
#pragma once

#include "commands/analyze/advisor.h"
#include "dispatch.h"
#include "error.h"
#include "platform/mongo/client_pool.h"
#include "state.h"

#include <boost/json/value.hpp>

#include <string>
#include <string_view>
#include <utility>

namespace orvendix::commands::analyze {

// A JSON value read as Extended JSON: a document, "other" with the reader's message when it is
// no valid Extended JSON, or "an.badCommand" when it reads as something else (an array, a text,
// an {"$oid": ...}).
Result<mongo::Bson> command_document(const boost::json::value& command);

// (database, collection): split at the first "."; no dot gives an empty collection.
std::pair<std::string, std::string> split_ns(std::string_view ns);

// The collection's indexes in the server's order; any failure gives the empty list, and a view
// (the server refuses to list its indexes with 166 CommandNotSupportedOnView) is marked so.
IndexListing list_indexes_of(mongo::ClientPool& pool, std::string_view db, std::string_view coll);
inline IndexList list_index_keys(mongo::ClientPool& pool, std::string_view db, std::string_view coll) {
  return list_indexes_of(pool, db, coll).indexes;
}

Result<Analysis> analyze_with(mongo::ClientPool& pool, std::string_view db, std::string_view coll,
                              const boost::json::value& command, const LoggedStats& stats);

Result<Analysis> analyze_slow_op(const AppState& state, std::string_view conn_id, std::string_view ns,
                                 const boost::json::value& command, const LoggedStats& stats);

// Adds `analyze_slow_op` (blocking).
void register_analyze_commands(CommandTable& table);

}  // namespace orvendix::commands::analyze
