/*
 * Turns the published view into one English sentence, reading each field through a helper that
 * treats missing, empty and non-string values alike.
 */
#include "ai/view.h"

namespace orvendix::ai {

namespace json = boost::json;

namespace {
// The member when it is a non-empty string.
std::optional<std::string> text(const json::value& view, const char* key) {
  const auto* o = view.if_object();
  const json::value* v = o ? o->if_contains(key) : nullptr;
  if (!v || !v->is_string() || v->get_string().empty()) return std::nullopt;
  return std::string(v->get_string());
}
}  // namespace

std::optional<std::string> focus_line(const json::value& view) {
  auto name = text(view, "connectionName");
  if (!name) return std::nullopt;
  // A collection counts only together with its database: with coll "orders" but no db, the
  // sentence names just the connection. A missing connId shows as "?".
  auto db = text(view, "db"), coll = text(view, "coll"), screen = text(view, "screen"), id = text(view, "connId");
  std::string what = db && coll ? "the collection " + *db + "." + *coll + " on connection"
                     : db       ? "the database " + *db + " on connection"
                                : "connection";
  std::string line = "The user is looking at " + what + " \"" + *name + "\" (connection_id " + id.value_or("?") + ")";
  if (screen) line += ", screen \"" + *screen + "\"";
  return line + ".";
}

}  // namespace orvendix::ai
