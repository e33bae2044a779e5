// UTF-8 text from bytes that may not be UTF-8.
#pragma once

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

}  // namespace orvendix::utf8
