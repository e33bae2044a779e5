// Strict reading of the program's own JSON files: one value, no comments, no trailing commas and
// no key repeated inside an object (a JSON reader would silently keep one of the two).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvendix::strict_json {

// Nothing when `text` is one strict JSON value (white space around it allowed); otherwise the
// reason with its position ("duplicate key at line 3, column 5").
std::optional<std::string> check_syntax(std::string_view text);

}  // namespace orvendix::strict_json
