// Bare words (true, null, MinKey, ...) and shell constructor calls (ObjectId('...'), NumberLong(5),
// ISODate('...'), ...).
#include "shell_parser.h"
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

// Gives -1 for a character that is no hex digit, so callers must test the sign before they combine
// digits.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Trusts the lead byte for the length and does not check the bytes after it, so the text should
// already be UTF-8. A character cut off at the end gives the bits read so far, without reading
// past the view. The bytes E2 82 AC start as 2, become 0x82, then 0x20AC.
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

// Needs i < s.size(). The length comes from the lead byte alone and can reach past the end of the
// text, which is why trim_ws clamps it.
std::size_t utf8_len_at(std::string_view s, std::size_t i) {
  unsigned char b = static_cast<unsigned char>(s[i]);
  return b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
}

// Takes one optional sign and then digits only; an empty text, a lone sign, inner spaces and
// numbers outside 64 bits give nothing. The plus sign is cut off because std::from_chars does not
// accept one.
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

// Lowercases `a` only, so `b` must be given in lower case.
bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  return true;
}

// A String argument of NumberDouble: decimal notation, or inf / infinity / nan in any case.
std::optional<double> string_to_double(std::string_view s) {
  // The sign is taken off first so that the words and the checks below see only the body:
  // "-Infinity" is matched as "infinity" and negated at the end.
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
  // The character filter keeps out hexadecimal and stray words, and the digit test keeps out texts
  // such as "." or "e". The order of the characters is not checked here; decimal_to_double gets
  // the text with its sign put back.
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
  // Without a precision std::to_chars writes the shortest form that reads back as the same double,
  // at most 24 characters, so the buffer cannot run out.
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
  // std::from_chars reads a minus sign but refuses a plus, and would leave the exponent at 0 for
  // "+23".
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  // Counts from the first digit: "1.5e-07" has digits 15 and point -6, giving 0.00000015;
  // "1.25e+01" has digits 125 and point 2, giving 12.5; "1e+23" has point 24, so 23 zeros follow
  // the 1.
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

// Accepts 32 hex digits, or 36 characters with dashes, the latter also in braces or after
// "urn:uuid:". Both wrappers are recognised by total length (36 + 2 and 36 + 9), so what they hold
// must be the dashed form.
std::optional<std::array<std::uint8_t, 16>> parse_uuid(std::string_view s) {
  if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
  else if (s.size() == 45 && s.substr(0, 9) == "urn:uuid:") s = s.substr(9);
  std::string hex;
  if (s.size() == 36) {
    for (std::size_t i = 0; i < 36; ++i) {
      bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
      // Refuses a dash in the wrong place and a missing one alike, so exactly 32 characters reach
      // `hex` and the loop below can index it without a bounds check.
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
  // getrandom may return fewer bytes than asked or be interrupted by a signal; the loop then asks
  // again for the rest.
  while (got < b.size()) {
    ssize_t r = getrandom(b.data() + got, b.size() - got, 0);
    if (r > 0) got += static_cast<std::size_t>(r);
  }
  // Marks the bytes as a version 4 UUID: the high half of byte 6 becomes 4 and the top two bits of
  // byte 8 become 10, so 0xFF turns into 0x4F and 0xBF.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  return b;
}

// The iterator must stand on a String. The view points into the document being read, so it lasts
// only as long as those bytes, and it keeps NUL bytes because the length is the stored one.
std::string_view text_of(const bson_iter_t& it) {
  std::uint32_t len = 0;
  const char* s = bson_iter_utf8(&it, &len);
  return std::string_view(s, len);
}

// (bson_iter_t is over-aligned: it is kept out of templates such as std::optional.)
bool field(const bson_iter_t& doc, std::string_view key, bson_iter_t& out) {
  // Starts again from the document's first key on each call, so fields can be asked for in any
  // order; when a key repeats, the first one is found.
  if (!bson_iter_recurse(&doc, &out)) return false;
  while (bson_iter_next(&out))
    if (std::string_view(bson_iter_key(&out), bson_iter_key_len(&out)) == key) return true;
  return false;
}

// A null pointer or a value that is no whole number counts as 0, and a larger one keeps its low 32
// bits: -1 gives 4294967295 and 2^32 + 5 gives 5.
std::uint32_t low32(const bson_iter_t* it) {
  auto v = it ? whole_number(*it) : std::nullopt;
  return v ? static_cast<std::uint32_t>(static_cast<std::uint64_t>(*v)) : 0;
}

bool is_int(const bson_iter_t& it) { return BSON_ITER_HOLDS_INT32(&it) || BSON_ITER_HOLDS_INT64(&it); }

std::optional<std::int64_t> whole_double(double d) {
  // Only values that fit: a clamped 2^63-1 would stand for a number nobody typed.
  if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
    return std::nullopt;
  // The cast is defined only inside the range tested above. Both bounds are exact doubles: -2^63
  // fits and is let through, while 2^63 is the first value too large. So 3.0 gives 3, and 3.5, NaN
  // and infinity give nothing.
  return static_cast<std::int64_t>(d);
}

// Has an entry for each value of an unsigned byte, so a plain char must be converted before
// indexing. A negative entry makes decode_base64 refuse the text.
constexpr std::int8_t kBase64[256] = {
#define X -1
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
    X, X, X, X, X, X, X, X, X, X, X, 62, X, X, X, 63, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, X, X, X, X, X, X,
    X, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, X, X, X, X, X,
    X, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, X, X, X, X, X,
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
    X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
#undef X
};

}  // namespace

// Needs whole groups of four with their padding; line breaks and spaces are refused like other
// foreign characters. An empty text gives empty bytes, not a failure.
std::optional<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  // Reading the character before the last is in range, since a text that is not empty has at least
  // four here.
  if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const unsigned char c = static_cast<unsigned char>(text[i + k]);
      if (last && k >= 4 - pad) continue;  // the padding, checked above
      if (kBase64[c] < 0) return std::nullopt;
      // Puts four 6-bit values into the low 24 bits, the first one highest, from which the three
      // bytes are cut below. With "QQ==" v is 0x410000, giving the single byte 0x41; with "QR=="
      // it is 0x411000, whose leftover bits make the check below refuse it.
      v |= std::uint32_t(kBase64[c]) << (18 - 6 * k);
    }
    out.push_back(static_cast<char>(v >> 16));
    if (!(last && pad == 2)) out.push_back(static_cast<char>(v >> 8));
    if (!(last && pad >= 1)) out.push_back(static_cast<char>(v));
    // Bits below the last byte must be zero, or two texts would stand for the same bytes.
    if (last && ((pad == 2 && (v & 0xFFFF)) || (pad == 1 && (v & 0xFF)))) return std::nullopt;
  }
  return out;
}

