/*
 * Reads tool arguments, refuses forbidden commands and pipeline stages, and shapes the texts that
 * describe a call or its result. The argument readers share member(), which treats null like an
 * absent key, and report bad documents by throwing ToolError; precheck() turns that exception into
 * a returned text. Lengths are counted in code points through decode(), so the cuts in summary(),
 * clip() and display_output() fall between characters rather than inside them.
 */
#include "ai/tools/checks.h"

#include "commands/analyze/analyze_command.h"
#include "ejson.h"
#include "json_pretty.h"
#include "shell_parser.h"
#include "shell_parser/reader.h"
#include "shell_parser/unicode.h"

#include <boost/json/serialize.hpp>

#include <algorithm>
#include <cctype>

namespace orvendix::ai::tools {

namespace json = boost::json;

namespace {

// Arguments that are not an object act as if every key were absent. The pointer returned points
// into `args` and is valid only as long as that value is unchanged.
const json::value* member(const json::value& args, std::string_view key) {
  const auto* o = args.if_object();
  const json::value* v = o ? o->if_contains(key) : nullptr;
  return v && !v->is_null() ? v : nullptr;
}

std::string must_be_object(std::string_view key) { return "'" + std::string(key) + "' must be an object"; }

// The code point at `i` and its length in bytes (a stray byte counts as one code point).
char32_t decode(std::string_view s, std::size_t i, std::size_t* len) {
  unsigned char c = s[i];
  // The lead byte gives the length. For "é" (C3 A9), C3 >> 5 is 6, so n is 2 and the code point
  // becomes (3 << 6) | 0x29 = 0xE9.
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  // A sequence cut off by the end of the text counts its lead byte alone, so i + len never passes
  // the end.
  if (i + n > s.size()) n = 1;
  char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  *len = n;
  return cp;
}

// Collapses every run of white space to one blank and trims the ends.
std::string collapse(std::string_view s) {
  std::string out;
  bool pending_space = false;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len;
    char32_t cp = decode(s, i, &len);
    if (shell_parser::unicode::is_whitespace(cp)) {
      // The blank is written only when another visible character follows, which drops trailing
      // space; the test for an empty result drops leading space. "  a \n b " becomes "a b".
      pending_space = !out.empty();
    } else {
      if (pending_space) out.push_back(' ');
      pending_space = false;
      out.append(s.substr(i, len));
    }
    i += len;
  }
  return out;
}

// Case-insensitive for ASCII letters only; every other byte exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts matter: std::tolower is undefined for negative values, which bytes of 0x80
           // and above have where char is signed.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::string Target::ns() const {
  if (!database) return "";
  if (!collection) return *database;
  return *database + "." + *collection;
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len;
    decode(s, i, &len);
    i += len;
    ++n;
  }
  return n;
}

// A text shorter than `n` comes back whole. The result is always a byte prefix of the input, which
// clip() relies on.
std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) {
    std::size_t len;
    decode(s, i, &len);
    i += len;
  }
  return std::string(s.substr(0, i));
}

std::string trim(std::string_view s) { return std::string(shell_parser::detail::trim_ws(s)); }
bool blank(std::string_view s) { return shell_parser::detail::trim_ws(s).empty(); }

// Strings skip serialisation, which would add quotes. An object such as {"a":1} becomes the text
// {"a":1}, so a caller may pass a document either way.
std::optional<std::string> arg_text(const json::value& args, std::string_view key) {
  const json::value* v = member(args, key);
  if (!v) return std::nullopt;
  if (v->is_string()) return std::string(v->get_string());
  return json::serialize(*v);
}

