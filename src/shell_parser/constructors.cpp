// Bare words (true, null, MinKey, ...) and shell constructor calls (ObjectId('...'), NumberLong(5),
// ISODate('...'), ...).
#include "hex.h"
#include "shell_parser.h"
#include "shell_parser/ejson.h"
#include "shell_parser/reader.h"
#include "shell_parser/unicode.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>

namespace orvendix::shell_parser::detail {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char b = p[i];
    int len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len && i + k < n; ++k) c = (c << 6) | (p[i + k] & 0x3F);
    out.push_back(c);
    i += len;
  }
  return out;
}

std::size_t utf8_len_at(std::string_view s, std::size_t i) {
  unsigned char b = static_cast<unsigned char>(s[i]);
  return b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
}

std::optional<std::int64_t> parse_signed(std::string_view t) {
  if (t.empty()) return std::nullopt;
  std::size_t i = 0;
  bool neg = false;
  if (t[0] == '+' || t[0] == '-') {
    neg = t[0] == '-';
    i = 1;
  }
  if (i == t.size()) return std::nullopt;
  for (std::size_t k = i; k < t.size(); ++k)
    if (t[k] < '0' || t[k] > '9') return std::nullopt;
  std::int64_t v = 0;
  // Negative values are parsed with their sign so that -2^63 fits.
  std::string text = neg ? "-" + std::string(t.substr(i)) : std::string(t.substr(i));
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  return true;
}