// Works on whole characters, so a space of several bytes is removed entirely or not at all. The
// result is a view into `s` and owns nothing.
std::string_view trim_ws(std::string_view s) {
  while (!s.empty()) {
    std::size_t len = utf8_len_at(s, 0);
    auto cps = code_points(s.substr(0, std::min(len, s.size())));
    if (cps.empty() || !unicode::is_whitespace(cps[0])) break;
    s.remove_prefix(std::min(len, s.size()));
  }
  while (!s.empty()) {
    // Walks back over continuation bytes to the lead byte of the last character, stopping at the
    // start of the text.
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    auto cps = code_points(s.substr(start));
    if (cps.empty() || !unicode::is_whitespace(cps[0])) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

// The sort has to come first, since std::unique removes only neighbours that are equal: "igi"
// becomes "gii" and then "gi". Sorting code points and not bytes keeps a multi-byte option whole.
std::string sorted_options(std::string_view options) {
  auto cps = code_points(options);
  std::sort(cps.begin(), cps.end());
  cps.erase(std::unique(cps.begin(), cps.end()), cps.end());
  std::string opts;
  for (char32_t c : cps) append_utf8(opts, c);
  return opts;
}

// BSON stores both parts as NUL-terminated strings, so a NUL inside one would end it early and
// shift everything after it. The check runs before the first write: on false, `out` is unchanged.
bool write_regex(BsonOut& out, std::string_view pattern, std::string_view options) {
  if (pattern.find('\0') != std::string_view::npos || options.find('\0') != std::string_view::npos) return false;
  // Every option is kept, known to libbson or not ("g" too): the server judges them.
  out.cstring(pattern);
  out.cstring(sorted_options(options));
  return true;
}

// The counterpart of as_i64 for a value still inside a document; both rest on whole_double and
// parse_signed, and a type added to one must be added to the other to keep them alike.
std::optional<std::int64_t> whole_number(const bson_iter_t& it) {
  switch (bson_iter_type(&it)) {
    case BSON_TYPE_INT32: return bson_iter_int32(&it);
    case BSON_TYPE_INT64: return bson_iter_int64(&it);
    case BSON_TYPE_DOUBLE: return whole_double(bson_iter_double(&it));
    case BSON_TYPE_UTF8: return parse_signed(trim_ws(text_of(it)));
    default: return std::nullopt;
  }
}

// Writes the value's bytes at the end of out_ and returns its type, which the caller stores in the
// element header written earlier, as the argument loop below does. Only an opening parenthesis,
// with or without space before it, makes the word a call.
Result<bson_type_t> Parser::identifier_value() {
  const std::size_t start = pos_;
  std::string name = ident();
  // The keyword is skipped, so `new Date()` and `Date()` read alike and errors name the
  // constructor. `start` stays at the keyword.
  if (name == "new") {
    skip_ws();
    name = ident();
  }
  skip_ws();
  if (!has() || byte() != '(') {
    if (name == "true" || name == "false") {
      out_.push(name == "true");
      return BSON_TYPE_BOOL;
    }
    // Null, MinKey and MaxKey have no payload in BSON, so the type alone is returned and nothing
    // is written.
    if (name == "null" || name == "undefined") return BSON_TYPE_NULL;
    if (name == "NaN" || name == "Infinity") {
      out_.f64(name == "NaN" ? std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::infinity());
      return BSON_TYPE_DOUBLE;
    }
    if (name == "MinKey") return BSON_TYPE_MINKEY;
    if (name == "MaxKey") return BSON_TYPE_MAXKEY;
    pos_ = start;
    return err("parse.unknownIdentifier").with("name", name);
  }

  if (auto s = enter(pos_); !s) return std::move(s).error();
  ++pos_;
  // The arguments are written as an array at the end of the output, read, then dropped.
  const std::size_t args_at = out_.begin_doc();
  // A counter and not a flag, because an argument may itself be a call, whose own decrement must
  // not end the state for the outer one.
  ++raw_;
  std::uint32_t index = 0;
  char key_buf[16];
  while (true) {
    skip_ws();
    // Tested before each argument, which allows both an empty list and a comma after the last
    // argument.
    if (has() && byte() == ')') {
      ++pos_;
      break;
    }
    // Kept as an offset, not a pointer: reading the argument can grow the buffer and move it.
    const std::size_t elem = out_.element(index_key(index++, key_buf));
    auto v = value();
    if (!v) return std::move(v).error();
    out_[elem] = static_cast<std::uint8_t>(*v);
    skip_ws();
    if (at_end()) return err("parse.expectedArgSeparator");
    std::size_t len = 0;
    const char32_t c = cp_at(pos_, &len);
    // Steps over the whole character, so that pos_ does not stop inside a multi-byte one.
    pos_ += len;
    if (c == U',') continue;
    if (c == U')') break;
    return err("parse.expectedArgSeparator");
  }
  --raw_;
  out_.end_doc(args_at);
  if (out_.too_large()) return AppError("parse.tooLarge");
  // The arguments need a copy of their own because call writes its result over the place they held
  // in out_. For `ObjectId()` the empty array takes 5 bytes, is cut off, and the 12 bytes of the
  // id land at the same offset.
  const std::string args(reinterpret_cast<const char*>(out_.data()) + args_at, out_.size() - args_at);
  out_.truncate(args_at);
  bson_t view;
  // The view borrows the bytes of `args`, which must stay alive and unchanged until call returns.
  if (!bson_init_static(&view, reinterpret_cast<const std::uint8_t*>(args.data()), args.size()))
    return AppError("parse.tooLarge");
  auto result = call(name, view);
  if (!result) {
    // Drops whatever call wrote before it failed and places the error at the start of the call.
    // Errors inside an argument have already returned from the loop, so `func` names the innermost
    // call that failed.
    out_.truncate(args_at);
    pos_ = start;
    return at(std::move(result).error().with("func", name), start);
  }
  // Gives back the level taken by enter, so that calls side by side do not add up toward
  // kMaxDepth.
  --depth_;
  return result;
}

// Appends the payload of the constructed value to out_ and returns its type; identifier_value
// cleans up after a failure. Names are matched with their case. `args` is the array of arguments
// already read, so nested calls arrive as finished values.
Result<bson_type_t> Parser::call(const std::string& name, const bson_t& args) {
  bson_iter_t it, it1, it2;
  std::size_t count = 0;
  if (bson_iter_init(&it, &args)) {
    while (bson_iter_next(&it)) {
      // Copying an iterator saves its position, and the copies stay usable as long as `args`.
      // Arguments after the second are only counted.
      if (count == 0) it1 = it;
      else if (count == 1) it2 = it;
      ++count;
    }
  }
  const bson_iter_t* first = count > 0 ? &it1 : nullptr;
  const bson_iter_t* second = count > 1 ? &it2 : nullptr;

  if (name == "ObjectId" || name == "ObjectID") {
    bson_oid_t oid;
    if (!first) {
      bson_oid_init(&oid, nullptr);
    } else {
      if (!BSON_ITER_HOLDS_UTF8(first)) return AppError("parse.fn.hexArg");
      const std::string_view s = text_of(*first);
      // bson_oid_init_from_string reports no error, so length and digits have to be checked before
      // it runs.
      if (s.size() != 24 || !std::all_of(s.begin(), s.end(), [](char c) { return hex_value(c) >= 0; }))
        return AppError("parse.fn.hexId");
      bson_oid_init_from_string(&oid, std::string(s).c_str());
    }
    out_.append(oid.bytes, sizeof oid.bytes);
    return BSON_TYPE_OID;
  }

  if (name == "ISODate" || name == "Date") {
    std::int64_t ms;
    if (!first) {
      auto now = std::chrono::system_clock::now().time_since_epoch();
      ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    } else if (BSON_ITER_HOLDS_UTF8(first)) {
      auto d = parse_date(text_of(*first));
      // Keeps the date reader's own error code; identifier_value adds the constructor's name and
      // the place.
      if (!d) return std::move(d).error();
      ms = *d;
    } else if (auto w = BSON_ITER_HOLDS_DOUBLE(first) || is_int(*first) ? whole_number(*first) : std::nullopt) {
      // A number is taken as milliseconds since the epoch, so 1000 is one second after it. A
      // string of digits does not come here: it is read as a date text.
      ms = *w;
    } else {
      return AppError("parse.fn.dateArg");
    }
    out_.le64(static_cast<std::uint64_t>(ms));
    return BSON_TYPE_DATE_TIME;
  }

  if (name == "NumberLong" || name == "Long") {
    // Strings are accepted so that long numbers keep their digits: '9007199254740993' (2^53 + 1)
    // arrives exactly, though no double can hold it.
    auto v = first ? whole_number(*first) : std::nullopt;
    if (!v) return AppError("parse.fn.intArg");
    out_.le64(static_cast<std::uint64_t>(*v));
    return BSON_TYPE_INT64;
  }

  if (name == "NumberInt" || name == "Int32") {
    auto v = first ? whole_number(*first) : std::nullopt;
    // Compared at 64 bits before narrowing, so 2147483648 is refused and does not wrap to
    // -2147483648.
    if (!v || *v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max())
      return AppError("parse.fn.int32Arg");
    out_.le32(static_cast<std::uint32_t>(static_cast<std::int32_t>(*v)));
    return BSON_TYPE_INT32;
  }

  if (name == "NumberDouble" || name == "Double") {
    if (!first) return AppError("parse.fn.numberArg");
    std::optional<double> d;
    switch (bson_iter_type(first)) {
      case BSON_TYPE_DOUBLE: d = bson_iter_double(first); break;
      case BSON_TYPE_INT32: d = bson_iter_int32(first); break;
      // Above 2^53 this rounds to a neighbouring double: 9007199254740993 becomes
      // 9007199254740992.
      case BSON_TYPE_INT64: d = static_cast<double>(bson_iter_int64(first)); break;
      case BSON_TYPE_UTF8: d = string_to_double(text_of(*first)); break;
      default: break;
    }
    if (!d) return AppError("parse.fn.numberArg");
    out_.f64(*d);
    return BSON_TYPE_DOUBLE;
  }

  if (name == "NumberDecimal" || name == "Decimal128") {
    std::string text;
    if (!first) {
      text = "0";
    } else if (BSON_ITER_HOLDS_UTF8(first)) {
      text = text_of(*first);
    } else if (BSON_ITER_HOLDS_DOUBLE(first)) {
      // A double goes in by its shortest digits, so 0.1 becomes the decimal 0.1 and not the long
      // binary expansion behind it.
      text = plain_decimal(bson_iter_double(first));
    } else if (is_int(*first)) {
      // Exact digits: going through a double would lose those above 2^53.
      text = std::to_string(BSON_ITER_HOLDS_INT32(first) ? bson_iter_int32(first) : bson_iter_int64(first));
    } else {
      return AppError("parse.fn.badArg");
    }
    bson_decimal128_t dec;
    // libbson's reader stops at a NUL byte and would take "1.5\0junk" for 1.5.
    if (text.size() > INT32_MAX || text.find('\0') != std::string::npos ||
        !bson_decimal128_from_string_w_len(text.data(), static_cast<int>(text.size()), &dec))
      return AppError("parse.fn.badDecimal");
    // BSON stores the 16 bytes little-endian, so the low half goes first.
    out_.le64(dec.low);
    out_.le64(dec.high);
    return BSON_TYPE_DECIMAL128;
  }

  if (name == "UUID") {
    std::array<std::uint8_t, 16> b;
    if (!first) {
      b = random_uuid();
    } else {
      if (!BSON_ITER_HOLDS_UTF8(first)) return AppError("parse.fn.stringArg");
      auto parsed = parse_uuid(text_of(*first));
      if (!parsed) return AppError("parse.fn.badUuid");
      b = *parsed;
    }
    out_.binary(BSON_SUBTYPE_UUID, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
    return BSON_TYPE_BINARY;
  }

  if (name == "BinData") {
    auto subtype = first ? whole_number(*first) : std::nullopt;
    if (!subtype || !second || !BSON_ITER_HOLDS_UTF8(second)) return AppError("parse.fn.binDataUsage");
    // Checked before the cast to one byte below, which would turn 256 into 0.
    if (*subtype < 0 || *subtype > 255) return AppError("parse.fn.badBase64");
    auto bytes = decode_base64(text_of(*second));
    if (!bytes) return AppError("parse.fn.badBase64");
    out_.binary(static_cast<std::uint8_t>(*subtype), *bytes);
    return BSON_TYPE_BINARY;
  }

  if (name == "Timestamp") {
    std::uint32_t t = 0, i = 0;
    if (count == 1) {
      if (!BSON_ITER_HOLDS_DOCUMENT(first)) return AppError("parse.fn.timestampUsage");
      bson_iter_t f;
      // In the document form a missing field counts as 0, as do both parts when the call has no
      // arguments.
      t = field(*first, "t", f) ? low32(&f) : 0;
      i = field(*first, "i", f) ? low32(&f) : 0;
    } else if (count >= 2) {
      t = low32(first);
      i = low32(second);
    }
    // The increment goes first because a timestamp is one little-endian 64-bit number with the
    // seconds in its high half: Timestamp(1, 2) is stored as 02 00 00 00 01 00 00 00.
    out_.le32(i);
    out_.le32(t);
    return BSON_TYPE_TIMESTAMP;
  }

  if (name == "RegExp") {
    if (!first || !BSON_ITER_HOLDS_UTF8(first)) return AppError("parse.fn.regexpUsage");
    // A second argument that is not a string is treated as no options.
    std::string_view options = second && BSON_ITER_HOLDS_UTF8(second) ? text_of(*second) : std::string_view();
    if (!write_regex(out_, text_of(*first), options)) return AppError("parse.regexHasNul");
    return BSON_TYPE_REGEX;
  }

  if (name == "MinKey") return BSON_TYPE_MINKEY;
  if (name == "MaxKey") return BSON_TYPE_MAXKEY;
  // Reached only after the arguments were read, so a mistake inside them is reported before the
  // unknown name. Words such as `true` followed by a parenthesis end here too.
  return AppError("parse.fn.unknown");
}

}  // namespace orvendix::shell_parser::detail

namespace orvendix::shell_parser {

mongo::BsonValue make_regex(std::string_view pattern, std::string_view options) {
  bson_value_t v{};
  v.value_type = BSON_TYPE_REGEX;
  std::string opts = detail::sorted_options(options);
  // Both strings are allocated by libbson, as its own release of a value expects, and belong to
  // the returned BsonValue from then on.
  v.value.v_regex.regex = bson_strndup(pattern.data(), pattern.size());
  v.value.v_regex.options = bson_strndup(opts.data(), opts.size());
  return mongo::BsonValue::adopt(v);
}

std::optional<std::int64_t> as_i64(const bson_value_t& value) {
  switch (value.value_type) {
    case BSON_TYPE_INT32: return value.value.v_int32;
    case BSON_TYPE_INT64: return value.value.v_int64;
    case BSON_TYPE_DOUBLE: return detail::whole_double(value.value.v_double);
    case BSON_TYPE_UTF8:
      // Passes the stored length, so a NUL inside the string is seen by parse_signed and refused
      // instead of ending the number early.
      return detail::parse_signed(detail::trim_ws(std::string_view(value.value.v_utf8.str, value.value.v_utf8.len)));
    default: return std::nullopt;
  }
}

}  // namespace orvendix::shell_parser
