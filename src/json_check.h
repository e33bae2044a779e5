// Strict JSON checks that the value tree cannot make: a key given twice in one object would be
// silently kept once.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvendix::json_check {

// Strict syntax, nothing after the document, no repeated key and at most `max_depth` levels of
// nesting; the reason with its position ("duplicate key at line 3, column 5") otherwise.
std::optional<std::string> check_syntax(std::string_view text, std::size_t max_depth = 32);

}  // namespace orvendix::json_check
