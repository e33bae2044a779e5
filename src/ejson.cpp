#include "ejson.h"

#include "error.h"
#include "platform/utf8.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

#include <charconv>
#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvendix::ejson {

namespace json = boost::json;

namespace {

enum class Mode { canonical, relaxed };

// Dates from 1970-01-01 to 9999-12-31T23:59:59.999 are written as text in relaxed mode.
constexpr std::int64_t kMaxRelaxedDate = 253402300799999;

json::string text(const char* s, std::size_t n) {
  if (utf8::valid(std::string_view(s, n))) return json::string(std::string_view(s, n));
  return json::string(AppError::lossy_utf8(std::string_view(s, n)));
}

json::object wrap(std::string_view key, json::value v) {
  json::object o;
  o.emplace(key, std::move(v));
  return o;
}

// Room a double's text may take at `out`: the text and what is written past it and over next
// (the fixed-size copies below let the compiler copy without a call).
constexpr std::size_t kDoubleRoom = 40;

// A double with at most four decimals and an integer part of at most nine digits (prices,
// coordinates, percentages): its shortest text without the general algorithm, written at `out`;
// null when it is not such a number. m / 10^k with m and 10^k exact integers is correctly
// rounded, as reading the text m·10^-k is, so the two agree; the smallest such k gives the
// fewest digits, which at most 13 digits cannot tie; and from 0.001 up the fixed form is the
// shorter (or ties). When some k works, k = 4 does with m·10^(4-k) (a·10^4 is off by far less
// than a half), so one try at k = 4 and its trailing zeros give the smallest.
char* short_decimal_chars(double d, char* out) {
  const double a = std::fabs(d);
  if (!(a >= 0.001 && a < 1e9)) return nullptr;
  // Below 2^52, adding 2^52 and taking it away rounds to the nearest integer (ties to even),
  // as nearbyint does, without a call.
  const double m = (a * 10000 + 0x1p52) - 0x1p52;
  if (m / 10000 != a) return nullptr;
  std::uint64_t significant = std::uint64_t(m);
  if (significant % 10000 == 0) return nullptr;  // a whole number: the general form writes "3.0"
  std::size_t k = 4;
  for (; significant % 10 == 0; --k) significant /= 10;
  char digits[32];
  const std::size_t n = std::size_t(std::to_chars(digits, digits + 16, significant).ptr - digits);  // at most 13
  char* p = out;
  if (d < 0) *p++ = '-';
  const std::size_t whole = n > k ? n - k : 0;  // at most 9
  if (whole) {
    std::memcpy(p, digits, 16);
    p += whole;
  } else {
    *p++ = '0';
  }
  *p++ = '.';
  std::memcpy(p, "000", 3);  // zeros right after the point
  p += n < k ? k - n : 0;
  std::memcpy(p, digits + whole, 16);
  return p + (n - whole);
}

// The shortest text that reads back as the same double (19.99, not 19.989999999999998437), with
// ".0" added to what would read as an integer; exponents as in 1e+300 and 1e-07. Written at
// `out`, which has kDoubleRoom bytes; returns the end.
char* double_chars(double d, char* out) {
  static constexpr char kNan[] = "NaN", kInfinity[] = "Infinity", kMinusInfinity[] = "-Infinity";
  if (std::isnan(d)) return std::copy(kNan, kNan + 3, out);
  if (std::isinf(d)) return d > 0 ? std::copy(kInfinity, kInfinity + 8, out) : std::copy(kMinusInfinity, kMinusInfinity + 9, out);
  if (char* end = short_decimal_chars(d, out)) return end;
  char* end = std::to_chars(out, out + kDoubleRoom - 2, d).ptr;
  if (std::string_view(out, std::size_t(end - out)).find_first_not_of("0123456789-") == std::string_view::npos) {
    *end++ = '.';
    *end++ = '0';
  }
  return end;
}

json::string double_text(double d) {
  char buf[kDoubleRoom];
  return json::string(std::string_view(buf, std::size_t(double_chars(d, buf) - buf)));
}

json::string int_text(std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return json::string(std::string_view(buf, r.ptr - buf));
}

json::string iso8601(std::int64_t ms) {
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  if (int64_t part = ms % 1000)
    n += std::snprintf(buf + n, sizeof buf - n, ".%03" PRId64 "Z", part);
  else
    buf[n++] = 'Z';
  return json::string(std::string_view(buf, n));
}

// Copies n <= 20 bytes from `from` (which has 20 to read) with fixed-size moves, which the
// compiler writes in line; up to 16 bytes past the copy are written over next. Returns the end.
inline char* copy_digits(char* p, const char* from, std::size_t n) {
  std::memcpy(p, from, 16);
  if (n > 16) std::memcpy(p + 16, from + 16, 4);
  return p + n;
}

// A Decimal128's text as libbson writes it (the scientific string of IEEE 754 decimals) when its
// coefficient fits in 64 bits, as money and counts do; 0 for the others (NaN, infinities, wider
// coefficients), which libbson writes. At most 43 characters, and up to 16 written past them.
std::size_t decimal_chars(const bson_decimal128_t& dec, char* out) {
  const std::uint64_t high = dec.high;
  if (((high >> 61) & 3) == 3 || (high & 0x1FFFFFFFFFFFFULL) != 0) return 0;
  const int exponent = int((high >> 49) & 0x3FFF) - 6176;
  static constexpr char kZeros[] = "000000";
  char digits[40];
  const int n = int(std::to_chars(digits, digits + 20, dec.low).ptr - digits);
  const int adjusted = exponent + n - 1;
  char* p = out;
  if (high >> 63) *p++ = '-';
  if (exponent > 0 || adjusted < -6) {
    *p++ = digits[0];
    if (n > 1) {
      *p++ = '.';
      p = copy_digits(p, digits + 1, std::size_t(n - 1));
    }
    *p++ = 'E';
    *p++ = adjusted < 0 ? '-' : '+';
    p = std::to_chars(p, p + 8, adjusted < 0 ? -adjusted : adjusted).ptr;
  } else if (exponent == 0) {
    p = copy_digits(p, digits, std::size_t(n));
  } else if (const int whole = n + exponent; whole > 0) {
    p = copy_digits(p, digits, std::size_t(whole));
    *p++ = '.';
    p = copy_digits(p, digits + whole, std::size_t(n - whole));
  } else {
    *p++ = '0';
    *p++ = '.';
    std::memcpy(p, kZeros, 6);  // at most five: adjusted >= -6
    p += -whole;
    p = copy_digits(p, digits, std::size_t(n));
  }
  return std::size_t(p - out);
}

// Base64 of data[0..len) written at p, four characters at a time; returns the end.
char* base64_chars(char* p, const uint8_t* data, std::size_t len) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::size_t i = 0;
  for (; i + 3 <= len; i += 3, p += 4) {
    const uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
    const char four[4] = {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]};
    std::memcpy(p, four, 4);
  }
  if (const std::size_t rest = len - i) {
    const uint32_t v = uint32_t(data[i]) << 16 | (rest == 2 ? uint32_t(data[i + 1]) << 8 : 0);
    const char four[4] = {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], rest == 2 ? kAlphabet[(v >> 6) & 63] : '=', '='};
    std::memcpy(p, four, 4);
    p += 4;
  }
  return p;
}

