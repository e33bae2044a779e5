/*
 * Turns shell text into BSON value bytes in one forward pass. Parser::over() checks the UTF-8
 * first, and later decoding relies on that check. value() picks a reader from the first character;
 * the reader appends its bytes to out_ and returns the type, which array() and object() then patch
 * into the type byte reserved ahead of the key. Nested calls share pos_, depth_, raw_ and the
 * keys_ stack, so an object cuts keys_ back to its starting size when it closes. object() finishes
 * in close_object(), which rewrites the bytes only for repeated keys or an outermost wrapper.
 */
#include "shell_parser/reader.h"

#include "shell_parser.h"
#include "shell_parser/ejson.h"
#include "shell_parser/unicode.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <unordered_map>

namespace orvendix::shell_parser::detail {
namespace {

bool ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
// Gives -1 for anything that is not a hex digit, so callers test the sign before using the value.
int hex_digit(char32_t c) {
  if (c >= U'0' && c <= U'9') return int(c - U'0');
  if (c >= U'a' && c <= U'f') return int(c - U'a') + 10;
  if (c >= U'A' && c <= U'F') return int(c - U'A') + 10;
  return -1;
}
bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
// Returns the index of the first bad byte, or npos.
std::size_t check_utf8(std::string_view in) {
  // Unsigned bytes are needed here: with a signed char, the comparison with 0x80 would hold for
  // lead bytes too.
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = in.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    int len;
    // `min` is the smallest code point that needs this length, so C0 80, which decodes to 0, fails
    // against 0x80 as overlong.
    char32_t c, min;
    if ((b & 0xE0) == 0xC0) { len = 2; c = b & 0x1F; min = 0x80; }
    else if ((b & 0xF0) == 0xE0) { len = 3; c = b & 0x0F; min = 0x800; }
    else if ((b & 0xF8) == 0xF0) { len = 4; c = b & 0x07; min = 0x10000; }
    else return i;
    // A sequence cut off by the end of the text is reported at its lead byte, as are the other
    // malformed sequences.
    if (i + len > n) return i;
    for (int k = 1; k < len; ++k) {
      unsigned char cb = p[i + k];
      if (!continuation(cb)) return i;
      c = (c << 6) | (cb & 0x3F);
    }
    // The bit patterns alone let through ED A0 80 (U+D800) and F5 80 80 80 (above U+10FFFF); the
    // decoded value has to be tested to refuse them.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return i;
    i += len;
  }
  return std::string_view::npos;
}

bool is_high_surrogate(std::uint32_t v) { return v >= 0xD800 && v <= 0xDBFF; }
bool is_low_surrogate(std::uint32_t v) { return v >= 0xDC00 && v <= 0xDFFF; }

// Picks the narrowest type that holds the value: 2147483647 takes four bytes as Int32, 2147483648
// takes eight as Int64. The caller must store the returned type, since the bytes do not tell the
// two apart.
bson_type_t write_integer(BsonOut& out, std::int64_t v) {
  if (v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max()) {
    out.le32(static_cast<std::uint32_t>(static_cast<std::int32_t>(v)));
    return BSON_TYPE_INT32;
  }
  out.le64(static_cast<std::uint64_t>(v));
  return BSON_TYPE_INT64;
}

// Objects with more keys than this look repeated keys up in a hash table instead of scanning.
constexpr std::size_t kScanLimit = 16;

// Hashes up to the terminating NUL, so it can run on a key where it lies in the output buffer.
// Equal hashes prove nothing; lookups still compare with strcmp.
std::uint64_t key_hash(const char* k) {
  std::uint64_t h = 1469598103934665603ull;
  for (; *k; ++k) h = (h ^ static_cast<unsigned char>(*k)) * 1099511628211ull;
  return h;
}

}  // namespace

