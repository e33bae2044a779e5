/*
 * Builds indented JSON by appending to one string while walking the value tree recursively.
 * Containers place the line breaks and commas around their children; doubles get their own
 * formatting, and the remaining scalars go through Boost's serializer.
 */
#include "json_pretty.h"

#include <boost/json/serialize.hpp>

#include <charconv>
#include <cmath>

namespace orvendix {

namespace json = boost::json;

namespace {

// The shortest text that reads back to the same double, with ".0" on whole numbers (1200.0, not
// Boost's 1.2E3); null for what JSON cannot hold.
std::string double_text(double d) {
  if (!std::isfinite(d)) return "null";
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, r.ptr);
  // 1200 comes out as "1200" and gains ".0", so it still reads back as a double; "0.5" and
  // "1e+300" stay as they are.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

// Starts at the current position without indenting; depth is the level of the line that the value
// begins on, and its closing bracket returns there.
void write(const json::value& v, std::string& out, std::size_t depth) {
  auto newline = [&](std::size_t d) {
    out.push_back('\n');
    out.append(2 * d, ' ');
  };
  if (const auto* o = v.if_object()) {
    if (o->empty()) {
      out += "{}";
      return;
    }
    out.push_back('{');
    bool first = true;
    for (const auto& m : *o) {
      if (!first) out.push_back(',');
      first = false;
      newline(depth + 1);
      // Serializing the name adds the quotes and escapes any special characters in it.
      out += json::serialize(json::string_view(m.key()));
      out += ": ";
      write(m.value(), out, depth + 1);
    }
    newline(depth);
    out.push_back('}');
  } else if (const auto* a = v.if_array()) {
    if (a->empty()) {
      out += "[]";
      return;
    }
    out.push_back('[');
    bool first = true;
    for (const auto& e : *a) {
      if (!first) out.push_back(',');
      first = false;
      newline(depth + 1);
      write(e, out, depth + 1);
    }
    newline(depth);
    out.push_back(']');
  } else if (v.is_double()) {
    out += double_text(v.get_double());
  } else {
    out += json::serialize(v);
  }
}

}  // namespace

std::string pretty_json(const json::value& v) {
  std::string out;
  write(v, out, 0);
  return out;
}

}  // namespace orvendix