json::string base64(const uint8_t* data, std::size_t len) {
  json::string out;
  out.resize((len + 2) / 3 * 4);
  base64_chars(out.data(), data, len);
  return out;
}

json::string oid_text(const bson_oid_t* oid) {
  char buf[25];
  bson_oid_to_string(oid, buf);
  return json::string(std::string_view(buf, 24));
}

json::value convert(const bson_iter_t& it, Mode mode);

json::object convert_document(bson_iter_t& child, Mode mode) {
  json::object o;
  while (bson_iter_next(&child)) {
    json::value v = convert(child, mode);
    o[text(bson_iter_key(&child), bson_iter_key_len(&child))] = std::move(v);
  }
  return o;
}

json::array convert_array(bson_iter_t& child, Mode mode) {
  json::array a;
  while (bson_iter_next(&child)) a.push_back(convert(child, mode));
  return a;
}

json::object scope_or_empty(const uint8_t* data, uint32_t len, Mode mode) {
  bson_t scope;
  bson_iter_t child;
  if (!bson_init_static(&scope, data, len) || !bson_iter_init(&child, &scope)) return {};
  return convert_document(child, mode);
}

json::value convert(const bson_iter_t& it, Mode mode) {
  const bool canonical = mode == Mode::canonical;
  switch (bson_iter_type(&it)) {
    case BSON_TYPE_DOUBLE: {
      double d = bson_iter_double(&it);
      if (!canonical && std::isfinite(d)) return d;
      return wrap("$numberDouble", double_text(d));
    }
    case BSON_TYPE_UTF8: {
      uint32_t len = 0;
      const char* s = bson_iter_utf8(&it, &len);
      return text(s, len);
    }
    case BSON_TYPE_DOCUMENT: {
      bson_iter_t child;
      if (!bson_iter_recurse(&it, &child)) return json::object();
      return convert_document(child, mode);
    }
    case BSON_TYPE_ARRAY: {
      bson_iter_t child;
      if (!bson_iter_recurse(&it, &child)) return json::array();
      return convert_array(child, mode);
    }
    case BSON_TYPE_BINARY: {
      bson_subtype_t subtype;
      uint32_t len = 0;
      const uint8_t* data = nullptr;
      bson_iter_binary(&it, &subtype, &len, &data);
      json::string b64 = base64(data, len);
      char sub[3];
      std::snprintf(sub, sizeof sub, "%02x", unsigned(subtype) & 0xFF);
      json::object inner;
      inner.emplace("base64", b64);
      inner.emplace("subType", std::string_view(sub, 2));
      return wrap("$binary", std::move(inner));
    }
    case BSON_TYPE_UNDEFINED:
      return wrap("$undefined", true);
    case BSON_TYPE_OID:
      return wrap("$oid", oid_text(bson_iter_oid(&it)));
    case BSON_TYPE_BOOL:
      return bson_iter_bool(&it);
    case BSON_TYPE_DATE_TIME: {
      std::int64_t ms = bson_iter_date_time(&it);
      if (!canonical && ms >= 0 && ms <= kMaxRelaxedDate) return wrap("$date", iso8601(ms));
      return wrap("$date", wrap("$numberLong", int_text(ms)));
    }
    case BSON_TYPE_NULL:
      return nullptr;
    case BSON_TYPE_REGEX: {
      const char* options = nullptr;
      const char* pattern = bson_iter_regex(&it, &options);
      json::object inner;
      inner.emplace("pattern", text(pattern, std::strlen(pattern)));
      inner.emplace("options", text(options, std::strlen(options)));
      return wrap("$regularExpression", std::move(inner));
    }
    case BSON_TYPE_DBPOINTER: {
      uint32_t len = 0;
      const char* coll = nullptr;
      const bson_oid_t* oid = nullptr;
      bson_iter_dbpointer(&it, &len, &coll, &oid);
      json::object inner;
      inner.emplace("$ref", text(coll, len));
      inner.emplace("$id", wrap("$oid", oid_text(oid)));
      return wrap("$dbPointer", std::move(inner));
    }
    case BSON_TYPE_CODE: {
      uint32_t len = 0;
      const char* code = bson_iter_code(&it, &len);
      return wrap("$code", text(code, len));
    }
    case BSON_TYPE_SYMBOL: {
      uint32_t len = 0;
      const char* sym = bson_iter_symbol(&it, &len);
      return wrap("$symbol", text(sym, len));
    }
    case BSON_TYPE_CODEWSCOPE: {
      uint32_t len = 0, scope_len = 0;
      const uint8_t* scope = nullptr;
      const char* code = bson_iter_codewscope(&it, &len, &scope_len, &scope);
      json::object o;
      o.emplace("$code", text(code, len));
      o.emplace("$scope", scope_or_empty(scope, scope_len, mode));
      return o;
    }
    case BSON_TYPE_INT32: {
      std::int32_t v = bson_iter_int32(&it);
      if (!canonical) return std::int64_t(v);
      return wrap("$numberInt", int_text(v));
    }
    case BSON_TYPE_TIMESTAMP: {
      uint32_t t = 0, i = 0;
      bson_iter_timestamp(&it, &t, &i);
      json::object inner;
      inner.emplace("t", std::int64_t(t));
      inner.emplace("i", std::int64_t(i));
      return wrap("$timestamp", std::move(inner));
    }
    case BSON_TYPE_INT64: {
      std::int64_t v = bson_iter_int64(&it);
      if (!canonical) return v;
      return wrap("$numberLong", int_text(v));
    }
    case BSON_TYPE_DECIMAL128: {
      bson_decimal128_t dec;
      bson_iter_decimal128(&it, &dec);
      char buf[BSON_DECIMAL128_STRING];
      bson_decimal128_to_string(&dec, buf);
      return wrap("$numberDecimal", json::string(buf));
    }
    case BSON_TYPE_MAXKEY:
      return wrap("$maxKey", 1);
    case BSON_TYPE_MINKEY:
      return wrap("$minKey", 1);
    case BSON_TYPE_EOD:
      break;
  }
  return nullptr;
}


