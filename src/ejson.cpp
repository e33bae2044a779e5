#include "ejson.h"

#include "error.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <unordered_set>
#include <vector>

namespace orvendix::ejson {

namespace json = boost::json;

namespace {

enum class Mode { canonical, relaxed };

// Dates from 1970-01-01 to 9999-12-31T23:59:59.999 are written as text in relaxed mode.
constexpr std::int64_t kMaxRelaxedDate = 253402300799999;

json::string text(const char* s, std::size_t n) {
  if (bson_utf8_validate(s, n, true)) return json::string(std::string_view(s, n));
  return json::string(AppError::lossy_utf8(std::string_view(s, n)));
}

json::object wrap(std::string_view key, json::value v) {
  json::object o;
  o.emplace(key, std::move(v));
  return o;
}

// The shortest text that reads back as the same double (19.99, not 19.989999999999998437), with
// ".0" added to what would read as an integer; exponents as in 1e+300 and 1e-07.
std::string_view double_chars(double d, char (&buf)[40]) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  auto r = std::to_chars(buf, buf + sizeof buf - 2, d);
  std::size_t n = std::size_t(r.ptr - buf);
  if (std::string_view(buf, n).find_first_not_of("0123456789-") == std::string_view::npos) {
    buf[n++] = '.';
    buf[n++] = '0';
  }
  return std::string_view(buf, n);
}

json::string double_text(double d) {
  char buf[40];
  return json::string(double_chars(d, buf));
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

template <class Text>
void append_base64(Text& out, const uint8_t* data, std::size_t len) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  out.reserve(out.size() + (len + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= len; i += 3) {
    const uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  if (const std::size_t rest = len - i) {
    const uint32_t v = uint32_t(data[i]) << 16 | (rest == 2 ? uint32_t(data[i + 1]) << 8 : 0);
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
}

json::string base64(const uint8_t* data, std::size_t len) {
  json::string out;
  append_base64(out, data, len);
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
// escapes (\" \\ \b \f \n \r \t, other controls as \u00xx), no spaces.
class Writer {
 public:
  explicit Writer(std::string& out, Mode mode = Mode::canonical) : out_(out), mode_(mode) {}

  // False leaves `out` as it was: the document has a key the tree writer must settle (a key
  // that occurs twice, or one that is not UTF-8 and so may collide with another once mended).
  bool document(bson_iter_t& child) {
    const std::size_t start = out_.size(), base = keys_.size();
    std::unique_ptr<std::unordered_set<std::string_view>> wide;
    out_ += '{';
    bool first = true;
    while (bson_iter_next(&child)) {
      const std::string_view key(bson_iter_key(&child), bson_iter_key_len(&child));
      if ((!ascii(key.data(), key.size()) && !bson_utf8_validate(key.data(), key.size(), true)) ||
          !remember(key, base, wide))
        return undo(start, base);
      if (!first) out_ += ',';
      first = false;
      quoted_valid(key.data(), key.size());
      out_ += ':';
      value(child);
    }
    out_ += '}';
    keys_.resize(base);
    return true;
  }

  void value(const bson_iter_t& it) {
    switch (bson_iter_type(&it)) {
      case BSON_TYPE_DOUBLE: {
        char buf[40];
        const double d = bson_iter_double(&it);
        if (mode_ == Mode::relaxed && std::isfinite(d)) {
          out_ += double_chars(d, buf);
          return;
        }
        out_ += "{\"$numberDouble\":\"";
        out_ += double_chars(d, buf);
        out_ += "\"}";
        return;
      }
      case BSON_TYPE_UTF8: {
        uint32_t len = 0;
        const char* s = bson_iter_utf8(&it, &len);
        return quoted(s, len);
      }
      case BSON_TYPE_DOCUMENT: {
        bson_iter_t child;
        if (!bson_iter_recurse(&it, &child)) {
          out_ += "{}";
          return;
        }
        return nested_document(child);
      }
      case BSON_TYPE_ARRAY: {
        bson_iter_t child;
        out_ += '[';
        if (bson_iter_recurse(&it, &child)) {
          bool first = true;
          while (bson_iter_next(&child)) {
            if (!first) out_ += ',';
            first = false;
            value(child);
          }
        }
        out_ += ']';
        return;
      }
      case BSON_TYPE_BINARY: {
        bson_subtype_t subtype;
        uint32_t len = 0;
        const uint8_t* data = nullptr;
        bson_iter_binary(&it, &subtype, &len, &data);
        static constexpr char kHex[] = "0123456789abcdef";
        const unsigned sub = unsigned(subtype) & 0xFF;
        out_ += "{\"$binary\":{\"base64\":\"";
        append_base64(out_, data, len);
        out_ += "\",\"subType\":\"";
        out_ += kHex[sub >> 4];
        out_ += kHex[sub & 15];
        out_ += "\"}}";
        return;
      }
      case BSON_TYPE_UNDEFINED:
        out_ += "{\"$undefined\":true}";
        return;
      case BSON_TYPE_OID:
        out_ += "{\"$oid\":\"";
        oid(bson_iter_oid(&it));
        out_ += "\"}";
        return;
      case BSON_TYPE_BOOL:
        out_ += bson_iter_bool(&it) ? "true" : "false";
        return;
      case BSON_TYPE_DATE_TIME: {
        const std::int64_t ms = bson_iter_date_time(&it);
        if (mode_ == Mode::relaxed && ms >= 0 && ms <= kMaxRelaxedDate) {
          out_ += "{\"$date\":\"";
          out_ += iso8601(ms);
          out_ += "\"}";
          return;
        }
        out_ += "{\"$date\":{\"$numberLong\":\"";
        integer(ms);
        out_ += "\"}}";
        return;
      }
      case BSON_TYPE_NULL:
        out_ += "null";
        return;
      case BSON_TYPE_REGEX: {
        const char* options = nullptr;
        const char* pattern = bson_iter_regex(&it, &options);
        out_ += "{\"$regularExpression\":{\"pattern\":";
        quoted(pattern, std::strlen(pattern));
        out_ += ",\"options\":";
        quoted(options, std::strlen(options));
        out_ += "}}";
        return;
      }
      case BSON_TYPE_DBPOINTER: {
        uint32_t len = 0;
        const char* coll = nullptr;
        const bson_oid_t* id = nullptr;
        bson_iter_dbpointer(&it, &len, &coll, &id);
        out_ += "{\"$dbPointer\":{\"$ref\":";
        quoted(coll, len);
        out_ += ",\"$id\":{\"$oid\":\"";
        oid(id);
        out_ += "\"}}}";
        return;
      }
      case BSON_TYPE_CODE: {
        uint32_t len = 0;
        const char* code = bson_iter_code(&it, &len);
        out_ += "{\"$code\":";
        quoted(code, len);
        out_ += '}';
        return;
      }
      case BSON_TYPE_SYMBOL: {
        uint32_t len = 0;
        const char* sym = bson_iter_symbol(&it, &len);
        out_ += "{\"$symbol\":";
        quoted(sym, len);
        out_ += '}';
        return;
      }
      case BSON_TYPE_CODEWSCOPE: {
        uint32_t len = 0, scope_len = 0;
        const uint8_t* data = nullptr;
        const char* code = bson_iter_codewscope(&it, &len, &scope_len, &data);
        out_ += "{\"$code\":";
        quoted(code, len);
        out_ += ",\"$scope\":";
        bson_t scope;
        bson_iter_t child;
        if (!bson_init_static(&scope, data, scope_len) || !bson_iter_init(&child, &scope))
          out_ += "{}";
        else
          nested_document(child);
        out_ += '}';
        return;
      }
      case BSON_TYPE_INT32:
        if (mode_ == Mode::relaxed) return integer(bson_iter_int32(&it));
        out_ += "{\"$numberInt\":\"";
        integer(bson_iter_int32(&it));
        out_ += "\"}";
        return;
      case BSON_TYPE_TIMESTAMP: {
        uint32_t t = 0, i = 0;
        bson_iter_timestamp(&it, &t, &i);
        out_ += "{\"$timestamp\":{\"t\":";
        integer(t);
        out_ += ",\"i\":";
        integer(i);
        out_ += "}}";
        return;
      }
      case BSON_TYPE_INT64:
        if (mode_ == Mode::relaxed) return integer(bson_iter_int64(&it));
        out_ += "{\"$numberLong\":\"";
        integer(bson_iter_int64(&it));
        out_ += "\"}";
        return;
      case BSON_TYPE_DECIMAL128: {
        bson_decimal128_t dec;
        bson_iter_decimal128(&it, &dec);
        char buf[BSON_DECIMAL128_STRING];
        bson_decimal128_to_string(&dec, buf);
        out_ += "{\"$numberDecimal\":\"";
        out_ += buf;
        out_ += "\"}";
        return;
      }
      case BSON_TYPE_MAXKEY:
        out_ += "{\"$maxKey\":1}";
        return;
      case BSON_TYPE_MINKEY:
        out_ += "{\"$minKey\":1}";
        return;
      case BSON_TYPE_EOD:
        break;
    }
    out_ += "null";
  }

 private:
  // A document inside the one being written: its own keys, and the tree writer when they need it.
  void nested_document(const bson_iter_t& child) {
    bson_iter_t attempt = child;
    if (document(attempt)) return;
    bson_iter_t again = child;
    out_ += json::serialize(convert_document(again, mode_));
  }

  bool undo(std::size_t start, std::size_t base) {
    out_.resize(start);
    keys_.resize(base);
    return false;
  }

  // False when the key was seen before in this document (its keys are keys_[base..]). Short
  // documents compare in a row; a wide one moves to a hash set, so it stays linear.
  bool remember(std::string_view key, std::size_t base,
                std::unique_ptr<std::unordered_set<std::string_view>>& wide) {
    if (wide) return wide->insert(key).second;
    for (std::size_t i = base; i < keys_.size(); ++i)
      if (keys_[i] == key) return false;
    keys_.push_back(key);
    if (keys_.size() - base > 32) {
      wide = std::make_unique<std::unordered_set<std::string_view>>(keys_.begin() + std::ptrdiff_t(base), keys_.end());
      keys_.resize(base);
    }
    return true;
  }

  static bool ascii(const char* s, std::size_t n) {
    unsigned char any = 0;
    for (std::size_t i = 0; i < n; ++i) any |= static_cast<unsigned char>(s[i]);
    return any < 0x80;
  }

  void quoted(const char* s, std::size_t n) {
    if (ascii(s, n) || bson_utf8_validate(s, n, true)) return quoted_valid(s, n);
    const std::string mended = AppError::lossy_utf8(std::string_view(s, n));
    quoted_valid(mended.data(), mended.size());
  }

  void quoted_valid(const char* s, std::size_t n) {
    static constexpr char kHex[] = "0123456789abcdef";
    out_ += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      out_.append(s + run, i - run);
      run = i + 1;
      switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\b': out_ += "\\b"; break;
        case '\f': out_ += "\\f"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        default: {
          const char u[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
          out_.append(u, sizeof u);
        }
      }
    }
    out_.append(s + run, n - run);
    out_ += '"';
  }

  template <class Int>
  void integer(Int v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, std::size_t(r.ptr - buf));
  }

  void oid(const bson_oid_t* id) {
    char buf[25];
    bson_oid_to_string(id, buf);
    out_.append(buf, 24);
  }

  std::string& out_;
  const Mode mode_;
  // The keys of the documents being written, outermost first.
  std::vector<std::string_view> keys_;
};
}  // namespace

json::value doc_to_json(const bson_t& doc) {
  bson_iter_t it;
  if (!bson_iter_init(&it, &doc)) return json::object();
  return convert_document(it, Mode::canonical);
}

void append_canonical(const bson_t& doc, std::string& out) {
  bson_iter_t it;
  if (!bson_iter_init(&it, &doc)) {
    out += "{}";
    return;
  }
  bson_iter_t attempt = it;
  if (!Writer(out).document(attempt)) out += json::serialize(convert_document(it, Mode::canonical));
}

void append_relaxed(const bson_t& doc, std::string& out) {
  bson_iter_t it;
  if (!bson_iter_init(&it, &doc)) {
    out += "{}";
    return;
  }
  bson_iter_t attempt = it;
  if (!Writer(out, Mode::relaxed).document(attempt)) out += json::serialize(convert_document(it, Mode::relaxed));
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

}  // namespace orvendix::ejson
