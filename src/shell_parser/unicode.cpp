/*
 * Sorts code points into classes: ASCII by direct comparison, the alphabetic and alphanumeric rest
 * by binary search in range tables. The search needs each table sorted by first code point and
 * free of overlaps.
 */
#include "shell_parser/unicode.h"

#include <algorithm>

namespace orvendix::shell_parser::unicode {
namespace {

bool in_table(const CodeRange* table, std::size_t size, char32_t c) {
  const CodeRange* end = table + size;
  // Finds the first range that starts after c, so the one before it is the sole candidate. With
  // ranges 10-20 and 30-40, c = 25 stops at the second, and 25 <= 20 then fails.
  const CodeRange* it = std::upper_bound(table, end, c, [](char32_t v, const CodeRange& r) { return v < r.first; });
  return it != table && c <= (it - 1)->last;
}

bool ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
bool ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

}  // namespace

bool is_whitespace(char32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  switch (c) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool is_alphabetic(char32_t c) {
  if (c < 0x80) return ascii_letter(c);
  return in_table(kAlphabetic, kAlphabetic_size, c);
}

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return ascii_letter(c) || ascii_digit(c);
  return in_table(kAlphanumeric, kAlphanumeric_size, c);
}

bool starts_word(char32_t c) {
  if (c < 0x80) return ascii_letter(c) || c == U'$' || c == U'_';
  return c >= 0xAA && is_alphabetic(c);
}

}  // namespace orvendix::shell_parser::unicode