// The text writer. Writes what boost::json's serializer writes for the trees above: the same
// escapes (\" \\ \b \f \n \r \t, other controls as \u00xx), no spaces. Room for a whole
// document is taken before it is walked, so every write below goes through a bare pointer.
//
// A document of n bytes never takes more than 13 n + 16 bytes of text: an element costs at least
// two bytes (its type and the end of its key), and the largest text per byte is that of an empty
// regular expression (4 bytes, 50 characters with its key); escapes write at most six characters
// a byte, and a mended byte three. Sixteen bytes more let strings be copied sixteen bytes at a
// time, the bytes past their end written over next.
constexpr std::size_t text_bound(std::size_t bson_len) { return 13 * bson_len + 16 + 16; }

// Sixteen bytes of text: a bit for each byte JSON must escape (a control, NUL included, '"' or
// '\\') and one for each byte above 0x7F.
struct Scan {
  unsigned escaped, high;
};

inline Scan scan16(const char* s) {
#if defined(__SSE2__)
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  const __m128i last_control = _mm_set1_epi8(0x1F);
  const __m128i controls = _mm_cmpeq_epi8(_mm_max_epu8(b, last_control), last_control);
  const __m128i marks = _mm_or_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8('"')), _mm_cmpeq_epi8(b, _mm_set1_epi8('\\')));
  return {unsigned(_mm_movemask_epi8(_mm_or_si128(controls, marks))), unsigned(_mm_movemask_epi8(b))};
#else
  Scan scan{0, 0};
  for (unsigned k = 0; k < 16; ++k) {
    const unsigned char c = static_cast<unsigned char>(s[k]);
    scan.escaped |= unsigned(c < 0x20 || c == '"' || c == '\\') << k;
    scan.high |= unsigned(c >> 7) << k;
  }
  return scan;
#endif
}

// Little-endian fields of BSON.
inline std::uint32_t u32_at(const uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return BSON_UINT32_FROM_LE(v);
}
inline std::uint64_t u64_at(const uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return BSON_UINT64_FROM_LE(v);
}

// Bytes the walk below reads without further checks: at least a header and a terminator, the
// header giving the length, the last byte a NUL (so that every key's scan ends inside).
inline bool framed(const uint8_t* d, std::uint32_t len) { return len >= 5 && u32_at(d) == len && d[len - 1] == 0; }

}  // namespace

class detail::Writer {
 public:
  // Relaxed mode writes finite doubles, integers and dates of 1970..9999 as the relaxed form
  // does; each is shorter than its canonical text, so the canonical bound holds.
  explicit Writer(CanonicalText& out, Mode mode = Mode::canonical) : out_(out), mode_(mode) {}

  // One top-level document; its CanonicalText::Marks.
  unsigned top_document(const bson_t& doc) {
    bson_iter_t it;
    if (!bson_iter_init(&it, &doc)) {
      out_.append("{}");
      return CanonicalText::not_as_stored;
    }
    out_.reserve(text_bound(doc.len));
    readable(bson_get_data(&doc), doc.len);
    out_.set_end(nested(out_.end(), it, false));
    return marks_;
  }

  // One value, wherever it came from.
  void top_value(const bson_iter_t& it) {
    out_.reserve(text_bound(it.next_off - it.off));  // the element's bytes: type, key and value
    readable(it.raw, it.len);
    out_.set_end(value(out_.end(), it));
  }

