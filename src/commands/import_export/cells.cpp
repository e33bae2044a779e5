/*
 * Turns CSV text into BSON: convert_cell makes one typed value from one cell, and DocBuilder
 * gathers values under dotted names into a nested document. The parsers integer and number accept
 * a whole text or nothing, so trailing characters make a cell bad instead of being cut off, and
 * infer tries them in turn for types without a branch of their own. split_header_type takes a
 * column's type from its header, lowered because convert_cell compares lower-case names.
 */
#include "commands/import_export/cells.h"

#include "shell_parser.h"
#include "shell_parser/reader.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace orvendix::commands::import_export {

namespace {

mongo::BsonValue make_value(bson_value_t v) { return mongo::BsonValue::adopt(v); }

mongo::BsonValue string_value(std::string_view s) {
  bson_value_t v{};
  v.value_type = BSON_TYPE_UTF8;
  // libbson releases a value's string with bson_free, so the copy must come from bson_malloc. The
  // closing zero is stored but not counted in `len`.
  v.value.v_utf8.str = static_cast<char*>(bson_malloc(s.size() + 1));
  std::memcpy(v.value.v_utf8.str, s.data(), s.size());
  v.value.v_utf8.str[s.size()] = '\0';
  v.value.v_utf8.len = uint32_t(s.size());
  return make_value(v);
}

mongo::BsonValue int32_value(std::int32_t n) {
  bson_value_t v{};
  v.value_type = BSON_TYPE_INT32;
  v.value.v_int32 = n;
  return make_value(v);
}
mongo::BsonValue int64_value(std::int64_t n) {
  bson_value_t v{};
  v.value_type = BSON_TYPE_INT64;
  v.value.v_int64 = n;
  return make_value(v);
}
mongo::BsonValue double_value(double d) {
  bson_value_t v{};
  v.value_type = BSON_TYPE_DOUBLE;
  v.value.v_double = d;
  return make_value(v);
}
mongo::BsonValue bool_value(bool b) {
  bson_value_t v{};
  v.value_type = BSON_TYPE_BOOL;
  v.value.v_bool = b;
  return make_value(v);
}
mongo::BsonValue date_value(std::int64_t ms) {
  bson_value_t v{};
  v.value_type = BSON_TYPE_DATE_TIME;
  v.value.v_datetime = ms;
  return make_value(v);
}

// "+"/"-" and decimal digits only, within the 64-bit range.
std::optional<std::int64_t> integer(std::string_view t) {
  // std::from_chars takes a minus but no plus, so the plus is removed here; the check below stops
  // +-5 from passing as -5.
  if (!t.empty() && t[0] == '+') {
    t.remove_prefix(1);
    if (!t.empty() && t[0] == '-') return std::nullopt;  // one sign at most
  }
  if (t.empty() || (t[0] == '-' && t.size() == 1)) return std::nullopt;
  for (std::size_t i = t[0] == '-' ? 1 : 0; i < t.size(); ++i)
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
  std::int64_t n = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), n);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
  return n;
}

bool digits(std::string_view t, std::size_t& i) {
  const std::size_t start = i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  return i > start;
}

// A signed decimal number, or the words inf, infinity and nan in any case; out-of-range numbers
// give an infinity or zero.
std::optional<double> number(std::string_view t) {
  std::size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  const std::string word = lower(t.substr(i));
  if (word == "inf" || word == "infinity") return negative ? -INFINITY : INFINITY;
  if (word == "nan") return std::numeric_limits<double>::quiet_NaN();
  const std::size_t body = i;
  // The syntax is checked by hand: .5 and 5. pass, but a lone dot or an exponent without digits,
  // as in 1e, does not. from_chars alone would read 1e as 1 and leave the rest.
  const bool whole = digits(t, i);
  bool fraction = false;
  if (i < t.size() && t[i] == '.') {
    ++i;
    fraction = digits(t, i);
  }
  if (!whole && !fraction) return std::nullopt;
  bool negative_exponent = false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative_exponent = t[i++] == '-';
    if (!digits(t, i)) return std::nullopt;
  }
  if (i != t.size()) return std::nullopt;
  double d = 0;
  auto r = std::from_chars(t.data() + body, t.data() + t.size(), d);
  // Overflow and underflow come back as the same error, so the exponent's sign picks the result:
  // 1e400 gives infinity, 1e-400 zero.
  if (r.ec == std::errc::result_out_of_range) d = negative_exponent ? 0.0 : INFINITY;
  else if (r.ec != std::errc()) return std::nullopt;
  return negative ? -d : d;
}

