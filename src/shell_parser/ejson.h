// Extended JSON wrapper documents ({"$oid": ...}, {"$date": ...}, ...) read into typed values.
// Each wrapper's value is checked at least as strictly as the matching shell constructor checks
// its argument; a wrapper whose value does not hold stays a document.
#pragma once

#include "shell_parser/bson_out.h"

#include <bson/bson.h>

#include <string_view>

namespace orvendix::shell_parser::detail {

// True when `key` is one of the wrapper keys ("$oid", "$date", "$numberLong", ...).
bool is_wrapper_key(std::string_view key);

// Writes the value at `it` with every wrapper inside it replaced by its typed value (the wrapper
// test runs before a document's values are converted); returns the type written.
bson_type_t convert_into(BsonOut& out, const bson_iter_t& it, int depth = 0);

// The same for a whole document given as its BSON bytes: a wrapper gives its typed value, any
// other document is written with its values converted.
bson_type_t convert_document(std::string_view doc, BsonOut& out, int depth = 0);

}  // namespace orvendix::shell_parser::detail