 private:
  // Every write below takes the text's end and returns the new one: kept in a register, where a
  // member would be read again after each byte stored (a char store may alias it).

  // The document or array an iterator was set on: walked byte by byte when framed as the walk
  // expects; otherwise the tree writer reads it as the iterator does.
  char* nested(char* p, bson_iter_t& child, bool array) {
    if (framed(child.raw, child.len)) return elements(p, child.raw, child.len, array);
    return tree(p, child, array);
  }

  // The elements of the document or array d[0..len) (framed) between braces or brackets. A
  // document with a key the tree writer must settle (a key that occurs twice, or one that is not
  // UTF-8 and so may collide with another once mended) is left to it.
  char* elements(char* p, const uint8_t* d, std::uint32_t len, bool array) {
    if (char* end = array ? walk<true>(p, d, len) : walk<false>(p, d, len)) return end;
    bson_iter_t it;
    if (bson_iter_init_from_data(&it, d, len)) return tree(p, it, array);
    return array ? put(p, "[]") : put(p, "{}");
  }

  // Each element is read straight from the bytes when plainly well formed; anything else is left
  // to libbson's iterator, set on the element, so that the walk ends where an iterator's ends.
  // Null: the document's keys need the tree writer (what was written is then to be thrown away).
  template <bool Array>
  char* walk(char* p, const uint8_t* d, std::uint32_t len) {
    Seen seen{top_};
    *p++ = Array ? '[' : '{';
    bool first = true;
    // d[o] is a type byte inside the bytes: every element is checked to end before the last.
    for (std::uint32_t o = 4; d[o] != BSON_TYPE_EOD;) {
      char* const mark = p;
      if (!first) *p++ = ',';
      const char* const key = reinterpret_cast<const char*>(d + o + 1);
      std::size_t key_len = 0;
      if constexpr (Array) {
        while (key[key_len]) ++key_len;  // array keys are not written
      } else {
        p = quoted_key(p, key, key_len);
        if (!p) return undo(seen);
        *p++ = ':';
        marks_ |= unsigned(unsigned(static_cast<unsigned char>(*key) - '0') < 10u);  // digit_key
      }
      char* end = plain_value(p, d[o], d, len, o + 2 + std::uint32_t(key_len));
      std::uint32_t next;
      if (end) {
        next = next_;
      } else {
        bson_iter_t it;
        if (!bson_iter_init_from_data(&it, d, len)) return undo(seen);  // framed: cannot fail
        it.next_off = o;
        if (!bson_iter_next(&it)) {
          p = mark;
          break;
        }
        end = value(p, it);
        next = it.next_off;
      }
      if constexpr (!Array)
        if (!first_time(key, key_len, seen)) return undo(seen);
      p = end;
      first = false;
      o = next;
    }
    *p++ = Array ? ']' : '}';
    top_ = seen.base;
    return p;
  }

  // Writes the value of `type` at d[v..] of the document or array d[0..len) when its bytes are
  // plainly well formed, with the same bounds an iterator checks, and sets next_ to where the
  // next element starts. Null when nothing was written: a rarer type, or bytes the iterator must
  // judge.
  char* plain_value(char* p, uint8_t type, const uint8_t* d, std::uint32_t len, std::uint32_t v) {
    if (v >= len) return nullptr;
    const std::uint32_t room = len - v;  // the value must end before the document's last byte
    const uint8_t* const at = d + v;
    switch (type) {
      case BSON_TYPE_DOUBLE: {
        if (room <= 8) return nullptr;
        const std::uint64_t bits = u64_at(at);
        double value;
        std::memcpy(&value, &bits, sizeof value);
        next_ = v + 8;
        return number_double(p, value);
      }
      case BSON_TYPE_UTF8: {
        if (room <= 4) return nullptr;
        const std::uint32_t l = u32_at(at);  // with its NUL
        if (l == 0 || l >= room - 4 || at[4 + l - 1] != 0) return nullptr;
        next_ = v + 4 + l;
        return text(p, reinterpret_cast<const char*>(at + 4), l - 1);
      }
      case BSON_TYPE_DOCUMENT:
      case BSON_TYPE_ARRAY: {
        if (room <= 4) return nullptr;
        const std::uint32_t l = u32_at(at);
        if (l >= room || !framed(at, l)) return nullptr;
        p = elements(p, at, l, type == BSON_TYPE_ARRAY);
        next_ = v + l;  // after the walk, which sets it for its own elements
        return p;
      }
      case BSON_TYPE_BINARY: {
        if (room <= 5) return nullptr;
        const std::uint32_t l = u32_at(at);
        if (l >= room - 5 || at[4] == BSON_SUBTYPE_BINARY_DEPRECATED) return nullptr;
        next_ = v + 5 + l;
        return binary(p, at[4], at + 5, l);
      }
      case BSON_TYPE_OID:
        if (room <= 12) return nullptr;
        next_ = v + 12;
        return oid(p, at);
      case BSON_TYPE_BOOL:
        if (room <= 1 || at[0] > 1) return nullptr;
        next_ = v + 1;
        return at[0] ? put(p, "true") : put(p, "false");
      case BSON_TYPE_DATE_TIME:
        if (room <= 8) return nullptr;
        next_ = v + 8;
        return date(p, std::int64_t(u64_at(at)));
      case BSON_TYPE_INT32:
        if (room <= 4) return nullptr;
        next_ = v + 4;
        return int32(p, std::int32_t(u32_at(at)));
      case BSON_TYPE_INT64:
        if (room <= 8) return nullptr;
        next_ = v + 8;
        return int64(p, std::int64_t(u64_at(at)));
      case BSON_TYPE_TIMESTAMP: {
        if (room <= 8) return nullptr;
        const std::uint64_t stamp = u64_at(at);  // the increment, then the time
        next_ = v + 8;
        return timestamp(p, std::uint32_t(stamp >> 32), std::uint32_t(stamp));
      }
      case BSON_TYPE_DECIMAL128: {
        if (room <= 16) return nullptr;
        bson_decimal128_t dec;
        dec.low = u64_at(at);
        dec.high = u64_at(at + 8);
        next_ = v + 16;
        return decimal(p, dec);
      }
      case BSON_TYPE_NULL:
        next_ = v;
        return put(p, "null");
      default:
        return nullptr;
    }
  }

