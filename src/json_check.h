// Strict JSON checks that the value tree cannot make: a key given twice in one object would be
// silently kept once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvendix::json_check {

// Strict syntax, nothing after the document and no repeated key; the reason with its position
// ("duplicate key at line 3, column 5") otherwise.
std::optional<std::string> check_syntax(std::string_view text);

}  // namespace orvendix::json_check
