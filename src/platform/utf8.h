// UTF-8 text from bytes that may not be UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvendix::utf8 {

// Whether `bytes` is well-formed UTF-8 (no overlong forms, surrogates or code points above
// U+10FFFF).
bool valid(std::string_view bytes);

// `bytes` with each maximal invalid sequence replaced by U+FFFD.
std::string lossy(std::string_view bytes);

// JSON text as ASCII: each character above U+007F written as a \u escape (a surrogate pair above
// U+FFFF) and each maximal invalid sequence as \ufffd. Outside its strings JSON is ASCII, so the
// text reads back as the same value, with `lossy` applied to its strings.
std::string json_ascii(std::string_view json);

// Decodes a byte stream that arrives in pieces: a character split between two pieces is held
// back (at most 3 bytes in `carry`) and delivered whole with the next piece; every maximal
// invalid sequence becomes U+FFFD. Returns the text the carry and `bytes` complete (can be empty).
std::string decode_stream(std::string& carry, std::string_view bytes);

// Calls f(code point) for each character of `bytes` read on its own, each maximal invalid
// sequence (a character cut off at the end included) giving one U+FFFD.
template <class F>
void for_each_code_point(std::string_view bytes, F&& f);

// The length of the well-formed character at bytes[i] and its code point in `cp`; 0 when the
// bytes there are not one, with `bad` set to the length of the maximal invalid prefix to replace
// (`truncated` set when that prefix only lacks bytes beyond the end).
std::size_t decode_one(std::string_view bytes, std::size_t i, char32_t& cp, std::size_t& bad, bool& truncated);

// Whether `a` and `b` are equal with ASCII letters compared without case (option and scheme
// names of connection strings).
inline bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Unicode's White_Space property.
bool is_space(char32_t c);

// `text` without the white space (White_Space) at both ends; invalid bytes count as text.
std::string_view trim(std::string_view text);

// Appends the UTF-8 form of code point `c` to any container of char.
template <class Out>
void append(Out& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(char(c));
  } else if (c < 0x800) {
    out.push_back(char(0xC0 | (c >> 6)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(char(0xE0 | (c >> 12)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (c >> 18)));
    out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  }
}

template <class F>
void for_each_code_point(std::string_view bytes, F&& f) {
  std::size_t i = 0, bad = 0;
  bool truncated = false;
  char32_t cp = 0;
  while (i < bytes.size()) {
    if (std::size_t len = decode_one(bytes, i, cp, bad, truncated)) {
      f(cp);
      i += len;
    } else {
      f(char32_t(0xFFFD));
      i += bad;
    }
  }
}

}  // namespace orvendix::utf8
