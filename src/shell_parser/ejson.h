// Extended JSON wrappers read through libbson's Extended JSON reader.
#pragma once

#include "shell_parser/node.h"

#include <optional>
#include <string_view>

namespace orvendix::shell_parser::detail {

// True when `key` is one of the wrapper keys ("$oid", "$date", "$numberLong", ...).
bool is_wrapper_key(std::string_view key);
// The document written as relaxed Extended JSON and read back: the typed value, or nothing when
// the reader refuses it or makes a document of it.
std::optional<Node> read_wrapper(const Node& doc);
// Replaces wrapper documents by their typed values, top down.
void convert(Node& node);

}  // namespace orvendix::shell_parser::detail