std::optional<mongo::Bson> arg_doc(const json::value& args, std::string_view key) {
  const json::value* v = member(args, key);
  if (!v) return std::nullopt;
  if (v->is_string()) {
    std::string_view text = v->get_string();
    if (blank(text)) return std::nullopt;
    auto doc = shell_parser::parse_document(text);
    if (!doc) throw ToolError(doc.error().to_string());
    return std::move(*doc);
  }
  if (!v->is_object()) throw ToolError(must_be_object(key));
  auto doc = commands::analyze::command_document(*v);
  if (!doc) {
    // This code is replaced by a message naming the argument, which the converter does not know.
    // Other errors keep their detail text, or their full text when there is none.
    if (doc.error().code() == "an.badCommand") throw ToolError(must_be_object(key));
    throw ToolError(doc.error().detail_text().value_or(doc.error().to_string()));
  }
  return std::move(*doc);
}

// `max` must be at least 1. With a default of 20 and a maximum of 100, 500 gives 100, -3 gives 1,
// and "50" or 2.5 keeps the default, as neither is a JSON integer.
std::int64_t arg_int(const json::value& args, std::string_view key, std::int64_t def, std::int64_t max) {
  std::int64_t v = def;
  if (const json::value* m = member(args, key)) {
    if (m->is_int64()) v = m->get_int64();
    // A whole number beyond the signed range counts as huge: it is clamped below.
    else if (m->is_uint64()) v = max;
  }
  if (v <= 0) return 1;
  return std::min(v, max);
}

std::optional<double> arg_number(const json::value& args, std::string_view key) {
  const json::value* m = member(args, key);
  if (!m || !m->is_number()) return std::nullopt;
  return m->to_number<double>();
}

bool arg_flag(const json::value& args, std::string_view key) {
  const json::value* m = member(args, key);
  return m && m->is_bool() && m->get_bool();
}

// Built once on first use and shared by reference. precheck() also prints the list in its refusal,
// so the order and spelling here are what the caller reads.
const std::vector<std::string_view>& read_commands() {
  static const std::vector<std::string_view> list = {
      "buildInfo",       "hostInfo",    "serverStatus",  "dbStats",       "collStats",      "listIndexes",
      "listCollections", "listDatabases", "replSetGetStatus", "replSetGetConfig", "getParameter", "getCmdLineOpts",
      "connectionStatus", "currentOp",  "top",           "getLog",        "hello",          "isMaster",
      "ping",            "distinct",    "count",         "dataSize",      "connPoolStats",  "shardingState",
      "listShards",      "balancerStatus", "getShardMap"};
  return list;
}

void reject_write_stages(const std::vector<mongo::Bson>& stages) {
  for (const auto& stage : stages) {
    bson_iter_t it;
    if (!bson_iter_init(&it, stage.get())) continue;
    // Walks every key of the stage, not just the first, so { $match: {}, $out: "x" } is refused as
    // well.
    while (bson_iter_next(&it)) {
      std::string_view key = bson_iter_key(&it);
      if (key == "$out" || key == "$merge")
        throw ToolError("$out and $merge are not allowed for the copilot/MCP (they write or replace collections).");
    }
  }
}

// Tools other than run_read_command, aggregate and explain pass without a check here.
std::optional<std::string> precheck(const ToolCall& call) {
  try {
    if (call.name == "run_read_command") {
      auto doc = shell_parser::parse_document(arg_text(call.arguments, "command").value_or(""));
      if (!doc) return doc.error().to_string();
      std::string name;
      bson_iter_t it;
      // MongoDB takes the first key of a command document as the command's name. An empty document
      // leaves the name empty, which matches nothing on the list.
      if (bson_iter_init(&it, doc->get()) && bson_iter_next(&it)) name = bson_iter_key(&it);
      // The driver sends a command's own '$db' in place of the target's: the read would run
      // elsewhere than the approval says.
      if (bson_has_field(doc->get(), "$db")) return std::string("'command' cannot hold '$db': pass 'database'.");
      const auto& allowed = read_commands();
      // Letter case is ignored, so "buildinfo" passes as buildInfo.
      if (std::any_of(allowed.begin(), allowed.end(), [&](std::string_view a) { return ascii_iequals(a, name); }))
        return std::nullopt;
      std::string list;
      for (auto a : allowed) list += (list.empty() ? "" : ", ") + std::string(a);
      return "Command '" + name + "' is not allowed: read-only commands only (" + list + ").";
    }
    if (call.name == "aggregate" || call.name == "explain") {
      auto text = arg_text(call.arguments, "pipeline");
      // A missing or blank pipeline is no refusal: explain can still work from a filter.
      if (!text || blank(*text)) return std::nullopt;
      auto stages = shell_parser::parse_pipeline(*text);
      if (!stages) return stages.error().to_string();
      reject_write_stages(*stages);
    }
    return std::nullopt;
  } catch (const ToolError& e) {
    return std::string(e.what());
  }
}

