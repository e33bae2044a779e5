/*
 * Builds one createIndexes command from the key text and the name, then runs that same command on
 * each target's database in list order. A key text that does not parse returns its error before a
 * client is looked up. From then on an error goes into that target's result and the loop moves on,
 * so results match the targets in number and order.
 */
#include "commands/patterns/index_many.h"

#include "commands/common.h"

#include "shell_parser.h"

namespace orvendix::commands::patterns {

namespace json = boost::json;

// A missing key and a value that is not text give the same error, not_string.
json::result<IndexTarget> tag_invoke(json::try_value_to_tag<IndexTarget>, const json::value& v) {
  if (!v.is_object()) return json::make_error_code(json::error::not_object);
  const auto& o = v.get_object();
  const auto* conn = o.if_contains("connId");
  const auto* db = o.if_contains("db");
  if (!conn || !db || !conn->is_string() || !db->is_string()) return json::make_error_code(json::error::not_string);
  return IndexTarget{std::string(conn->get_string()), std::string(db->get_string())};
}

json::value IndexTargetResult::to_value() const {
  return json::object{{"connId", conn_id},
                      {"db", db},
                      {"ok", !error.has_value()},
                      {"error", error ? error->to_value() : json::value(nullptr)}};
}

Result<std::vector<IndexTargetResult>> create_index_many(const AppState& state, const std::vector<IndexTarget>& targets,
                                                         std::string_view coll, std::string_view keys,
                                                         std::string_view name) {
  auto key_doc = shell_parser::parse_document(keys);
  if (!key_doc) return std::move(key_doc).error();
  mongo::Bson command = mongo::make_bson();
  bson_append_utf8(command.get(), "createIndexes", 13, coll.data(), static_cast<int>(coll.size()));
  bson_t indexes, index;
  // Each nested builder writes into its parent's buffer, so they are closed innermost first, index
  // and then indexes; the command can be used only after both ends.
  BSON_APPEND_ARRAY_BEGIN(command.get(), "indexes", &indexes);
  BSON_APPEND_DOCUMENT_BEGIN(&indexes, "0", &index);
  BSON_APPEND_DOCUMENT(&index, "key", key_doc->get());
  bson_append_utf8(&index, "name", 4, name.data(), static_cast<int>(name.size()));
  bson_append_document_end(&indexes, &index);
  bson_append_array_end(command.get(), &indexes);

  std::vector<IndexTargetResult> out;
  out.reserve(targets.size());
  for (const auto& t : targets) {
    // The error starts out empty, and to_value derives ok from that, so a branch below must set it
    // for a target to count as failed.
    IndexTargetResult r{t.conn_id, t.db, std::nullopt};
    auto pool = state.client(t.conn_id);
    if (!pool) {
      r.error = std::move(pool).error();
    } else if (t.db.find('\0') != std::string::npos) {
      // The driver takes the name as a C string: a NUL would send the command to another database.
      r.error = AppError("mongo.invalidArgument").detail("database name contains a NUL character");
    } else {
      // This inner out is the command's outcome and hides the result list only inside the if.
      if (auto out = run_command(**pool, t.db, *command); !out.ok) r.error = out.app_error();
    }
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace orvendix::commands::patterns