// Takes a std::string because strtod_l needs the terminating NUL. The whole text must be consumed,
// which is how "1.2.3" is refused: parsing stops at the second point.
std::optional<double> decimal_to_double(const std::string& s) {
  double v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ptr != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc()) return v;
  if (ec != std::errc::result_out_of_range) return std::nullopt;
  // Out of range: underflow rounds towards zero (a correct nearest value), overflow is refused.
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  // from_chars reports overflow and underflow with the same code, so strtod_l tells them apart:
  // "1e-400" comes back as 0 and is accepted, "1e400" comes back infinite and is refused. The "C"
  // locale keeps the decimal point a "." whatever the process locale is.
  char* end = nullptr;
  double r = strtod_l(s.c_str(), &end, c_locale);
  if (end != s.c_str() + s.size() || std::isinf(r)) return std::nullopt;
  return r;
}

// Encodes without checking the range, so the caller must rule out surrogates and values above
// U+10FFFF. U+20AC, for example, takes the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string utf8_of(char32_t c) {
  std::string s;
  append_utf8(s, c);
  return s;
}

// The parser keeps only a view, so the text must outlive it. The UTF-8 check runs once here,
// before any reading.
Result<Parser> Parser::over(std::string_view utf8) {
  Parser p(utf8);
  std::size_t bad = check_utf8(utf8);
  if (bad != std::string_view::npos) return p.err_at("parse.badUtf8", bad);
  return p;
}

