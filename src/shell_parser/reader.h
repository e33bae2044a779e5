// The reader of the shell syntax: recursive descent over the UTF-8 text, writing each value's
// BSON as it goes. Line and column are worked out only when an error is built.
#pragma once

#include "error.h"
#include "shell_parser/bson_out.h"

#include <bson/bson.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvendix::shell_parser::detail {

void append_utf8(std::string& out, char32_t c);
std::string utf8_of(char32_t c);
// The nearest double of a decimal number text ("-1.5e3", ".5", "5."); nothing when the text is not
// one or when it overflows the double range.
std::optional<double> decimal_to_double(const std::string& s);
// Whitespace (Unicode White_Space) trimmed from both ends of UTF-8 text.
std::string_view trim_ws(std::string_view s);
// Regular-expression options sorted by code point, repeats removed.
std::string sorted_options(std::string_view options);
// Writes a regular expression's value bytes (options sorted); false when either text holds a NUL.
bool write_regex(BsonOut& out, std::string_view pattern, std::string_view options);
// The whole-number reading of a value (see shell_parser::as_i64).
std::optional<std::int64_t> whole_number(const bson_iter_t& it);
// Strict standard Base64: the full alphabet, "=" padding to a multiple of four, zero pad bits.
std::optional<std::string> decode_base64(std::string_view text);

class Parser {
 public:
  // Takes each finished element of the outermost array (its type and value bytes); the element
  // is then dropped from the output, so a list of documents never sits in memory twice.
  using Sink = std::function<void(bson_type_t, std::string_view)>;

  // Fails with "parse.badUtf8" (`line`, `col` of the first bad byte's code point).
  static Result<Parser> over(std::string_view utf8);

  // Past whitespace and comments; an unclosed block comment runs to the end.
  void skip_ws();
  bool at_end() const { return pos_ >= text_.size(); }
  // One value of any kind, after whitespace: its bytes are appended to out(), its type returned.
  Result<bson_type_t> value();
  BsonOut& out() { return out_; }
  void set_sink(Sink sink) { sink_ = std::move(sink); }
  // An error with `line` and `col` of the current position (or of `pos`).
  AppError err(std::string code) const { return err_at(std::move(code), pos_); }
  AppError err_at(std::string code, std::size_t pos) const;
  // Adds `line` and `col` of `pos` (a byte offset; both count code points) to an error.
  AppError at(AppError e, std::size_t pos) const;

 private:
  explicit Parser(std::string_view text) : text_(text) {}

  // The code point at byte offset `i` of the (valid) text, and its length in bytes.
  char32_t cp_at(std::size_t i, std::size_t* len) const;
  std::string cp_text(std::size_t i) const;
  bool has(std::size_t ahead = 0) const { return pos_ + ahead < text_.size(); }
  std::uint8_t byte(std::size_t ahead = 0) const { return static_cast<std::uint8_t>(text_[pos_ + ahead]); }
  std::string ident();
  Status expect(char c);
  // The content of the quoted string at the position, appended to out().
  Status string();
  Result<bson_type_t> number();
  Result<bson_type_t> array();
  Result<bson_type_t> object();
  Result<bson_type_t> regex_literal();
  Status enter(std::size_t at);
  // A finished object: repeated keys folded, and a wrapper document read into its typed value.
  bson_type_t close_object(std::size_t start, bool repeated, bool wrapper);

  // Bare words and constructor calls.
  Result<bson_type_t> identifier_value();
  Result<bson_type_t> call(const std::string& name, const bson_t& args);

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  // Above zero inside the values of a wrapper document or a constructor's arguments: documents
  // there are written as typed, the enclosing wrapper reads them as a whole.
  int raw_ = 0;
  BsonOut out_;
  // Element offsets of the keys of every open object, innermost last.
  std::vector<std::uint32_t> keys_;
  Sink sink_;
};

}  // namespace orvendix::shell_parser::detail
