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

}  // namespace orvendix::utf8