// `i` must be the first byte of a code point inside the text. The following bytes are read without
// a length check, which holds because over() refused truncated sequences and pos_ moves by whole
// code points.
char32_t Parser::cp_at(std::size_t i, std::size_t* len) const {
  const auto* p = reinterpret_cast<const unsigned char*>(text_.data()) + i;
  unsigned char b = p[0];
  if (b < 0x80) {
    *len = 1;
    return b;
  }
  if ((b & 0xE0) == 0xC0) {
    *len = 2;
    return char32_t(b & 0x1F) << 6 | (p[1] & 0x3F);
  }
  if ((b & 0xF0) == 0xE0) {
    *len = 3;
    return char32_t(b & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
  }
  *len = 4;
  return char32_t(b & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 | char32_t(p[2] & 0x3F) << 6 | (p[3] & 0x3F);
}

std::string Parser::cp_text(std::size_t i) const {
  std::size_t len = 0;
  cp_at(i, &len);
  return std::string(text_.substr(i, len));
}

AppError Parser::err_at(std::string code, std::size_t pos) const {
  return at(AppError(std::move(code)), pos);
}

AppError Parser::at(AppError e, std::size_t pos) const {
  std::int32_t line = 1, col = 1;
  const std::size_t end = pos < text_.size() ? pos : text_.size();
  for (std::size_t i = 0; i < end; ++i) {
    const unsigned char b = static_cast<unsigned char>(text_[i]);
    if (b == '\n') {
      ++line;
      col = 1;
    } else if (!continuation(b)) {
      ++col;
    }
  }
  return std::move(e).with("line", line).with("col", col);
}

void Parser::skip_ws() {
  const std::size_t n = text_.size();
  while (pos_ < n) {
    const unsigned char b = static_cast<unsigned char>(text_[pos_]);
    if (b == ' ' || (b >= 0x09 && b <= 0x0D)) {
      ++pos_;
    } else if (b == '/' && pos_ + 1 < n && text_[pos_ + 1] == '*') {
      std::size_t close = text_.find("*/", pos_ + 2);
      pos_ = close == std::string_view::npos ? n : close + 2;
    } else if (b == '/' && pos_ + 1 < n && text_[pos_ + 1] == '/') {
      std::size_t lf = text_.find('\n', pos_ + 2);
      pos_ = lf == std::string_view::npos ? n : lf + 1;
    } else if (b >= 0x80) {
      // Non-ASCII whitespace, such as U+00A0, has to be decoded before it can be recognised; any
      // other non-ASCII character ends the skipping.
      std::size_t len = 0;
      if (!unicode::is_whitespace(cp_at(pos_, &len))) return;
      pos_ += len;
    } else {
      return;
    }
  }
}

// Does not check how the word begins and returns an empty string when nothing matches, so callers
// test starts_word() first.
std::string Parser::ident() {
  const std::size_t start = pos_;
  while (pos_ < text_.size()) {
    std::size_t len = 1;
    char32_t c = byte() < 0x80 ? byte() : cp_at(pos_, &len);
    if (!unicode::is_ident(c)) break;
    pos_ += len;
  }
  return std::string(text_.substr(start, pos_ - start));
}

// Skips whitespace and comments before looking, so an error points at the offending character
// rather than at the gap before it.
Status Parser::expect(char c) {
  skip_ws();
  if (at_end()) return err("parse.expectedCharEnd").with("expected", std::string(1, c));
  if (text_[pos_] != c) return err("parse.expectedChar").with("expected", std::string(1, c)).with("found", cp_text(pos_));
  ++pos_;
  return ok_status();
}

// Counts one more open array or object and fails once kMaxDepth is passed, which bounds the
// recursion through value(). A refused level is taken back here; an accepted one is given back by
// array() or object() when it closes.
Status Parser::enter(std::size_t at) {
  if (++depth_ > kMaxDepth) {
    --depth_;
    return err_at("parse.tooDeep", at).with("max", std::int32_t(kMaxDepth));
  }
  return ok_status();
}

Result<bson_type_t> Parser::value() {
  // Comments are skipped before the "/" test below, so "//" here starts a comment and is never an
  // empty regular expression.
  skip_ws();
  if (at_end()) return err("parse.valueEnd");
  const std::uint8_t c = byte();
  if (c == '"' || c == '\'') {
    const std::size_t len_at = out_.size();
    // The length is not known yet, so four bytes are reserved and patched afterwards. BSON counts
    // the closing NUL but not the length field: "ab" gives 3.
    out_.le32(0);
    if (auto s = string(); !s) return std::move(s).error();
    out_.push(0);
    out_.patch32(len_at, static_cast<std::uint32_t>(out_.size() - len_at - 4));
    return BSON_TYPE_UTF8;
  }
  if (c == '+' || c == '-' || c == '.' || ascii_digit(c)) return number();
  if (c == '/') return regex_literal();
  if (c == '[') return array();
  if (c == '{') return object();
  std::size_t len = 1;
  const char32_t cp = c < 0x80 ? c : cp_at(pos_, &len);
  if (unicode::starts_word(cp)) return identifier_value();
  return err("parse.unexpectedChar").with("char", cp_text(pos_));
}

// Writes only the decoded content, with no length and no NUL, so that value() can use it for
// strings and object() for keys. Raw line breaks inside the quotes are kept as they are.
Status Parser::string() {
  const char quote = text_[pos_++];
  const std::size_t n = text_.size();
  // Four code points, whatever they are: an optional "+" and at least one hex digit.
  auto read4 = [&]() -> std::optional<std::uint32_t> {
    std::uint32_t v = 0;
    bool hex = true;
    int digits = 0;
    for (int taken = 0; taken < 4 && pos_ < n; ++taken) {
      std::size_t len = 0;
      char32_t c = cp_at(pos_, &len);
      pos_ += len;
      if (taken == 0 && c == U'+') continue;
      int d = hex_digit(c);
      if (d < 0) hex = false;
      else v = v * 16 + std::uint32_t(d), ++digits;
    }
    if (!hex || digits == 0) return std::nullopt;
    return v;
  };
  while (true) {
    // Quotes and backslashes are ASCII and never inside a multi-byte sequence.
    std::size_t run = pos_;
    while (run < n && text_[run] != quote && text_[run] != '\\') ++run;
    // Unescaped stretches are copied in one piece rather than byte by byte.
    out_.append(text_.data() + pos_, run - pos_);
    pos_ = run;
    if (pos_ >= n) return err("parse.stringNotClosed");
    if (text_[pos_++] == quote) return ok_status();
    if (pos_ >= n) return err("parse.stringNotClosed");
    const char e = text_[pos_];
    switch (e) {
      // A NUL is allowed in a string value, whose length is stored; object() refuses it in a key.
      case '0': out_.push(0); ++pos_; break;
      case 'b': out_.push('\b'); ++pos_; break;
      case 'f': out_.push('\f'); ++pos_; break;
      case 'n': out_.push('\n'); ++pos_; break;
      case 'r': out_.push('\r'); ++pos_; break;
      case 't': out_.push('\t'); ++pos_; break;
      case 'u': {
        ++pos_;
        auto v = read4();
        if (!v) return err("parse.badUnicodeEscape");
        char32_t cp = *v;
        // A pair of escaped surrogate halves is one code point; a lone half is not text.
        if (is_high_surrogate(*v)) {
          if (!(pos_ + 1 < n && text_[pos_] == '\\' && text_[pos_ + 1] == 'u')) return err("parse.badUnicodeEscape");
          pos_ += 2;
          auto low = read4();
          if (!low || !is_low_surrogate(*low)) return err("parse.badUnicodeEscape");
          // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
          // 0x1F600.
          cp = 0x10000 + ((*v - 0xD800) << 10) + (*low - 0xDC00);
        } else if (is_low_surrogate(*v)) {
          return err("parse.badUnicodeEscape");
        }
        std::string s;
        append_utf8(s, cp);
        out_.append(s);
        break;
      }
      // Any other escaped character stands for itself, which covers quotes and the backslash; "\q"
      // gives "q" and "\x41" gives "x41". The whole code point is copied, so a multi-byte one is
      // not split.
      default: {
        std::size_t len = 0;
        cp_at(pos_, &len);
        out_.append(text_.data() + pos_, len);
        pos_ += len;
        break;
      }
    }
  }
}

Result<bson_type_t> Parser::number() {
  const std::size_t n = text_.size();
  bool negative = false;
  if (byte() == '+' || byte() == '-') {
    negative = byte() == '-';
    ++pos_;
  }
  if (pos_ < n) {
    std::size_t len = 1;
    char32_t c = byte() < 0x80 ? byte() : cp_at(pos_, &len);
    // After an optional sign the only word accepted is Infinity, so "-NaN" is an error.
    if (unicode::starts_word(c)) {
      std::string word = ident();
      if (word != "Infinity") return err("parse.badNumber").with("text", word);
      out_.f64(negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity());
      return BSON_TYPE_DOUBLE;
    }
  }
  if (pos_ + 1 < n && text_[pos_] == '0' && (text_[pos_ + 1] == 'x' || text_[pos_ + 1] == 'X')) {
    pos_ += 2;
    std::uint64_t v = 0;
    bool any = false, overflow = false;
    while (pos_ < n && hex_digit(byte()) >= 0) {
      any = true;
      // Tested before the shift, because a larger value would pass INT64_MAX or lose its top bits.
      // The limit applies to the magnitude, before the sign: 0x7FFFFFFFFFFFFFFF is accepted, while
      // -0x8000000000000000 is refused even though Int64 could hold it.
      if (v > (std::uint64_t(INT64_MAX) >> 4)) overflow = true;
      v = (v << 4) | std::uint64_t(hex_digit(byte()));
      if (v > std::uint64_t(INT64_MAX)) overflow = true;
      ++pos_;
    }
    if (!any || overflow) return err("parse.badHex");
    std::int64_t s = static_cast<std::int64_t>(v);
    return write_integer(out_, negative ? -s : s);
  }
  // A leading "+" is dropped because from_chars does not accept one. The loop below gathers
  // characters loosely and leaves it to the conversions to refuse malformed text such as "1e" or
  // "1.2.3".
  std::string num;
  if (negative) num.push_back('-');
  bool floating = false;
  while (pos_ < n) {
    const char c = text_[pos_];
    if (ascii_digit(c)) {
      num.push_back(c);
    } else if (c == '.' || c == 'e' || c == 'E') {
      floating = true;
      // A point or an exponent makes the number a Double even when it is whole: "1e5" is not
      // written as an integer.
      num.push_back(c);
    } else if ((c == '+' || c == '-') && !num.empty() && (num.back() == 'e' || num.back() == 'E')) {
      // A sign belongs to the number only right after the exponent letter; in "1-2" the number
      // ends at 1 and the caller meets the "-".
      num.push_back(c);
    } else {
      break;
    }
    ++pos_;
  }
  // Digits that do not fit Int64 fall through and become a Double, as 9223372036854775808 does.
  // "-0" is read as an integer and loses its sign, while "-0.0" keeps it as a Double.
  if (!floating) {
    std::int64_t v = 0;
    auto [ptr, ec] = std::from_chars(num.data(), num.data() + num.size(), v);
    if (ec == std::errc() && ptr == num.data() + num.size()) return write_integer(out_, v);
  }
  auto d = decimal_to_double(num);
  if (!d) return err("parse.badNumber").with("text", num);
  out_.f64(*d);
  return BSON_TYPE_DOUBLE;
}

Result<bson_type_t> Parser::array() {
  if (auto s = enter(pos_); !s) return std::move(s).error();
  if (auto s = expect('['); !s) return std::move(s).error();
  // depth_ already counts this array, so 1 means that no other array or object encloses it.
  const bool outermost = sink_ && depth_ == 1;
  const std::size_t start = out_.begin_doc();
  std::uint32_t index = 0;
  char key_buf[16];
  while (true) {
    skip_ws();
    // Tested at the top of each round, so both "[]" and a trailing comma, as in "[1,]", are
    // accepted.
    if (has() && byte() == ']') {
      ++pos_;
      break;
    }
    const std::string_view key = index_key(index++, key_buf);
    // Reserves the type byte and writes the key ahead of the value; `elem` is the offset of that
    // type byte, filled in once value() has returned the type.
    const std::size_t elem = out_.element(key);
    auto t = value();
    if (!t) return std::move(t).error();
    out_[elem] = static_cast<std::uint8_t>(*t);
    // Checked after each element, so an oversized input stops early instead of being read to its
    // end.
    if (out_.too_large()) return AppError("parse.tooLarge");
    if (outermost) {
      // The value starts after the type byte, the key and the key's NUL, hence the 2. The view
      // given to the sink points into out_ and holds only during the call, because the truncation
      // drops those bytes. Indexes keep counting, though the array itself ends up empty.
      const std::size_t at = elem + key.size() + 2;
      sink_(*t, std::string_view(reinterpret_cast<const char*>(out_.data()) + at, out_.size() - at));
      out_.truncate(elem);
    }
    skip_ws();
    if (at_end()) return err("parse.arrayNotClosed");
    const char c = text_[pos_];
    if (c == ',') {
      ++pos_;
      continue;
    }
    if (c == ']') {
      ++pos_;
      break;
    }
    return err("parse.expectedCommaOrBracket").with("found", cp_text(pos_));
  }
  out_.end_doc(start);
  --depth_;
  return BSON_TYPE_ARRAY;
}

// Writes elements straight into out_ and keeps their offsets in keys_ to spot repeats. Offsets are
// stored instead of pointers because out_ may move as it grows. A repeated element is still
// written, but its offset is not added; close_object() sorts it out at the end.
Result<bson_type_t> Parser::object() {
  if (auto s = enter(pos_); !s) return std::move(s).error();
  if (auto s = expect('{'); !s) return std::move(s).error();
  const std::size_t start = out_.begin_doc();
  const std::size_t first = keys_.size();
  const std::size_t n = text_.size();
  // Open addressing over element offsets (0 = empty), built once the object outgrows a scan.
  std::vector<std::uint32_t> table;
  // Skips the type byte to reach the NUL-terminated key. The pointer must not be kept across a
  // write to out_.
  auto key_of = [this](std::size_t elem) { return reinterpret_cast<const char*>(out_.data()) + elem + 1; };
  auto insert = [&](std::uint32_t elem) {
    // The slot count is a power of two, so the mask replaces a division. Zero can mark an empty
    // slot because an element always lies behind its document's length field.
    const std::size_t mask = table.size() - 1;
    std::size_t i = key_hash(key_of(elem)) & mask;
    while (table[i]) i = (i + 1) & mask;
    table[i] = elem;
  };
  auto rebuild = [&](std::size_t slots) {
    table.assign(slots, 0);
    for (std::size_t k = first; k < keys_.size(); ++k) insert(keys_[k]);
  };
  // Whether the key of `elem` was seen before in this object.
  auto seen = [&](std::size_t elem) {
    const char* key = key_of(elem);
    const std::size_t count = keys_.size() - first;
    if (count <= kScanLimit) {
      for (std::size_t k = first; k < keys_.size(); ++k)
        if (std::strcmp(key_of(keys_[k]), key) == 0) return true;
      return false;
    }
    // The table stays at most half full, which keeps probes short and guarantees an empty slot to
    // end them. The first build comes with 17 stored keys: 4 * 17 = 68, rounded up to 128 slots.
    if (table.size() < 2 * count) rebuild(std::max<std::size_t>(64, std::bit_ceil(4 * count)));
    const std::size_t mask = table.size() - 1;
    for (std::size_t i = key_hash(key) & mask; table[i]; i = (i + 1) & mask)
      if (std::strcmp(key_of(table[i]), key) == 0) return true;
    return false;
  };

  bool repeated = false, wrapper = false;
  while (true) {
    skip_ws();
    if (has() && byte() == '}') {
      ++pos_;
      break;
    }
    skip_ws();
    if (at_end()) return err("parse.expectedFieldEnd");
    const std::size_t key_at = pos_;
    const std::size_t elem = out_.element({});
    // Drops the NUL of the empty key but keeps the reserved type byte, so the key text follows it
    // directly.
    out_.truncate(elem + 1);  // the key is written in place
    const std::uint8_t c = byte();
    std::size_t len = 1;
    const char32_t cp = c < 0x80 ? c : cp_at(pos_, &len);
    if (c == '"' || c == '\'') {
      if (auto s = string(); !s) return std::move(s).error();
      // BSON keys end at a NUL byte; such a key cannot be stored.
      if (std::memchr(out_.data() + elem + 1, 0, out_.size() - elem - 1)) return err_at("parse.keyHasNul", key_at);
    } else if (c == '$' || c == '_' || unicode::is_alphanumeric(cp)) {
      // A bare key may contain "." but not begin with one; it may begin with a digit.
      const std::size_t key_start = pos_;
      while (pos_ < n) {
        std::size_t l = 1;
        const char32_t k = byte() < 0x80 ? byte() : cp_at(pos_, &l);
        if (!(k == U'$' || k == U'_' || k == U'.' || unicode::is_alphanumeric(k))) break;
        pos_ += l;
      }
      out_.append(text_.substr(key_start, pos_ - key_start));
    } else {
      return err("parse.expectedField").with("found", cp_text(pos_));
    }
    out_.push(0);
    if (keys_.size() == first && !repeated && is_wrapper_key(key_of(elem))) {
      // Only the first key makes a wrapper; its values are read as written and the wrapper
      // reads them as a whole when the object closes.
      wrapper = true;
      // Raised before the value is read, so that wrappers nested in it see a count above zero and
      // stay plain documents.
      ++raw_;
    }
    if (auto s = expect(':'); !s) return std::move(s).error();
    auto t = value();
    if (!t) return std::move(t).error();
    out_[elem] = static_cast<std::uint8_t>(*t);
    if (out_.too_large()) return AppError("parse.tooLarge");
    // Runs after the value, so that nested objects have already removed their own entries from
    // keys_.
    if (seen(elem)) {
      repeated = true;
    } else {
      keys_.push_back(static_cast<std::uint32_t>(elem));
      if (!table.empty()) {
        // The new key is already in keys_, so a rebuild includes it and a separate insert would
        // add it twice. With 128 slots, the 65th key triggers growth to 256.
        if (table.size() < 2 * (keys_.size() - first)) rebuild(table.size() * 2);
        else insert(static_cast<std::uint32_t>(elem));
      }
    }

    skip_ws();
    if (at_end()) return err("parse.objectNotClosed");
    const char sep = text_[pos_];
    if (sep == ',') {
      ++pos_;
      continue;
    }
    if (sep == '}') {
      ++pos_;
      break;
    }
    return err("parse.expectedCommaOrBrace").with("found", cp_text(pos_));
  }
  // Removes this object's offsets, leaving the enclosing object's entries on top again.
  keys_.resize(first);
  out_.end_doc(start);
  // Lowered before the test below, so only the outermost wrapper finds zero and is converted; an
  // inner one is left for it to read.
  if (wrapper) --raw_;
  --depth_;
  return close_object(start, repeated, wrapper && raw_ == 0);
}

// Usually the bytes at `start` are already right and nothing is copied. Otherwise the document is
// moved out of out_, and its folded or converted form is written in the same place, so the
// caller's type byte and key stay valid. The returned type may then be something other than a
// document.
bson_type_t Parser::close_object(std::size_t start, bool repeated, bool wrapper) {
  if (!repeated && !wrapper) return BSON_TYPE_DOCUMENT;
  std::string doc(reinterpret_cast<const char*>(out_.data()) + start, out_.size() - start);
  out_.truncate(start);
  if (repeated) {
    // A repeated key keeps its first place and takes the last value.
    bson_t view;
    bson_iter_t it;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> order;  // element bytes, one per key
    // The keys are views into `doc`, so it must not change while the index is in use.
    std::unordered_map<std::string_view, std::size_t> index;
    if (bson_init_static(&view, reinterpret_cast<const std::uint8_t*>(doc.data()), doc.size()) &&
        bson_iter_init(&it, &view)) {
      while (bson_iter_next(&it)) {
        // `order` holds the byte range of each whole element, type and key included. For {a: 1, b:
        // 2, a: 3} the third element overwrites the range in the first slot, giving {a: 3, b: 2}.
        auto [place, fresh] = index.emplace(std::string_view(bson_iter_key(&it), bson_iter_key_len(&it)), order.size());
        if (fresh) order.emplace_back(it.off, it.next_off);
        else order[place->second] = {it.off, it.next_off};
      }
    }
    const std::size_t at = out_.begin_doc();
    for (auto [from, to] : order) out_.append(doc.data() + from, to - from);
    out_.end_doc(at);
    if (!wrapper) return BSON_TYPE_DOCUMENT;
    // A wrapper with repeated keys is folded first and then taken out again, so the conversion
    // sees each key once.
    doc.assign(reinterpret_cast<const char*>(out_.data()) + start, out_.size() - start);
    out_.truncate(start);
  }
  return convert_document(doc, out_);
}

Result<bson_type_t> Parser::regex_literal() {
  const std::size_t start = pos_;
  ++pos_;
  // Inside brackets a "/" does not end the pattern: /[/]/ has the pattern "[/]".
  bool in_class = false;
  const std::size_t n = text_.size();
  const std::size_t body = pos_;
  while (true) {
    if (pos_ >= n) return err("parse.regexNotClosed");
    const char c = text_[pos_];
    if (c == '\n') {
      // Stepping over the line break first puts the reported position at the start of the next
      // line. A line break after a backslash does not get here and is accepted.
      ++pos_;
      return err("parse.regexNotClosed");
    }
    if (c == '\\') {
      // The escaped code point is copied verbatim with its backslash.
      if (++pos_ >= n) return err("parse.regexNotClosed");
      std::size_t len = 0;
      cp_at(pos_, &len);
      pos_ += len;
      continue;
    }
    if (c == '[') in_class = true;
    else if (c == ']') in_class = false;
    else if (c == '/' && !in_class) break;
    // Moving by single bytes is enough, since the characters tested here are ASCII and cannot
    // occur inside a multi-byte sequence.
    ++pos_;
  }
  // The pattern is the source text unchanged, so an escaped slash keeps its backslash.
  const std::string_view pattern = text_.substr(body, pos_ - body);
  ++pos_;
  const std::size_t options_at = pos_;
  while (pos_ < n && ascii_letter(byte())) ++pos_;
  // A BSON pattern ends at a NUL byte.
  if (!write_regex(out_, pattern, text_.substr(options_at, pos_ - options_at))) return err_at("parse.regexHasNul", start);
  return BSON_TYPE_REGEX;
}

}  // namespace orvendix::shell_parser::detail
