// The reader of the shell syntax: recursive descent over the text's code points, one value at a
// time. Line and column are worked out only when an error is built.
#pragma once

#include "error.h"
#include "shell_parser/node.h"

#include <cstddef>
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

class Parser {
 public:
  // Fails with "parse.badUtf8" (`line`, `col` of the first bad byte's code point).
  static Result<Parser> over(std::string_view utf8);

  // Past whitespace and comments; an unclosed block comment runs to the end.
  void skip_ws();
  bool at_end() const { return pos_ >= text_.size(); }
  // One value of any kind, after whitespace.
  Result<Node> value();
  // An error with `line` and `col` of the current position (or of `pos`).
  AppError err(std::string code) const { return err_at(std::move(code), pos_); }
  AppError err_at(std::string code, std::size_t pos) const;
  // Adds `line` and `col` of `pos` to an error.
  AppError at(AppError e, std::size_t pos) const;

 private:
  explicit Parser(std::vector<char32_t> text) : text_(std::move(text)) {}

  char32_t peek(std::size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : 0; }
  bool has(std::size_t ahead = 0) const { return pos_ + ahead < text_.size(); }
  std::string ident();
  Status expect(char32_t c);
  Result<std::string> string();
  Result<Node> number();
  Result<Node> array();
  Result<Node> object();
  Result<Node> regex_literal();
  Status enter(std::size_t at);
  void leave() { --depth_; }

  // Bare words and constructor calls.
  Result<Node> identifier_value();
  Result<Node> call(const std::string& name, std::vector<Node>& args);

  std::vector<char32_t> text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

}  // namespace orvendix::shell_parser::detail