// A String argument of NumberDouble: decimal notation, or inf / infinity / nan in any case.
std::optional<double> string_to_double(std::string_view s) {
  std::string_view t = trim_ws(s);
  bool neg = false;
  std::string_view body = t;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  if (ieq(body, "inf") || ieq(body, "infinity"))
    return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (ieq(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // One sign only: "+-5" is no number.
  if (body.empty() || body[0] == '+' || body[0] == '-') return std::nullopt;
  bool digit = false;
  for (char c : body) {
    if (c >= '0' && c <= '9') digit = true;
    else if (c != '.' && c != 'e' && c != 'E' && c != '+' && c != '-') return std::nullopt;
  }
  if (!digit) return std::nullopt;
  return decimal_to_double((neg ? "-" : "") + std::string(body));
}

// The shortest digits that read back as `d`, written without an exponent (1e23 gives a 1 and 23
// zeros, not the double's exact expansion 99999999999999991611392).
std::string plain_decimal(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view s(buf, std::size_t(r.ptr - buf));  // "-1.5e-07", "1e+23", "inf", "nan"
  const std::size_t e = s.find('e');
  if (!std::isfinite(d) || e == std::string_view::npos) return std::string(s);
  std::string out;
  std::string_view mantissa = s.substr(0, e);
  if (mantissa.front() == '-') {
    out.push_back('-');
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits.push_back(c);
  int exponent = 0;
  std::string_view exp_text = s.substr(e + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  const int point = exponent + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(std::size_t(-point), '0');
    out += digits;
  } else if (std::size_t(point) >= digits.size()) {
    out += digits;
    out.append(std::size_t(point) - digits.size(), '0');
  } else {
    out.append(digits, 0, std::size_t(point));
    out.push_back('.');
    out.append(digits, std::size_t(point));
  }
  return out;
}

std::optional<std::array<std::uint8_t, 16>> parse_uuid(std::string_view s) {
  if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
  else if (s.size() == 45 && s.substr(0, 9) == "urn:uuid:") s = s.substr(9);
  std::string hex;
  if (s.size() == 36) {
    for (std::size_t i = 0; i < 36; ++i) {
      bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash_place != (s[i] == '-')) return std::nullopt;
      if (!dash_place) hex.push_back(s[i]);
    }
  } else if (s.size() == 32) {
    hex = s;
  } else {
    return std::nullopt;
  }
  std::array<std::uint8_t, 16> out{};
  for (std::size_t i = 0; i < 16; ++i) {
    int hi = hex_value(hex[2 * i]), lo = hex_value(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return out;
}

std::array<std::uint8_t, 16> random_uuid() {
  std::array<std::uint8_t, 16> b{};
  std::size_t got = 0;
  while (got < b.size()) {
    ssize_t r = getrandom(b.data() + got, b.size() - got, 0);
    if (r > 0) got += static_cast<std::size_t>(r);
  }
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  return b;
}

Node binary(bson_subtype_t subtype, const std::uint8_t* data, std::size_t len) {
  Node n = Node::of(BSON_TYPE_BINARY);
  n.s.subtype = subtype;
  n.text.assign(reinterpret_cast<const char*>(data), len);
  return n;
}

Node doc1(std::string key, Node value) {
  Node d = Node::of(BSON_TYPE_DOCUMENT);
  d.keys.push_back(std::move(key));
  d.items.push_back(std::move(value));
  return d;
}

const Node* field(const Node& doc, std::string_view key) {
  for (std::size_t i = 0; i < doc.keys.size(); ++i)
    if (doc.keys[i] == key) return &doc.items[i];
  return nullptr;
}

std::uint32_t low32(const Node* n) {
  if (!n) return 0;
  auto v = whole_number(*n);
  return v ? static_cast<std::uint32_t>(static_cast<std::uint64_t>(*v)) : 0;
}

bool is_int(const Node& n) { return n.type == BSON_TYPE_INT32 || n.type == BSON_TYPE_INT64; }

}  // namespace

std::string_view trim_ws(std::string_view s) {
  while (!s.empty()) {
    std::size_t len = utf8_len_at(s, 0);
    auto cps = code_points(s.substr(0, std::min(len, s.size())));
    if (cps.empty() || !unicode::is_whitespace(cps[0])) break;
    s.remove_prefix(std::min(len, s.size()));
  }
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    auto cps = code_points(s.substr(start));
    if (cps.empty() || !unicode::is_whitespace(cps[0])) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

Node regex_node(std::string pattern, std::string_view options) {
  auto cps = code_points(options);
  std::sort(cps.begin(), cps.end());
  cps.erase(std::unique(cps.begin(), cps.end()), cps.end());
  std::string opts;
  for (char32_t c : cps) append_utf8(opts, c);
  return Node::of_regex(std::move(pattern), std::move(opts));
}

std::optional<std::int64_t> whole_number(const Node& n) {
  switch (n.type) {
    case BSON_TYPE_INT32: return n.s.i32;
    case BSON_TYPE_INT64: return n.s.i64;
    case BSON_TYPE_DOUBLE: {
      double d = n.s.d;
      // Only values that fit: a clamped 2^63-1 would stand for a number nobody typed.
      if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
        return std::nullopt;
      return static_cast<std::int64_t>(d);
    }
    case BSON_TYPE_UTF8: return parse_signed(trim_ws(n.text));
    default: return std::nullopt;
  }
}

Result<Node> Parser::identifier_value() {
  const std::size_t start = pos_;
  std::string name = ident();
  if (name == "new") {
    skip_ws();
    name = ident();
  }
  skip_ws();
  if (!has() || peek() != U'(') {
    if (name == "true") return Node::of_bool(true);
    if (name == "false") return Node::of_bool(false);
    if (name == "null" || name == "undefined") return Node::of(BSON_TYPE_NULL);
    if (name == "NaN") return Node::of_double(std::numeric_limits<double>::quiet_NaN());
    if (name == "Infinity") return Node::of_double(std::numeric_limits<double>::infinity());
    if (name == "MinKey") return Node::of(BSON_TYPE_MINKEY);
    if (name == "MaxKey") return Node::of(BSON_TYPE_MAXKEY);
    pos_ = start;
    return err("parse.unknownIdentifier").with("name", name);
  }

  if (auto s = enter(pos_); !s) return std::move(s).error();
  struct Leave { Parser* p; ~Leave() { p->leave(); } } leave{this};
  ++pos_;
  std::vector<Node> args;
  while (true) {
    skip_ws();
    if (has() && peek() == U')') {
      ++pos_;
      break;
    }
    auto v = value();
    if (!v) return std::move(v).error();
    args.push_back(std::move(v).value());
    skip_ws();
    if (at_end()) return err("parse.expectedArgSeparator");
    char32_t c = text_[pos_++];
    if (c == U',') continue;
    if (c == U')') break;
    return err("parse.expectedArgSeparator");
  }
  auto result = call(name, args);
  if (!result) {
    pos_ = start;
    return at(std::move(result).error().with("func", name), start);
  }
  return result;
}

Result<Node> Parser::call(const std::string& name, std::vector<Node>& args) {
  const Node* first = args.size() > 0 ? &args[0] : nullptr;
  const Node* second = args.size() > 1 ? &args[1] : nullptr;

  if (name == "ObjectId" || name == "ObjectID") {
    Node n = Node::of(BSON_TYPE_OID);
    if (!first) {
      bson_oid_init(&n.s.oid, nullptr);
      return n;
    }
    if (first->type != BSON_TYPE_UTF8) return AppError("parse.fn.hexArg");
    const std::string& s = first->text;
    if (s.size() != 24 || !std::all_of(s.begin(), s.end(), [](char c) { return hex_value(c) >= 0; }))
      return AppError("parse.fn.hexId");
    bson_oid_init_from_string(&n.s.oid, s.c_str());
    return n;
  }

  if (name == "ISODate" || name == "Date") {
    if (!first) {
      auto now = std::chrono::system_clock::now().time_since_epoch();
      return Node::of_date(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    }
    if (first->type == BSON_TYPE_UTF8) {
      auto ms = parse_date(first->text);
      if (!ms) return std::move(ms).error();
      return Node::of_date(*ms);
    }
    if (first->type == BSON_TYPE_DOUBLE || is_int(*first))
      if (auto ms = whole_number(*first)) return Node::of_date(*ms);
    return AppError("parse.fn.dateArg");
  }

  if (name == "NumberLong" || name == "Long") {
    if (!first) return AppError("parse.fn.intArg");
    auto v = whole_number(*first);
    if (!v) return AppError("parse.fn.intArg");
    return Node::of_int64(*v);
  }

  if (name == "NumberInt" || name == "Int32") {
    auto v = first ? whole_number(*first) : std::nullopt;
    if (!v || *v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max())
      return AppError("parse.fn.int32Arg");
    return Node::of_int32(static_cast<std::int32_t>(*v));
  }

  if (name == "NumberDouble" || name == "Double") {
    if (!first) return AppError("parse.fn.numberArg");
    switch (first->type) {
      case BSON_TYPE_DOUBLE: return Node::of_double(first->s.d);
      case BSON_TYPE_INT32: return Node::of_double(first->s.i32);
      case BSON_TYPE_INT64: return Node::of_double(static_cast<double>(first->s.i64));
      case BSON_TYPE_UTF8:
        if (auto d = string_to_double(first->text)) return Node::of_double(*d);
        return AppError("parse.fn.numberArg");
      default: return AppError("parse.fn.numberArg");
    }
  }

  if (name == "NumberDecimal" || name == "Decimal128") {
    std::string text;
    if (!first) {
      text = "0";
    } else if (first->type == BSON_TYPE_UTF8) {
      text = first->text;
    } else if (first->type == BSON_TYPE_DOUBLE) {
      text = plain_decimal(first->s.d);
    } else if (is_int(*first)) {
      // Exact digits: going through a double would lose those above 2^53.
      text = std::to_string(first->type == BSON_TYPE_INT32 ? first->s.i32 : first->s.i64);
    } else {
      return AppError("parse.fn.badArg");
    }
    Node n = Node::of(BSON_TYPE_DECIMAL128);
    if (!bson_decimal128_from_string_w_len(text.data(), static_cast<int>(text.size()), &n.s.dec))
      return AppError("parse.fn.badDecimal");
    return n;
  }

  if (name == "UUID") {
    if (!first) {
      auto b = random_uuid();
      return binary(BSON_SUBTYPE_UUID, b.data(), b.size());
    }
    if (first->type != BSON_TYPE_UTF8) return AppError("parse.fn.stringArg");
    auto b = parse_uuid(first->text);
    if (!b) return AppError("parse.fn.badUuid");
    return binary(BSON_SUBTYPE_UUID, b->data(), b->size());
  }

  if (name == "BinData") {
    auto subtype = first ? whole_number(*first) : std::nullopt;
    if (!subtype || !second || second->type != BSON_TYPE_UTF8) return AppError("parse.fn.binDataUsage");
    if (*subtype < 0 || *subtype > 255) return AppError("parse.fn.badBase64");
    std::string sub = hex(std::string(1, char(*subtype)));
    Node inner = Node::of(BSON_TYPE_DOCUMENT);
    inner.keys = {"base64", "subType"};
    inner.items.push_back(Node::of_string(second->text));
    inner.items.push_back(Node::of_string(std::move(sub)));
    auto typed = read_wrapper(doc1("$binary", std::move(inner)));
    if (!typed || typed->type != BSON_TYPE_BINARY) return AppError("parse.fn.badBase64");
    return std::move(*typed);
  }

  if (name == "Timestamp") {
    Node n = Node::of(BSON_TYPE_TIMESTAMP);
    if (args.size() == 1) {
      if (!first->is_document()) return AppError("parse.fn.timestampUsage");
      n.s.ts = {low32(field(*first, "t")), low32(field(*first, "i"))};
    } else if (args.size() >= 2) {
      n.s.ts = {low32(first), low32(second)};
    } else {
      n.s.ts = {0, 0};
    }
    return n;
  }

  if (name == "RegExp") {
    if (!first || first->type != BSON_TYPE_UTF8) return AppError("parse.fn.regexpUsage");
    std::string options = second && second->type == BSON_TYPE_UTF8 ? second->text : std::string();
    if (first->text.find('\0') != std::string::npos || options.find('\0') != std::string::npos)
      return AppError("parse.regexHasNul");
    return regex_node(first->text, options);
  }

  if (name == "MinKey") return Node::of(BSON_TYPE_MINKEY);
  if (name == "MaxKey") return Node::of(BSON_TYPE_MAXKEY);
  return AppError("parse.fn.unknown");
}

}  // namespace orvendix::shell_parser::detail

namespace orvendix::shell_parser {

mongo::BsonValue make_regex(std::string_view pattern, std::string_view options) {
  mongo::BsonValue out;
  detail::to_value(detail::regex_node(std::string(pattern), options), out);
  return out;
}

std::optional<std::int64_t> as_i64(const bson_value_t& value) {
  switch (value.value_type) {
    case BSON_TYPE_INT32: return value.value.v_int32;
    case BSON_TYPE_INT64: return value.value.v_int64;
    case BSON_TYPE_DOUBLE: return detail::whole_number(detail::Node::of_double(value.value.v_double));
    case BSON_TYPE_UTF8:
      return detail::whole_number(
          detail::Node::of_string(std::string(value.value.v_utf8.str, value.value.v_utf8.len)));
    default: return std::nullopt;
  }
}

}  // namespace orvendix::shell_parser
