/*
 * Runs Boost.JSON's event parser over a text with a handler that remembers only the keys of the
 * objects still open. The parser calls the handler as it reads, and a handler that returns false
 * stops it on the spot. The flag left in the handler then tells a repeated key from other errors,
 * and the byte offset reached becomes a line and column.
 */
#include "json_check.h"

#include <boost/json/basic_parser_impl.hpp>

#include <set>
#include <vector>

namespace orvendix::json_check {

namespace json = boost::json;

namespace {

// Finds repeated keys in an object while checking the syntax; nothing else is built.
struct DuplicateKeyHandler {
  // The parser demands these four limits of its handler; the largest size_t leaves sizes
  // unbounded.
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  std::vector<std::set<std::string>> objects;
  std::string key;
  bool duplicate = false;

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_array_begin(json::error_code&) { return true; }
  bool on_array_end(std::size_t, json::error_code&) { return true; }
  bool on_object_begin(json::error_code&) {
    objects.emplace_back();
    return true;
  }
  bool on_object_end(std::size_t, json::error_code&) {
    objects.pop_back();
    return true;
  }
  bool on_string_part(json::string_view, std::size_t, json::error_code&) { return true; }
  bool on_string(json::string_view, std::size_t, json::error_code&) { return true; }
  bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
    key.append(s.data(), s.size());
    return true;
  }
  bool on_key(json::string_view s, std::size_t, json::error_code& ec) {
    key.append(s.data(), s.size());
    // The innermost open object's set decides: in {"a":{"a":1},"a":2} the inner a is new, while
    // the second outer one is refused.
    bool inserted = objects.back().insert(std::move(key)).second;
    key.clear();
    if (!inserted) {
      duplicate = true;
      ec = json::error::syntax;
      return false;
    }
    return true;
  }
  bool on_number_part(json::string_view, json::error_code&) { return true; }
  bool on_int64(std::int64_t, json::string_view, json::error_code&) { return true; }
  bool on_uint64(std::uint64_t, json::string_view, json::error_code&) { return true; }
  bool on_double(double, json::string_view, json::error_code&) { return true; }
  bool on_bool(bool, json::error_code&) { return true; }
  bool on_null(json::error_code&) { return true; }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }
};

// "line L, column C" of a byte offset (1-based, columns in bytes).
std::string position(std::string_view text, std::size_t offset) {
  std::size_t line = 1, col = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      col = 1;
    } else {
      ++col;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(col);
}

}  // namespace

std::optional<std::string> check_syntax(std::string_view text, std::size_t max_depth) {
  json::parse_options options;
  options.max_depth = max_depth;
  json::basic_parser<DuplicateKeyHandler> p(options);
  json::error_code ec;
  std::size_t n = p.write_some(false, text.data(), text.size(), ec);
  if (!ec) return std::nullopt;
  // A repeated key also stops with the syntax code, so the flag has to be looked at before the
  // message.
  std::string what = p.handler().duplicate ? "duplicate key" : ec.message();
  return what + " at " + position(text, n);
}

}  // namespace orvendix::json_check