  // The value an iterator is on: every type.
  char* value(char* p, const bson_iter_t& it) {
    // The type is known once switched on: the values are read in line, without checks.
    switch (bson_iter_type_unsafe(&it)) {
      case BSON_TYPE_DOUBLE:
        return number_double(p, bson_iter_double_unsafe(&it));
      case BSON_TYPE_UTF8: {
        std::size_t len = 0;
        const char* s = bson_iter_utf8_unsafe(&it, &len);
        return text(p, s, len);
      }
      case BSON_TYPE_DOCUMENT:
      case BSON_TYPE_ARRAY: {
        const bool array = bson_iter_type_unsafe(&it) == BSON_TYPE_ARRAY;
        bson_iter_t child;
        if (!bson_iter_recurse(&it, &child)) return array ? put(p, "[]") : put(p, "{}");
        return nested(p, child, array);
      }
      case BSON_TYPE_BINARY: {
        bson_subtype_t subtype;
        uint32_t len = 0;
        const uint8_t* data = nullptr;
        bson_iter_binary(&it, &subtype, &len, &data);
        return binary(p, uint8_t(unsigned(subtype) & 0xFF), data, len);
      }
      case BSON_TYPE_UNDEFINED:
        return put(p, "{\"$undefined\":true}");
      case BSON_TYPE_OID:
        return oid(p, bson_iter_oid_unsafe(&it)->bytes);
      case BSON_TYPE_BOOL:
        return bson_iter_bool_unsafe(&it) ? put(p, "true") : put(p, "false");
      case BSON_TYPE_DATE_TIME:
        return date(p, bson_iter_int64_unsafe(&it));  // a date is stored as an Int64
      case BSON_TYPE_NULL:
        return put(p, "null");
      case BSON_TYPE_REGEX: {
        const char* options = nullptr;
        const char* pattern = bson_iter_regex(&it, &options);
        p = put(p, "{\"$regularExpression\":{\"pattern\":");
        p = text(p, pattern, std::strlen(pattern));
        p = put(p, ",\"options\":");
        p = text(p, options, std::strlen(options));
        return put(p, "}}");
      }
      case BSON_TYPE_DBPOINTER: {
        uint32_t len = 0;
        const char* coll = nullptr;
        const bson_oid_t* id = nullptr;
        bson_iter_dbpointer(&it, &len, &coll, &id);
        p = put(p, "{\"$dbPointer\":{\"$ref\":");
        p = text(p, coll, len);
        p = put(p, ",\"$id\":");
        p = oid(p, id->bytes);
        return put(p, "}}");
      }
      case BSON_TYPE_CODE: {
        uint32_t len = 0;
        const char* code = bson_iter_code(&it, &len);
        p = put(p, "{\"$code\":");
        p = text(p, code, len);
        return put(p, "}");
      }
      case BSON_TYPE_SYMBOL: {
        uint32_t len = 0;
        const char* sym = bson_iter_symbol(&it, &len);
        p = put(p, "{\"$symbol\":");
        p = text(p, sym, len);
        return put(p, "}");
      }
      case BSON_TYPE_CODEWSCOPE: {
        uint32_t len = 0, scope_len = 0;
        const uint8_t* data = nullptr;
        const char* code = bson_iter_codewscope(&it, &len, &scope_len, &data);
        p = put(p, "{\"$code\":");
        p = text(p, code, len);
        p = put(p, ",\"$scope\":");
        bson_t scope;
        bson_iter_t child;
        if (!bson_init_static(&scope, data, scope_len) || !bson_iter_init(&child, &scope))
          p = put(p, "{}");
        else
          p = nested(p, child, false);
        return put(p, "}");
      }
      case BSON_TYPE_INT32:
        return int32(p, bson_iter_int32_unsafe(&it));
      case BSON_TYPE_TIMESTAMP: {
        uint32_t t = 0, i = 0;
        bson_iter_timestamp(&it, &t, &i);
        return timestamp(p, t, i);
      }
      case BSON_TYPE_INT64:
        return int64(p, bson_iter_int64_unsafe(&it));
      case BSON_TYPE_DECIMAL128: {
        bson_decimal128_t dec;
        bson_iter_decimal128_unsafe(&it, &dec);
        return decimal(p, dec);
      }
      case BSON_TYPE_MAXKEY:
        return put(p, "{\"$maxKey\":1}");
      case BSON_TYPE_MINKEY:
        return put(p, "{\"$minKey\":1}");
      case BSON_TYPE_EOD:
        break;
    }
    return put(p, "null");
  }

  char* number_double(char* p, double v) {
    // Within the room of the element's bound (13 bytes of text per byte of BSON).
    if (mode_ == Mode::relaxed && std::isfinite(v)) return double_chars(v, p);
    p = put(p, "{\"$numberDouble\":\"");
    p = double_chars(v, p);
    return put(p, "\"}");
  }

