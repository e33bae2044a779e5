// Databases and collections of an open connection: listing, creating, renaming, dropping, raw
// commands and statistics. Every call blocks on the server (run it on the blocking pool) and keeps
// nothing between calls.
#pragma once

#include "dispatch.h"
#include "error.h"
#include "state.h"

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace orvendix::commands::database {

// The full listing sorted by name; when it fails for any reason, the names-only listing of the
// databases the user may see, in the server's order (only its failure is reported).
Result<boost::json::value> list_databases(const AppState& state, std::string_view conn_id);
// Every collection and view of `db`, sorted by name; any failure fails the whole listing.
Result<boost::json::value> list_collections(const AppState& state, std::string_view conn_id, std::string_view db);
// Options are parsed before the connection is looked up.
Result<boost::json::value> create_collection(const AppState& state, std::string_view conn_id, std::string_view db,
                                             std::string_view coll, const std::optional<std::string>& options);
Result<boost::json::value> rename_collection(const AppState& state, std::string_view conn_id, std::string_view db,
                                             std::string_view from, std::string_view to);
Result<boost::json::value> drop_database(const AppState& state, std::string_view conn_id, std::string_view db);
Result<boost::json::value> drop_collection(const AppState& state, std::string_view conn_id, std::string_view db,
                                           std::string_view coll);
// The whole reply, in relaxed Extended JSON. Parsed before the connection is looked up.
Result<boost::json::value> run_command(const AppState& state, std::string_view conn_id, std::string_view db,
                                       std::string_view command);
Result<boost::json::value> database_stats(const AppState& state, std::string_view conn_id, std::string_view db);
Result<boost::json::value> collection_stats(const AppState& state, std::string_view conn_id, std::string_view db,
                                            std::string_view coll);

// Adds the nine commands above (blocking, state "state").
void register_database_commands(CommandTable& table);

}  // namespace orvendix::commands::database
