/*
 * Carries out the database and collection commands against an open connection. A typical function
 * looks up the client pool for `conn_id` in AppState, builds a BSON command, runs it and turns the
 * reply into JSON, or returns an AppError at the first step that fails. list_collections and
 * collection_stats read through a cursor instead, and drop_collection runs its command on a
 * collection handle. register_database_commands ties the functions to their command names and
 * reads their arguments from the Invocation. Nothing is remembered here between calls.
 */
#include "commands/database/database.h"

#include "commands/common.h"
#include "commands/database/listing.h"
#include "ejson.h"
#include "shell_parser.h"

#include <boost/json/array.hpp>

#include <cstring>
#include <memory>

namespace orvendix::commands::database {

namespace json = boost::json;

namespace {

// Meaningful only together with the MONGOC_ERROR_SERVER domain, since codes of other domains are
// numbered separately.
constexpr std::uint32_t kNamespaceNotFound = 26;

// listDatabases is accepted only on "admin". With `names_only` the server leaves out the sizes and
// is asked for just the databases the user is authorised for; read_databases gets the same flag
// because the two replies differ in content.
Result<json::value> listing(mongo::ClientPool& pool, bool names_only) {
  mongo::Bson cmd = mongo::make_bson();
  bson_append_int32(cmd.get(), "listDatabases", -1, 1);
  bson_append_bool(cmd.get(), "nameOnly", -1, names_only);
  if (names_only) bson_append_bool(cmd.get(), "authorizedDatabases", -1, true);
  auto out = commands::run_command(pool, "admin", *cmd);
  if (!out.ok) return out.app_error();
  return read_databases(out.doc(), names_only);
}

}  // namespace

// Any failure of the full listing leads to the second attempt, not only a missing right, so a call
// may take two round trips. The first error is dropped; if the names-only listing fails as well,
// its error is the one returned.
Result<json::value> list_databases(const AppState& state, std::string_view conn_id) {
  auto pool = state.client(conn_id);
  if (!pool) return std::move(pool).error();
  auto full = listing(**pool, false);
  if (full) return full;
  // Users without the right to list every database still see the ones they may use.
  return listing(**pool, true);
}

// nameOnly is false so that the entries carry more than name and type, such as the options. The
// result is all or nothing: one entry that read_collection rejects fails the whole call. Sorting
// waits until the cursor is drained.
Result<json::value> list_collections(const AppState& state, std::string_view conn_id, std::string_view db) {
  auto pool = state.client(conn_id);
  if (!pool) return std::move(pool).error();
  mongo::Bson opts = mongo::make_bson();
  bson_append_bool(opts.get(), "nameOnly", -1, false);
  bson_error_t error;
  auto cursor = mongo::list_collections((*pool)->lease(), db, opts.get(), &error);
  if (!cursor) return AppError::from(error);
  json::array out;
  const bson_t* entry;
  // The driver owns the document behind `entry` and may replace it on the next step, so each one
  // is read before the cursor moves on.
  while (cursor->next(&entry)) {
    auto info = read_collection(*entry);
    if (!info) return std::move(info).error();
    out.push_back(std::move(*info));
  }
  const bson_t* reply = nullptr;
  // next() returns false both at the end and on an error. Without this check a listing cut short
  // halfway would look complete.
  if (cursor->failed(&error, &reply)) return AppError::from(error, reply);
  sort_by_name(out);
  return json::value(std::move(out));
}

// The command is built before the pool is looked up, so options that create_command rejects fail
// without contacting the server. A successful call returns JSON null.
Result<json::value> create_collection(const AppState& state, std::string_view conn_id, std::string_view db,
                                      std::string_view coll, const std::optional<std::string>& options) {
  auto cmd = create_command(coll, options);
  if (!cmd) return std::move(cmd).error();
  auto pool = state.client(conn_id);
  if (!pool) return std::move(pool).error();
  auto out = commands::run_command(**pool, db, **cmd);
  if (!out.ok) return out.app_error();
  return json::value(nullptr);
}

// The server takes renameCollection only on "admin", which is why `db` goes into building the
// command and is not the database it runs on.
Result<json::value> rename_collection(const AppState& state, std::string_view conn_id, std::string_view db,
                                      std::string_view from, std::string_view to) {
  mongo::Bson cmd = rename_command(db, from, to);
  auto pool = state.client(conn_id);
  if (!pool) return std::move(pool).error();
  auto out = commands::run_command(**pool, "admin", *cmd);
  if (!out.ok) return out.app_error();
  return json::value(nullptr);
}

Result<json::value> drop_database(const AppState& state, std::string_view conn_id, std::string_view db) {
  auto pool = state.client(conn_id);
  if (!pool) return std::move(pool).error();
  mongo::Bson cmd = mongo::make_bson();
  // The command holds no database name: what gets dropped is the database it is run on, so `db` in
  // the next call decides the target.
  bson_append_int32(cmd.get(), "dropDatabase", -1, 1);
  auto out = commands::run_command(**pool, db, *cmd);  // the reply keeps the server's codeName
  if (!out.ok) return out.app_error();
  return json::value(nullptr);
}

// Runs the command directly instead of through commands::run_command, because it needs the raw
// error to tell a collection that is already gone from a real failure.
Result<json::value> drop_collection(const AppState& state, std::string_view conn_id, std::string_view db,
                                    std::string_view coll) {
  auto collection = orvendix::collection(state, conn_id, db, coll);
  if (!collection) return std::move(collection).error();
  mongo::Bson cmd = mongo::make_bson();
  // The length is passed because a string_view need not end in a NUL; the -1 lets the driver
  // measure the literal key.
  bson_append_utf8(cmd.get(), "drop", -1, coll.data(), int(coll.size()));
  mongo::Reply reply;  // keeps the server's codeName
  bson_error_t error;
  const bool ran = collection->command(*cmd, reply.get(), &error);
  // As every driver does, a collection that is already gone counts as dropped: code 26, or only
  // the message on servers that send no code.
  const bool gone = !ran && error.domain == MONGOC_ERROR_SERVER &&
                    (error.code == kNamespaceNotFound || std::strstr(error.message, "ns not found"));
  // A command that ran may still report a write concern failure in its reply, so success is
  // checked too. One that did not run is an error unless the collection was gone: code 26 from the
  // server returns null like a normal drop.
  if (ran ? write_concern_failed(*reply, error) : !gone)
    return AppError::from(error, reply.ptr());
  return json::value(nullptr);
}

// The text is parsed before the connection is looked up, so a syntax error is reported even for an
// unknown `conn_id`. Unlike the statistics calls, no time limit is added here.
Result<json::value> run_command(const AppState& state, std::string_view conn_id, std::string_view db,
                                std::string_view command) {
  auto cmd = shell_parser::parse_document(command);
  if (!cmd) return std::move(cmd).error();
  auto pool = state.client(conn_id);
  if (!pool) return std::move(pool).error();
  auto out = commands::run_raw_command(**pool, db, **cmd);  // the reply shown as the server gave it
  if (!out.ok) return out.app_error();
  return ejson::bson_to_relaxed(out.doc());
}

// The time limit is part of the command document itself. The closing call goes to the overload
// that takes the reply document, not back into this function.
Result<json::value> database_stats(const AppState& state, std::string_view conn_id, std::string_view db) {
  auto pool = state.client(conn_id);
  if (!pool) return std::move(pool).error();
  mongo::Bson cmd = mongo::make_bson();
  bson_append_int32(cmd.get(), "dbStats", -1, 1);
  append_time_limit(cmd.get());
  auto out = commands::run_command(**pool, db, *cmd);
  if (!out.ok) return out.app_error();
  return database::database_stats(out.doc());
}

Result<json::value> collection_stats(const AppState& state, std::string_view conn_id, std::string_view db,
                                     std::string_view coll) {
  auto collection = orvendix::collection(state, conn_id, db, coll);
  if (!collection) return std::move(collection).error();
  bson_t* pipeline = BCON_NEW("pipeline", "[", "{", "$collStats", "{", "storageStats", "{", "}", "}", "}", "]");
  // Takes ownership of the pipeline, so it is freed on every return path; the raw pointer stays
  // usable for the aggregate call below.
  mongo::Bson owned(pipeline);
  auto opts = mongo::make_bson();
  append_time_limit(opts.get());
  // The cursor is handed the collection's lease along with the driver cursor, as it goes on using
  // that client while it reads.
  mongo::Cursor cursor(collection->lease(),
                       mongoc_collection_aggregate(collection->get(), MONGOC_QUERY_NONE, pipeline, opts.get(), nullptr));
  const bson_t* first = nullptr;
  // No document means either an error, which is returned, or an empty result, which is passed on
  // as a null pointer for database::collection_stats to handle.
  if (!cursor.next(&first)) {
    bson_error_t error;
    const bson_t* reply = nullptr;
    if (cursor.failed(&error, &reply)) return AppError::from(error, reply);
    first = nullptr;
  }
  return database::collection_stats(first);
}

// The handlers store the arguments in local strings because the functions take string_view: the
// text has to live until the call returns. A temporary, as in list_databases, lasts just long
// enough for that.
void register_database_commands(CommandTable& table) {
  table.add("list_databases", Runs::server, [](Invocation& in) -> Reply {
    auto& state = in.state<AppState>("state");
    return list_databases(state, in.arg<std::string>("connId"));
  });
  table.add("list_collections", Runs::server, [](Invocation& in) -> Reply {
    auto& state = in.state<AppState>("state");
    auto conn = in.arg<std::string>("connId");
    auto db = in.arg<std::string>("db");
    return list_collections(state, conn, db);
  });
  table.add("create_collection", Runs::server, [](Invocation& in) -> Reply {
    auto& state = in.state<AppState>("state");
    auto t = collection_target(in);
    // Read with opt rather than arg, as the caller may leave the options out.
    auto options = in.opt<std::string>("options");
    return create_collection(state, t.conn_id, t.db, t.coll, options);
  });
  table.add("rename_collection", Runs::server, [](Invocation& in) -> Reply {
    auto& state = in.state<AppState>("state");
    auto conn = in.arg<std::string>("connId");
    auto db = in.arg<std::string>("db");
    auto from = in.arg<std::string>("from");
    auto to = in.arg<std::string>("to");
    return rename_collection(state, conn, db, from, to);
  });
  table.add("drop_database", Runs::server, [](Invocation& in) -> Reply {
    auto& state = in.state<AppState>("state");
    auto conn = in.arg<std::string>("connId");
    auto db = in.arg<std::string>("db");
    return drop_database(state, conn, db);
  });
  table.add("drop_collection", Runs::server, [](Invocation& in) -> Reply {
    auto& state = in.state<AppState>("state");
    auto t = collection_target(in);
    return drop_collection(state, t.conn_id, t.db, t.coll);
  });
  table.add("run_command", Runs::server, [](Invocation& in) -> Reply {
    auto& state = in.state<AppState>("state");
    auto conn = in.arg<std::string>("connId");
    auto db = in.arg<std::string>("db");
    auto command = in.arg<std::string>("command");
    return run_command(state, conn, db, command);
  });
  table.add("database_stats", Runs::server, [](Invocation& in) -> Reply {
    auto& state = in.state<AppState>("state");
    auto conn = in.arg<std::string>("connId");
    auto db = in.arg<std::string>("db");
    return database_stats(state, conn, db);
  });
  // Works on one collection, so it takes the same connection, database and collection target as
  // create_collection and drop_collection.
  table.add("collection_stats", Runs::server, [](Invocation& in) -> Reply {
    auto& state = in.state<AppState>("state");
    auto t = collection_target(in);
    return collection_stats(state, t.conn_id, t.db, t.coll);
  });
}

}  // namespace orvendix::commands::database