  char* int32(char* p, std::int32_t v) {
    if (mode_ == Mode::relaxed) return integer(p, v);
    p = put(p, "{\"$numberInt\":\"");
    p = integer(p, v);
    return put(p, "\"}");
  }

  char* int64(char* p, std::int64_t v) {
    if (mode_ == Mode::relaxed) return integer(p, v);
    p = put(p, "{\"$numberLong\":\"");
    p = integer(p, v);
    return put(p, "\"}");
  }

  char* date(char* p, std::int64_t ms) {
    if (mode_ == Mode::relaxed && ms >= 0 && ms <= kMaxRelaxedDate) {
      p = put(p, "{\"$date\":\"");
      p = raw(p, iso8601(ms));
      return put(p, "\"}");
    }
    p = put(p, "{\"$date\":{\"$numberLong\":\"");
    p = integer(p, ms);
    return put(p, "\"}}");
  }

  static char* timestamp(char* p, std::uint32_t t, std::uint32_t i) {
    p = put(p, "{\"$timestamp\":{\"t\":");
    p = integer(p, t);
    p = put(p, ",\"i\":");
    p = integer(p, i);
    return put(p, "}}");
  }

  static char* binary(char* p, uint8_t subtype, const uint8_t* data, std::uint32_t len) {
    p = put(p, "{\"$binary\":{\"base64\":\"");
    p = base64_chars(p, data, len);
    p = put(p, "\",\"subType\":\"");
    p = hex_byte(p, subtype);
    return put(p, "\"}}");
  }

  static char* decimal(char* p, const bson_decimal128_t& dec) {
    p = put(p, "{\"$numberDecimal\":\"");
    if (const std::size_t n = decimal_chars(dec, p)) {
      p += n;
    } else {
      bson_decimal128_to_string(&dec, p);  // at most 43 characters and the NUL, overwritten next
      p += std::strlen(p);
    }
    return put(p, "\"}");
  }

  static char* oid(char* p, const uint8_t* bytes) {
    p = put(p, "{\"$oid\":\"");
    for (int i = 0; i < 12; ++i) p = hex_byte(p, bytes[i]);
    return put(p, "\"}");
  }

  // The tree writer's text of the document or array at `child` (rare: repeated or broken keys,
  // odd framing).
  char* tree(char* p, bson_iter_t& child, bool array) {
    // Rare: its keys are not looked at, and its text may not be the stored value's.
    marks_ |= CanonicalText::digit_key | CanonicalText::not_as_stored;
    const std::string s = array ? json::serialize(convert_array(child, mode_)) : json::serialize(convert_document(child, mode_));
    return raw(p, s);  // no longer than the direct text: within the bound
  }

  // A key as it is compared: its length and up to eight first bytes in one word, so that short
  // keys compare in one step.
  struct Key {
    const char* data;
    std::size_t len;
    std::uint64_t head;
    bool operator==(const Key& o) const {
      return len == o.len && head == o.head && (len <= 8 || std::memcmp(data + 8, o.data + 8, len - 8) == 0);
    }
  };

  // The keys of the document being walked: keys_[base..top_), behind a 128-bit filter (a bit per key) that lets most keys pass without a comparison; past 32 keys,
  // a hash set, so that a wide document stays linear.
  struct Seen {
    std::size_t base;
    std::uint64_t filter[2] = {0, 0};
    std::unique_ptr<std::unordered_set<std::string_view>> wide;
  };

  char* undo(const Seen& seen) {
    top_ = seen.base;
    return nullptr;
  }

  // False when the document had the key s[0..n) before. In line: it runs for every key.
  [[gnu::always_inline]] bool first_time(const char* s, std::size_t n, Seen& seen) {
    static constexpr std::uint64_t kFirstBytes[9] = {0, 0xFF, 0xFFFF, 0xFFFFFF, 0xFFFFFFFF, 0xFFFFFFFFFF,
                                                     0xFFFFFFFFFFFF, 0xFFFFFFFFFFFFFF, ~std::uint64_t(0)};
    if (seen.wide) [[unlikely]]
      return seen.wide->insert(std::string_view(s, n)).second;
    std::uint64_t head = 0;
    if (readable(s, 8)) [[likely]]
      std::memcpy(&head, s, 8);
    else
      std::memcpy(&head, s, std::min<std::size_t>(n, 8));
    head &= kFirstBytes[std::min<std::size_t>(n, 8)];
    const std::uint64_t hash = (head ^ n) * 0x9E3779B97F4A7C15ULL;
    std::uint64_t& filter = seen.filter[hash >> 63];
    const std::uint64_t bit = std::uint64_t(1) << ((hash >> 57) & 63);
    const Key key{s, n, head};
    if ((filter & bit) && seen_before(key, seen)) [[unlikely]]
      return false;
    filter |= bit;
    if (top_ == room_) [[unlikely]]
      grow_keys();
    keys_[top_++] = key;
    if (top_ - seen.base > 32) [[unlikely]]
      widen(seen);
    return true;
  }

  [[gnu::noinline]] bool seen_before(const Key& key, const Seen& seen) const {
    return std::find(keys_ + seen.base, keys_ + top_, key) != keys_ + top_;
  }

  [[gnu::noinline]] void grow_keys() {
    std::vector<Key>& keys = thread_keys();
    keys.resize(std::max<std::size_t>(64, 2 * keys.size()));
    keys_ = keys.data();
    room_ = keys.size();
  }