std::string summary(const ToolCall& call, const json::value& view) {
  auto from_view = [&](const char* key) -> std::optional<std::string> {
    const json::value* v = member(view, key);
    return v && v->is_string() ? std::optional<std::string>(std::string(v->get_string())) : std::nullopt;
  };
  // The view fills in when the argument is absent, blank or not a string, so the summary names a
  // place even when the model left it out.
  auto pick = [&](const char* arg, const char* view_key) -> std::optional<std::string> {
    const json::value* v = member(call.arguments, arg);
    if (v && v->is_string() && !blank(v->get_string())) return std::string(v->get_string());
    return from_view(view_key);
  };
  std::string db = pick("database", "db").value_or("");
  auto coll = pick("collection", "coll");
  // Without a database the namespace is empty even if a collection is known; "shop" and "orders"
  // give "shop.orders", and "shop" alone stays "shop".
  std::string ns = db.empty() ? "" : !coll || coll->empty() ? db : db + "." + *coll;

  auto text = [&](const char* key) { return arg_text(call.arguments, key).value_or(""); };
  const std::string& n = call.name;
  std::string detail;
  // Tools missing from this chain, such as create_collection, have no detail and show the
  // namespace alone. For explain a non-empty pipeline wins over the filter.
  if (n == "find" || n == "count" || n == "sample_schema") detail = text("filter");
  else if (n == "aggregate") detail = text("pipeline");
  else if (n == "explain") detail = text("pipeline").empty() ? text("filter") : text("pipeline");
  else if (n == "create_index") detail = text("keys");
  else if (n == "run_read_command") detail = text("command");
  else if (n == "insert_documents") detail = text("documents");
  else if (n == "update_documents") detail = text("filter") + " \u2192 " + text("update");
  // Collapsing comes before the cut, so indentation does not use up the 140 characters. The
  // ellipsis is added on top, making 141 at most.
  detail = collapse(detail);
  if (char_count(detail) > 140) detail = first_chars(detail, 140) + "\u2026";

  if (!ns.empty() && !detail.empty()) return ns + ": " + detail;
  return ns.empty() ? detail : ns;
}

// With 20,000 characters the head is the first 4,000, the tail starts after 8,000, and the note
// reports 4,000 omitted. The note comes on top of the 16,000 kept.
std::string clip(std::string_view text) {
  std::size_t total = char_count(text);
  if (total <= 16000) return std::string(text);
  std::string head = first_chars(text, 4000);
  // The last 12,000 characters: skip total - 12,000 from the start.
  std::string skipped = first_chars(text, total - 12000);
  // The skipped part is a prefix of `text`, so its size in bytes is where the tail starts. Past
  // the early return total - 12000 exceeds 4,000, so head and tail cannot overlap.
  std::string_view tail = text.substr(skipped.size());
  return head + "\n[\u2026 " + std::to_string(total - 16000) + " characters omitted \u2026]\n" + std::string(tail);
}

std::string display_output(std::string_view text) {
  if (char_count(text) <= 4000) return std::string(text);
  return first_chars(text, 4000) + "\u2026";
}

std::string pretty(const json::value& v) { return pretty_json(v); }

// Keeps the order of the documents; an empty list gives an empty array.
json::array docs_json(const std::vector<mongo::Bson>& docs) {
  json::array out;
  out.reserve(docs.size());
  for (const auto& d : docs) out.push_back(ejson::bson_to_relaxed(*d));
  return out;
}

}  // namespace orvendix::ai::tools