AppError bad(std::string_view cell, const char* expected) {
  return AppError("import.badValue").with("value", cell).with("expected", expected);
}

Cell infer(std::string_view trimmed, std::string_view cell) {
  if (trimmed == "true") return bool_value(true);
  if (trimmed == "false") return bool_value(false);
  if (trimmed.empty()) return string_value(cell);
  // A leading zero keeps the cell as text, so 007 does not lose its zeros; a lone 0 is still an
  // int32 and 0.5 a double.
  if (trimmed.size() >= 2 && trimmed[0] == '0' && trimmed[1] != '.') return string_value(cell);
  if (auto n = integer(trimmed)) {
    // 2147483647 is an int32 and 2147483648 an int64. Whole numbers past 64 bits fail integer and
    // fall through to the double below.
    if (*n >= INT32_MIN && *n <= INT32_MAX) return int32_value(std::int32_t(*n));
    return int64_value(*n);
  }
  // nan, inf and 1e400 are not finite and stay text here, though an explicit double column accepts
  // them.
  if (auto d = number(trimmed); d && std::isfinite(*d)) return double_value(*d);
  return string_value(cell);
}

}  // namespace

std::string lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= 'A' && c <= 'Z') out += char(c - 'A' + 'a');
    else if (c == '\xC3' && i + 1 < s.size() && s[i + 1] == '\x83') out += "\xC3\xA3", ++i;
    else out += c;
  }
  return out;
}

Cell convert_cell(std::string_view type, std::string_view cell) {
  // Parsing works on the trimmed text, while string values and error reports keep the cell with
  // its spaces.
  const std::string_view trimmed = shell_parser::detail::trim_ws(cell);
  if (type == "skip" || type == "ignore") return std::monostate{};
  if (type == "string") return string_value(cell);
  if (type == "int" || type == "int32") {
    auto n = integer(trimmed);
    // An empty cell fails here, as it does for the other number types and for objectid; for a
    // boolean it means false.
    if (!n || *n < INT32_MIN || *n > INT32_MAX) return bad(cell, "int32");
    return int32_value(std::int32_t(*n));
  }
  if (type == "long" || type == "int64") {
    auto n = integer(trimmed);
    if (!n) return bad(cell, "int64");
    return int64_value(*n);
  }
  if (type == "double" || type == "number") {
    auto d = number(trimmed);
    if (!d) return bad(cell, "double");
    return double_value(*d);
  }
  if (type == "decimal") {
    // Read as a decimal text, never pasted into query-syntax text.
    const std::string text(trimmed);
    bson_value_t v{};
    v.value_type = BSON_TYPE_DECIMAL128;
    if (text.empty() || !bson_decimal128_from_string(text.c_str(), &v.value.v_decimal128)) return bad(cell, "decimal");
    return make_value(v);
  }
  if (type == "bool" || type == "boolean") {
    const std::string w = lower(trimmed);
    if (w == "true" || w == "yes" || w == "sim" || w == "1") return bool_value(true);
    if (w == "false" || w == "no" || w == "nao" || w == "n\xC3\xA3o" || w == "0" || w.empty()) return bool_value(false);
    return bad(cell, "boolean");
  }
  if (type == "date") {
    // A bare integer is milliseconds since 1970 and is tried before the date forms, so 2024 means
    // 2.024 seconds after the epoch, not a year.
    if (auto n = integer(trimmed)) return date_value(*n);
    auto ms = shell_parser::parse_date(trimmed);
    if (!ms) return bad(cell, "date");
    return date_value(*ms);
  }
  if (type == "null") {
    bson_value_t v{};
    v.value_type = BSON_TYPE_NULL;
    return make_value(v);
  }
  if (type == "json") {
    auto value = shell_parser::parse_value(trimmed);
    if (!value) return std::move(value).error();
    return std::move(*value);
  }
  if (type == "objectid") {
    // The hex digits alone, or as mongoexport writes them in CSV: ObjectId(<hex>).
    std::string_view hex = trimmed;
    // The 34 characters are 9 for the opening ObjectId( plus 24 digits plus the closing bracket,
    // so the digits start at position 9.
    if (hex.size() == 34 && hex.substr(0, 9) == "ObjectId(" && hex.back() == ')') hex = hex.substr(9, 24);
    if (hex.size() != 24 || !bson_oid_is_valid(hex.data(), 24)) return bad(cell, "ObjectId");
    bson_value_t v{};
    v.value_type = BSON_TYPE_OID;
    bson_oid_init_from_string(&v.value.v_oid, std::string(hex).c_str());
    return make_value(v);
  }
  return infer(trimmed, cell);
}