  [[gnu::noinline]] void widen(Seen& seen) {
    seen.wide = std::make_unique<std::unordered_set<std::string_view>>();
    for (std::size_t i = seen.base; i < top_; ++i) seen.wide->insert(std::string_view(keys_[i].data, keys_[i].len));
    top_ = seen.base;
  }

  // A string value: bytes that are not UTF-8 become U+FFFD.
  char* text(char* p, const char* s, std::size_t n) {
    if (char* end = quoted(p, s, n)) return end;
    const std::string mended = AppError::lossy_utf8(std::string_view(s, n));
    return quoted(p, mended.data(), mended.size());
  }

  // Writes s quoted and escaped in one scan, sixteen bytes at a time; null when it holds a byte
  // above 0x7F and is not UTF-8 (what was written is then to be thrown away). Validation runs
  // only for such strings.
  char* quoted(char* p, const char* s, std::size_t n) {
    *p++ = '"';
    // Inside the document a short end may be read as a whole chunk.
    const bool padded = readable(s, n + 16);
    unsigned high = 0;
    std::size_t i = 0;
    while (i < n) {
      const std::size_t take = std::min<std::size_t>(n - i, 16);
      if (take < 16 && !padded) break;
      const Scan scan = scan16(s + i);
      const unsigned valid = (1u << take) - 1;
      high |= scan.high & valid;
      const unsigned escaped = scan.escaped & valid;
      // The bytes before the first to escape go out at once; the bytes past them are written
      // over next.
      std::memcpy(p, s + i, 16);
      const std::size_t plain = escaped ? std::size_t(__builtin_ctz(escaped)) : take;
      p += plain;
      i += plain;
      if (plain < take) p = escape(p, static_cast<unsigned char>(s[i++]));
    }
    for (; i < n; ++i) p = plain_or_escaped(p, static_cast<unsigned char>(s[i]), high);
    *p++ = '"';
    if (high && !utf8::valid(std::string_view(s, n))) return nullptr;
    return p;
  }

  // Writes the NUL-terminated key at s quoted and escaped, and sets `len` to its length; null
  // when it holds a byte above 0x7F and is not UTF-8 (what was written is then to be thrown
  // away). The document's last byte is a NUL, so the scan ends inside it.
  char* quoted_key(char* p, const char* s, std::size_t& len) {
    *p++ = '"';
    unsigned high = 0;
    std::size_t i = 0;
    bool ended = false;
    while (!ended && readable(s + i, 16)) {
      const Scan scan = scan16(s + i);
      std::memcpy(p, s + i, 16);
      const unsigned plain = scan.escaped ? unsigned(__builtin_ctz(scan.escaped)) : 16;
      high |= scan.high & ((1u << plain) - 1);
      p += plain;
      i += plain;
      if (plain == 16) continue;
      if (s[i] == '\0')
        ended = true;
      else
        p = escape(p, static_cast<unsigned char>(s[i++]));
    }
    if (!ended)
      for (; s[i]; ++i) p = plain_or_escaped(p, static_cast<unsigned char>(s[i]), high);
    *p++ = '"';
    len = i;
    if (high && !utf8::valid(std::string_view(s, i))) return nullptr;
    return p;
  }

  static char* plain_or_escaped(char* p, unsigned char c, unsigned& high) {
    high |= c >> 7;
    if (c >= 0x20 && c != '"' && c != '\\') {
      *p++ = char(c);
      return p;
    }
    return escape(p, c);
  }

  // A character JSON must escape: \" \\ \b \f \n \r \t, other controls as \u00xx.
  static char* escape(char* p, unsigned char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    *p++ = '\\';
    switch (c) {
      case '"': *p++ = '"'; break;
      case '\\': *p++ = '\\'; break;
      case '\b': *p++ = 'b'; break;
      case '\f': *p++ = 'f'; break;
      case '\n': *p++ = 'n'; break;
      case '\r': *p++ = 'r'; break;
      case '\t': *p++ = 't'; break;
      default:
        p = put(p, "u00");
        *p++ = kHex[c >> 4];
        *p++ = kHex[c & 15];
    }
    return p;
  }

  template <std::size_t N>
  static char* put(char* p, const char (&literal)[N]) {
    std::memcpy(p, literal, N - 1);
    return p + N - 1;
  }

  static char* raw(char* p, std::string_view s) {
    std::memcpy(p, s.data(), s.size());
    return p + s.size();
  }

  template <class Int>
  static char* integer(char* p, Int v) {
    return std::to_chars(p, p + 24, v).ptr;
  }

  static char* hex_byte(char* p, uint8_t b) {
    static constexpr char kHex[] = "0123456789abcdef";
    p[0] = kHex[b >> 4];
    p[1] = kHex[b & 15];
    return p + 2;
  }

  void readable(const uint8_t* data, std::size_t len) {
    readable_begin_ = reinterpret_cast<std::uintptr_t>(data);
    readable_end_ = readable_begin_ + len;
  }
  // Whether s[0..n) lies inside the document being written.
  bool readable(const char* s, std::size_t n) const {
    const auto at = reinterpret_cast<std::uintptr_t>(s);
    return at >= readable_begin_ && at + n <= readable_end_;
  }

  CanonicalText& out_;
  const Mode mode_;
  // Where the element plain_value wrote ends in its document.
  std::uint32_t next_ = 0;
  // The CanonicalText::Marks of what was written so far.
  unsigned marks_ = 0;

  // The bytes of the document being written.
  std::uintptr_t readable_begin_ = 0, readable_end_ = 0;
  // The keys of the documents being written, outermost first: keys_[0..top_) of room_. One
  // list a thread, so that its room is kept from one document to the next.
  Key* keys_ = thread_keys().data();
  std::size_t top_ = 0, room_ = thread_keys().size();
  static std::vector<Key>& thread_keys() {
    static thread_local std::vector<Key> keys;
    return keys;
  }
};


