#include "shell_parser/reader.h"

#include "shell_parser.h"
#include "shell_parser/unicode.h"

#include <charconv>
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
int hex_digit(char32_t c) {
  if (c >= U'0' && c <= U'9') return int(c - U'0');
  if (c >= U'a' && c <= U'f') return int(c - U'a') + 10;
  if (c >= U'A' && c <= U'F') return int(c - U'A') + 10;
  return -1;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
// Returns the index of the first bad byte, or npos.
std::size_t decode_utf8(std::string_view in, std::vector<char32_t>& out) {
  out.reserve(in.size());
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  std::size_t n = in.size(), i = 0;
  while (i < n) {
    unsigned char b = p[i];
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    int len;
    char32_t c, min;
    if ((b & 0xE0) == 0xC0) { len = 2; c = b & 0x1F; min = 0x80; }
    else if ((b & 0xF0) == 0xE0) { len = 3; c = b & 0x0F; min = 0x800; }
    else if ((b & 0xF8) == 0xF0) { len = 4; c = b & 0x07; min = 0x10000; }
    else return i;
    if (i + len > n) return i;
    for (int k = 1; k < len; ++k) {
      unsigned char cb = p[i + k];
      if ((cb & 0xC0) != 0x80) return i;
      c = (c << 6) | (cb & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return i;
    out.push_back(c);
    i += len;
  }
  return std::string_view::npos;
}

bool is_high_surrogate(std::uint32_t v) { return v >= 0xD800 && v <= 0xDBFF; }
bool is_low_surrogate(std::uint32_t v) { return v >= 0xDC00 && v <= 0xDFFF; }

// Converts a decimal number text to the nearest double; nullopt when it is not one or when it
// overflows (1e400 is refused rather than turned into infinity).
}  // namespace

std::optional<double> decimal_to_double(const std::string& s) {
  double v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ptr != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc()) return v;
  if (ec != std::errc::result_out_of_range) return std::nullopt;
  // Out of range: underflow rounds towards zero (a correct nearest value), overflow is refused.
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  char* end = nullptr;
  double r = strtod_l(s.c_str(), &end, c_locale);
  if (end != s.c_str() + s.size() || std::isinf(r)) return std::nullopt;
  return r;
}

namespace {

Node integer_node(std::int64_t v) {
  if (v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max())
    return Node::of_int32(static_cast<std::int32_t>(v));
  return Node::of_int64(v);
}

}  // namespace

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

Result<Parser> Parser::over(std::string_view utf8) {
  std::vector<char32_t> cps;
  std::size_t bad = decode_utf8(utf8, cps);
  Parser p(std::move(cps));
  if (bad != std::string_view::npos) return p.err_at("parse.badUtf8", p.text_.size());
  return p;
}

AppError Parser::err_at(std::string code, std::size_t pos) const {
  return at(AppError(std::move(code)), pos);
}

AppError Parser::at(AppError e, std::size_t pos) const {
  std::int32_t line = 1, col = 1;
  std::size_t end = pos < text_.size() ? pos : text_.size();
  for (std::size_t i = 0; i < end; ++i) {
    if (text_[i] == U'\n') {
      ++line;
      col = 1;
    } else {
      ++col;
    }
  }
  return std::move(e).with("line", line).with("col", col);
}

void Parser::skip_ws() {
  const std::size_t n = text_.size();
  while (pos_ < n) {
    char32_t c = text_[pos_];
    if (unicode::is_whitespace(c)) {
      ++pos_;
    } else if (c == U'/' && pos_ + 1 < n && text_[pos_ + 1] == U'*') {
      pos_ += 2;
      while (pos_ < n && !(text_[pos_] == U'*' && pos_ + 1 < n && text_[pos_ + 1] == U'/')) ++pos_;
      pos_ = pos_ < n ? pos_ + 2 : n;
    } else if (c == U'/' && pos_ + 1 < n && text_[pos_ + 1] == U'/') {
      pos_ += 2;
      while (pos_ < n && text_[pos_] != U'\n') ++pos_;
      if (pos_ < n) ++pos_;
    } else {
      return;
    }
  }
}

std::string Parser::ident() {
  std::string out;
  while (pos_ < text_.size() && unicode::is_ident(text_[pos_])) append_utf8(out, text_[pos_++]);
  return out;
}

Status Parser::expect(char32_t c) {
  skip_ws();
  if (at_end()) return err("parse.expectedCharEnd").with("expected", utf8_of(c));
  if (text_[pos_] != c) return err("parse.expectedChar").with("expected", utf8_of(c)).with("found", utf8_of(text_[pos_]));
  ++pos_;
  return ok_status();
}

Status Parser::enter(std::size_t at) {
  if (++depth_ > kMaxDepth) {
    --depth_;
    return err_at("parse.tooDeep", at).with("max", std::int32_t(kMaxDepth));
  }
  return ok_status();
}

Result<Node> Parser::value() {
  skip_ws();
  if (at_end()) return err("parse.valueEnd");
  char32_t c = text_[pos_];
  if (c == U'"' || c == U'\'') {
    auto s = string();
    if (!s) return std::move(s).error();
    return Node::of_string(std::move(s).value());
  }
  if (c == U'+' || c == U'-' || c == U'.' || ascii_digit(c)) return number();
  if (c == U'/') return regex_literal();
  if (c == U'[') return array();
  if (c == U'{') return object();
  if (unicode::starts_word(c)) return identifier_value();
  return err("parse.unexpectedChar").with("char", utf8_of(c));
}

Result<std::string> Parser::string() {
  const char32_t quote = text_[pos_++];
  std::string out;
  const std::size_t n = text_.size();
  while (true) {
    if (pos_ >= n) return err("parse.stringNotClosed");
    char32_t c = text_[pos_++];
    if (c == quote) return out;
    if (c != U'\\') {
      append_utf8(out, c);
      continue;
    }
    if (pos_ >= n) return err("parse.stringNotClosed");
    char32_t e = text_[pos_++];
    switch (e) {
      case U'0': out.push_back('\0'); break;
      case U'b': out.push_back('\b'); break;
      case U'f': out.push_back('\f'); break;
      case U'n': out.push_back('\n'); break;
      case U'r': out.push_back('\r'); break;
      case U't': out.push_back('\t'); break;
      case U'u': {
        // Four code points, whatever they are: an optional "+" and at least one hex digit.
        auto read4 = [&]() -> std::optional<std::uint32_t> {
          std::size_t take = std::min<std::size_t>(4, n - pos_);
          std::size_t i = pos_, stop = pos_ + take;
          pos_ = stop;
          if (i < stop && text_[i] == U'+') ++i;
          if (i == stop) return std::nullopt;
          std::uint32_t v = 0;
          for (; i < stop; ++i) {
            int d = hex_digit(text_[i]);
            if (d < 0) return std::nullopt;
            v = v * 16 + std::uint32_t(d);
          }
          return v;
        };
        auto v = read4();
        if (!v) return err("parse.badUnicodeEscape");
        char32_t cp = *v;
        // A pair of escaped surrogate halves is one code point; a lone half is not text.
        if (is_high_surrogate(*v)) {
          if (!(pos_ + 1 < n && text_[pos_] == U'\\' && text_[pos_ + 1] == U'u')) return err("parse.badUnicodeEscape");
          pos_ += 2;
          auto low = read4();
          if (!low || !is_low_surrogate(*low)) return err("parse.badUnicodeEscape");
          cp = 0x10000 + ((*v - 0xD800) << 10) + (*low - 0xDC00);
        } else if (is_low_surrogate(*v)) {
          return err("parse.badUnicodeEscape");
        }
        append_utf8(out, cp);
        break;
      }
      default: append_utf8(out, e); break;
    }
  }
}

Result<Node> Parser::number() {
  const std::size_t n = text_.size();
  bool negative = false;
  if (text_[pos_] == U'+' || text_[pos_] == U'-') {
    negative = text_[pos_] == U'-';
    ++pos_;
  }
  if (pos_ < n && unicode::starts_word(text_[pos_])) {
    std::string word = ident();
    if (word == "Infinity")
      return Node::of_double(negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity());
    return err("parse.badNumber").with("text", word);
  }
  if (pos_ + 1 < n && text_[pos_] == U'0' && (text_[pos_ + 1] == U'x' || text_[pos_ + 1] == U'X')) {
    pos_ += 2;
    std::uint64_t v = 0;
    bool any = false, overflow = false;
    while (pos_ < n && hex_digit(text_[pos_]) >= 0) {
      any = true;
      if (v > (std::uint64_t(INT64_MAX) >> 4)) overflow = true;
      v = (v << 4) | std::uint64_t(hex_digit(text_[pos_]));
      if (v > std::uint64_t(INT64_MAX)) overflow = true;
      ++pos_;
    }
    if (!any || overflow) return err("parse.badHex");
    std::int64_t s = static_cast<std::int64_t>(v);
    return integer_node(negative ? -s : s);
  }
  std::string num;
  if (negative) num.push_back('-');
  bool floating = false;
  while (pos_ < n) {
    char32_t c = text_[pos_];
    if (ascii_digit(c)) {
      num.push_back(static_cast<char>(c));
    } else if (c == U'.' || c == U'e' || c == U'E') {
      floating = true;
      num.push_back(static_cast<char>(c));
    } else if ((c == U'+' || c == U'-') && !num.empty() && (num.back() == 'e' || num.back() == 'E')) {
      num.push_back(static_cast<char>(c));
    } else {
      break;
    }
    ++pos_;
  }
  if (!floating) {
    std::int64_t v = 0;
    auto [ptr, ec] = std::from_chars(num.data(), num.data() + num.size(), v);
    if (ec == std::errc() && ptr == num.data() + num.size()) return integer_node(v);
  }
  auto d = decimal_to_double(num);
  if (!d) return err("parse.badNumber").with("text", num);
  return Node::of_double(*d);
}

Result<Node> Parser::array() {
  if (auto s = enter(pos_); !s) return std::move(s).error();
  struct Leave { Parser* p; ~Leave() { p->leave(); } } leave{this};
  if (auto s = expect(U'['); !s) return std::move(s).error();
  Node arr = Node::of(BSON_TYPE_ARRAY);
  while (true) {
    skip_ws();
    if (has() && peek() == U']') {
      ++pos_;
      return arr;
    }
    auto v = value();
    if (!v) return std::move(v).error();
    arr.items.push_back(std::move(v).value());
    skip_ws();
    if (at_end()) return err("parse.arrayNotClosed");
    char32_t c = text_[pos_++];
    if (c == U',') continue;
    if (c == U']') return arr;
    --pos_;
    return err("parse.expectedCommaOrBracket").with("found", utf8_of(c));
  }
}

Result<Node> Parser::object() {
  if (auto s = enter(pos_); !s) return std::move(s).error();
  struct Leave { Parser* p; ~Leave() { p->leave(); } } leave{this};
  if (auto s = expect(U'{'); !s) return std::move(s).error();
  Node doc = Node::of(BSON_TYPE_DOCUMENT);
  // Large documents look repeated keys up by hash; small ones scan.
  constexpr std::size_t kScanLimit = 16;
  std::unordered_map<std::string, std::size_t> index;
  while (true) {
    skip_ws();
    if (has() && peek() == U'}') {
      ++pos_;
      return doc;
    }
    skip_ws();
    if (at_end()) return err("parse.expectedFieldEnd");
    const std::size_t key_at = pos_;
    char32_t c = text_[pos_];
    std::string key;
    if (c == U'"' || c == U'\'') {
      auto s = string();
      if (!s) return std::move(s).error();
      key = std::move(s).value();
    } else if (c == U'$' || c == U'_' || unicode::is_alphanumeric(c)) {
      while (pos_ < text_.size()) {
        char32_t k = text_[pos_];
        if (!(k == U'$' || k == U'_' || k == U'.' || unicode::is_alphanumeric(k))) break;
        append_utf8(key, k);
        ++pos_;
      }
    } else {
      return err("parse.expectedField").with("found", utf8_of(c));
    }
    // BSON keys end at a NUL byte; such a key cannot be stored.
    if (key.find('\0') != std::string::npos) return err_at("parse.keyHasNul", key_at);
    if (auto s = expect(U':'); !s) return std::move(s).error();
    auto v = value();
    if (!v) return std::move(v).error();

    std::size_t found = doc.keys.size();
    if (doc.keys.size() <= kScanLimit) {
      for (std::size_t i = 0; i < doc.keys.size(); ++i)
        if (doc.keys[i] == key) { found = i; break; }
    } else {
      if (index.empty())
        for (std::size_t i = 0; i < doc.keys.size(); ++i) index.emplace(doc.keys[i], i);
      if (auto it = index.find(key); it != index.end()) found = it->second;
    }
    if (found < doc.keys.size()) {
      doc.items[found] = std::move(v).value();
    } else {
      if (!index.empty()) index.emplace(key, doc.keys.size());
      doc.keys.push_back(std::move(key));
      doc.items.push_back(std::move(v).value());
    }

    skip_ws();
    if (at_end()) return err("parse.objectNotClosed");
    char32_t sep = text_[pos_++];
    if (sep == U',') continue;
    if (sep == U'}') return doc;
    --pos_;
    return err("parse.expectedCommaOrBrace").with("found", utf8_of(sep));
  }
}

Result<Node> Parser::regex_literal() {
  const std::size_t start = pos_;
  ++pos_;
  std::string pattern;
  bool in_class = false, nul = false;
  const std::size_t n = text_.size();
  while (true) {
    if (pos_ >= n) return err("parse.regexNotClosed");
    char32_t c = text_[pos_++];
    if (c == U'\n') return err("parse.regexNotClosed");
    if (c == U'\\') {
      pattern.push_back('\\');
      if (pos_ >= n) return err("parse.regexNotClosed");
      char32_t e = text_[pos_++];
      nul = nul || e == 0;
      append_utf8(pattern, e);
      continue;
    }
    if (c == U'[') in_class = true;
    else if (c == U']') in_class = false;
    else if (c == U'/' && !in_class) break;
    nul = nul || c == 0;
    append_utf8(pattern, c);
  }
  std::string options;
  while (pos_ < n && ascii_letter(text_[pos_])) options.push_back(static_cast<char>(text_[pos_++]));
  // A BSON pattern ends at a NUL byte.
  if (nul) return err_at("parse.regexHasNul", start);
  return regex_node(std::move(pattern), options);
}

}  // namespace orvendix::shell_parser::detail
