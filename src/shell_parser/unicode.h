// Code-point classes of the shell syntax.
#pragma once

#include <cstddef>

namespace orvendix::shell_parser::unicode {

struct CodeRange {
  char32_t first;
  char32_t last;
};

extern const CodeRange kAlphabetic[];
extern const std::size_t kAlphabetic_size;
extern const CodeRange kAlphanumeric[];
extern const std::size_t kAlphanumeric_size;

// Unicode White_Space.
bool is_whitespace(char32_t c);
// Unicode Alphabetic.
bool is_alphabetic(char32_t c);
// Alphabetic, or a number of the categories Nd, Nl, No.
bool is_alphanumeric(char32_t c);
// What `ident` accepts: alphanumeric, "$" or "_".
inline bool is_ident(char32_t c) { return c == U'$' || c == U'_' || is_alphanumeric(c); }
// What may begin a word: an ASCII letter, "$", "_", or an Alphabetic code point from U+00AA up.
bool starts_word(char32_t c);

}  // namespace orvendix::shell_parser::unicode