json::value doc_to_json(const bson_t& doc) {
  bson_iter_t it;
  if (!bson_iter_init(&it, &doc)) return json::object();
  return convert_document(it, Mode::canonical);
}

CanonicalText::~CanonicalText() { std::free(data_); }

CanonicalText::CanonicalText(CanonicalText&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)), capacity_(std::exchange(o.capacity_, 0)) {}

CanonicalText& CanonicalText::operator=(CanonicalText&& o) noexcept {
  if (this != &o) {
    std::free(data_);
    data_ = std::exchange(o.data_, nullptr);
    size_ = std::exchange(o.size_, 0);
    capacity_ = std::exchange(o.capacity_, 0);
  }
  return *this;
}

unsigned CanonicalText::document(const bson_t& doc) { return detail::Writer(*this).top_document(doc); }

void CanonicalText::value(const bson_iter_t& it) { detail::Writer(*this).top_value(it); }

void CanonicalText::append(std::string_view json) {
  reserve(json.size());
  std::memcpy(data_ + size_, json.data(), json.size());
  size_ += json.size();
}

std::string CanonicalText::take() {
  std::string out(view());
  *this = CanonicalText();
  return out;
}

void CanonicalText::reserve(std::size_t more) {
  if (capacity_ - size_ >= more) return;
  const std::size_t capacity = std::max(size_ + more, capacity_ * 2);
  void* grown = std::realloc(data_, capacity);
  if (!grown) throw std::bad_alloc();
  data_ = static_cast<char*>(grown);
  capacity_ = capacity;
}

void append_canonical(const bson_t& doc, std::string& out) {
  CanonicalText text;
  text.document(doc);
  out += text.view();
}

void append_relaxed(const bson_t& doc, std::string& out) {
  CanonicalText text;
  detail::Writer(text, Mode::relaxed).top_document(doc);
  out += text.view();
}

json::value bson_to_relaxed(const bson_iter_t& it) { return convert(it, Mode::relaxed); }

json::value bson_to_relaxed(const bson_t& doc) {
  bson_iter_t it;
  if (!bson_iter_init(&it, &doc)) return json::object();
  return convert_document(it, Mode::relaxed);
}

json::value bson_to_relaxed(const bson_value_t& value) {
  // libbson iterates values only inside a document: wrap the one value.
  bson_t holder = BSON_INITIALIZER;
  json::value out = nullptr;
  bson_iter_t it;
  if (bson_append_value(&holder, "", 0, &value) && bson_iter_init(&it, &holder) && bson_iter_next(&it))
    out = convert(it, Mode::relaxed);
  bson_destroy(&holder);
  return out;
}

std::optional<bson_iter_t> get_path(const bson_t& doc, std::string_view path) {
  bson_iter_t it;
  if (!bson_iter_init(&it, &doc)) return std::nullopt;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = path.find('.', start);
    const std::string_view segment =
        path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    bool found = false;
    while (bson_iter_next(&it)) {
      if (std::string_view(bson_iter_key(&it), bson_iter_key_len(&it)) == segment) {
        found = true;
        break;
      }
    }
    if (!found) return std::nullopt;
    if (dot == std::string_view::npos) return it;
    bson_iter_t child;
    if (!BSON_ITER_HOLDS_DOCUMENT(&it) || !bson_iter_recurse(&it, &child)) return std::nullopt;
    it = child;
    start = dot + 1;
  }
}

std::optional<double> bson_f64(const bson_iter_t& it) {
  switch (bson_iter_type(&it)) {
    case BSON_TYPE_DOUBLE:
      return bson_iter_double(&it);
    case BSON_TYPE_INT32:
      return double(bson_iter_int32(&it));
    case BSON_TYPE_INT64:
      return double(bson_iter_int64(&it));
    case BSON_TYPE_DECIMAL128: {
      bson_decimal128_t dec;
      bson_iter_decimal128(&it, &dec);
      char buf[BSON_DECIMAL128_STRING];
      bson_decimal128_to_string(&dec, buf);
      const char* end = buf + std::strlen(buf);
      double d = 0;
      // from_chars: locale-independent, reads "NaN" and "Infinity" too.
      auto r = std::from_chars(buf, end, d);
      if (r.ptr != end) return std::nullopt;
      if (r.ec == std::errc::result_out_of_range) {
        // Beyond the double range: an infinity for a large exponent, zero for a small one.
        const char* e = std::strchr(buf, 'E');
        const bool negative = buf[0] == '-';
        if (e && e[1] == '+') return negative ? -HUGE_VAL : HUGE_VAL;
        return negative ? -0.0 : 0.0;
      }
      if (r.ec != std::errc()) return std::nullopt;
      return d;
    }
    default:
      return std::nullopt;
  }
}

std::optional<double> get_path_f64(const bson_t& doc, std::string_view path) {
  auto it = get_path(doc, path);
  if (!it) return std::nullopt;
  return bson_f64(*it);
}

bool has_digit_key(const boost::json::value& v) {
  if (const auto* o = v.if_object()) {
    for (const auto& [k, x] : *o)
      if ((!k.empty() && k[0] >= '0' && k[0] <= '9') || has_digit_key(x)) return true;
  } else if (const auto* a = v.if_array()) {
    for (const auto& x : *a)
      if (has_digit_key(x)) return true;
  }
  return false;
}

}  // namespace orvendix::ejson