std::pair<std::string, std::optional<std::string>> split_header_type(std::string_view header) {
  if (header.size() >= 2 && header.substr(header.size() - 2) == "()") {
    const std::string_view before = header.substr(0, header.size() - 2);
    // The last dot splits, so a.b.int() gives a.b and int. A header of just double() has no dot
    // and stays a plain name, brackets included.
    const auto dot = before.rfind('.');
    if (dot != std::string_view::npos) return {std::string(before.substr(0, dot)), lower(before.substr(dot + 1))};
  }
  return {std::string(header), std::nullopt};
}

// Fields sit in a vector and are searched in order, so the built document keeps the order in which
// names were first set. The pointer holds only until the next emplace_back.
DocBuilder::Field* DocBuilder::find(std::string_view name) {
  for (auto& f : fields_)
    if (f.first == name) return &f;
  return nullptr;
}

void DocBuilder::set_path(std::string_view name, mongo::BsonValue value) {
  const auto dot = name.find('.');
  if (dot != std::string_view::npos) {
    // Only the first part is split off; the nested builder handles the rest. Setting a.b to 1, c
    // to 2 and a.d to 3 gives {a: {b: 1, d: 3}, c: 2}.
    const std::string_view head = name.substr(0, dot);
    Field* f = find(head);
    if (!f) {
      fields_.emplace_back(std::string(head), std::make_unique<DocBuilder>());
      f = &fields_.back();
    } else if (!std::holds_alternative<std::unique_ptr<DocBuilder>>(f->second)) {
      f->second = std::make_unique<DocBuilder>();
    }
    std::get<std::unique_ptr<DocBuilder>>(f->second)->set_path(name.substr(dot + 1), std::move(value));
    return;
  }
  // A plain name replaces whatever was there, a nested document included: a.b set to 1 and then a
  // set to 2 gives {a: 2}.
  if (Field* f = find(name)) f->second = std::move(value);
  else fields_.emplace_back(std::string(name), std::move(value));
}

void DocBuilder::append_to(bson_t* out) const {
  for (const auto& [name, v] : fields_) {
    if (const auto* value = std::get_if<mongo::BsonValue>(&v)) {
      bson_append_value(out, name.data(), int(name.size()), &value->get());
    } else {
      bson_t child;
      // The child writes into the parent's buffer, so nothing else may be appended to `out` until
      // the end call closes it.
      bson_append_document_begin(out, name.data(), int(name.size()), &child);
      std::get<std::unique_ptr<DocBuilder>>(v)->append_to(&child);
      bson_append_document_end(out, &child);
    }
  }
}

mongo::Bson DocBuilder::build() const {
  auto out = mongo::make_bson();
  append_to(out.get());
  return out;
}

}  // namespace orvendix::commands::import_export
