// JSON written for people: two spaces of indentation per level, each member and element on a
// line of its own, ": " after a name, "[]" and "{}" for empty ones, no final newline. Members
// keep their stored order; a double is its shortest exact text, whole ones with ".0" (1200.0).
#pragma once

#include <boost/json/value.hpp>

#include <string>

namespace orvendix {

std::string pretty_json(const boost::json::value& v);

}  // namespace orvendix
