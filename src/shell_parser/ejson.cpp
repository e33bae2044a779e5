/*
 * Replaces Extended JSON wrapper documents inside BSON with typed values, writing the result
 * straight into a BsonOut. convert_into, convert_document and convert_children call one another
 * down the tree: documents are tested as wrappers first, and what is no wrapper is rebuilt child
 * by child. The type is returned rather than written, because the caller reserves the element's
 * type byte before the value and fills it in afterwards. A wrapper that does not hold is rolled
 * back in the output and treated as an ordinary document. The depth passed along bounds the
 * recursion.
 */
#include "shell_parser/ejson.h"

#include "shell_parser.h"
#include "shell_parser/reader.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace orvendix::shell_parser::detail {
namespace {

// Deeper BSON than this is kept whole rather than walked (convert_ejson of outside documents).
constexpr int kMaxWalkDepth = 400;

std::string_view key_of(const bson_iter_t& it) { return std::string_view(bson_iter_key(&it), bson_iter_key_len(&it)); }

// Callers check for UTF-8 first. The length comes from the element, so NUL bytes inside the text
// are kept.
std::string_view text_of(const bson_iter_t& it) {
  std::uint32_t len = 0;
  const char* s = bson_iter_utf8(&it, &len);
  return std::string_view(s, len);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "-"? digits, nothing else: no blanks, no "+", no fraction.
std::optional<std::int64_t> strict_integer(std::string_view s) {
  std::size_t i = !s.empty() && s[0] == '-' ? 1 : 0;
  // Catches both the empty text and a lone "-".
  if (i == s.size()) return std::nullopt;
  for (std::size_t k = i; k < s.size(); ++k)
    if (s[k] < '0' || s[k] > '9') return std::nullopt;
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars reports overflow instead of clamping, so "9223372036854775808" gives no value.
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// A decimal number text, or the spellings Extended JSON gives the special values.
std::optional<double> strict_double(std::string_view s) {
  if (s == "Infinity") return std::numeric_limits<double>::infinity();
  if (s == "-Infinity") return -std::numeric_limits<double>::infinity();
  if (s == "NaN") return std::numeric_limits<double>::quiet_NaN();
  bool digit = false;
  for (char c : s) {
    // This filter keeps texts such as "0x10" or "inf" away from the conversion; it looks at which
    // characters occur, not at their order.
    if (c >= '0' && c <= '9') digit = true;
    else if (c != '.' && c != 'e' && c != 'E' && c != '+' && c != '-') return std::nullopt;
  }
  // A digit was seen, so s is not empty when s[0] is read.
  if (!digit || s[0] == '+') return std::nullopt;
  return decimal_to_double(std::string(s));
}

// One or two hexadecimal digits.
std::optional<std::uint8_t> subtype_of(std::string_view s) {
  if (s.empty() || s.size() > 2) return std::nullopt;
  int v = 0;
  for (char c : s) {
    int d = hex_value(c);
    if (d < 0) return std::nullopt;
    // "4" gives 4 and "80" gives 8 * 16 + 0 = 128; two digits reach 255 at most, which fits the
    // byte.
    v = v * 16 + d;
  }
  return static_cast<std::uint8_t>(v);
}

// The canonical 8-4-4-4-12 form.
std::optional<std::string> uuid_bytes(std::string_view s) {
  if (s.size() != 36) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (s[i++] != '-') return std::nullopt;
      continue;
    }
    // The groups between the dashes have even lengths, so a pair never straddles a dash and i + 1
    // stays below 36. The 32 digits give 16 bytes.
    int hi = hex_value(s[i]), lo = hex_value(s[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

// The two fields of a sub-document that must hold exactly the keys `a` and `b`, in either order.
bool two_fields(const bson_iter_t& holder, std::string_view a, std::string_view b, bson_iter_t& ia, bson_iter_t& ib) {
  bson_iter_t child;
  if (!BSON_ITER_HOLDS_DOCUMENT(&holder) || !bson_iter_recurse(&holder, &child)) return false;
  bool got_a = false, got_b = false;
  int count = 0;
  while (bson_iter_next(&child)) {
    // A third field fails here; a repeated key fails below, since its got_ flag is already set and
    // no branch takes it.
    if (++count > 2) return false;
    std::string_view k = key_of(child);
    if (k == a && !got_a) ia = child, got_a = true;
    else if (k == b && !got_b) ib = child, got_b = true;
    else return false;
  }
  return got_a && got_b;
}

// The 12 bytes of an identifier's 24 hexadecimal digits.
std::optional<std::array<std::uint8_t, 12>> oid_bytes(std::string_view s) {
  std::array<std::uint8_t, 12> bytes{};
  if (s.size() != 24) return std::nullopt;
  for (std::size_t i = 0; i < 12; ++i) {
    int hi = hex_value(s[2 * i]), lo = hex_value(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return bytes;
}

// Takes integer elements only; a double is refused even when it is whole.
std::optional<std::uint32_t> uint32_of(const bson_iter_t& it) {
  std::int64_t v;
  if (BSON_ITER_HOLDS_INT32(&it)) v = bson_iter_int32(&it);
  else if (BSON_ITER_HOLDS_INT64(&it)) v = bson_iter_int64(&it);
  else return std::nullopt;
  if (v < 0 || v > std::int64_t(UINT32_MAX)) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

// Milliseconds since 1970 from a date text, a number, or a nested {"$numberLong": "<digits>"}. The
// nested form is read here because convert_document tests the outer wrapper before anything inside
// it is converted.
std::optional<std::int64_t> date_of(const bson_iter_t& it) {
  switch (bson_iter_type(&it)) {
    case BSON_TYPE_UTF8: {
      auto ms = parse_date(text_of(it));
      if (!ms) return std::nullopt;
      return *ms;
    }
    case BSON_TYPE_INT32:
    case BSON_TYPE_INT64:
    case BSON_TYPE_DOUBLE: return whole_number(it);
    case BSON_TYPE_DOCUMENT: {
      bson_iter_t child;
      if (!bson_iter_recurse(&it, &child) || !bson_iter_next(&child) || key_of(child) != "$numberLong" ||
          !BSON_ITER_HOLDS_UTF8(&child))
        return std::nullopt;
      auto ms = strict_integer(text_of(child));
      // The inner document must have that one field; ms may itself be empty when the digits did
      // not hold.
      if (bson_iter_next(&child)) return std::nullopt;
      return ms;
    }
    default: return std::nullopt;
  }
}

bson_type_t convert_children(std::string_view doc, bson_type_t type, BsonOut& out, int depth);

// The typed value of a wrapper document whose first field is `first` (and second, if any,
// `second`), written to `out`; nothing written when the value does not hold.
std::optional<bson_type_t> read_wrapper(const bson_iter_t& first, const bson_iter_t* second, BsonOut& out, int depth) {
  // second is null for a one-field document, and convert_document has already ruled out a third
  // field. An empty result tells it to keep the document as a document.
  const std::string_view key = key_of(first);
  const bson_type_t type = bson_iter_type(&first);
  const bool utf8 = type == BSON_TYPE_UTF8;

  if (key == "$code") {
    if (!utf8) return std::nullopt;
    if (!second) {
      out.string(text_of(first));
      return BSON_TYPE_CODE;
    }
    if (key_of(*second) != "$scope" || !BSON_ITER_HOLDS_DOCUMENT(second)) return std::nullopt;
    const std::uint8_t* data = nullptr;
    std::uint32_t len = 0;
    bson_iter_document(second, &len, &data);
    // Code with scope starts with its own total length, counting these four bytes. It is unknown
    // until the scope is converted, so a zero holds the place and is patched at the end.
    const std::size_t at = out.size();
    out.le32(0);
    out.string(text_of(first));
    // The scope is a document of variables: its values are converted, it is no wrapper itself.
    convert_children(std::string_view(reinterpret_cast<const char*>(data), len), BSON_TYPE_DOCUMENT, out, depth + 1);
    out.patch32(at, static_cast<std::uint32_t>(out.size() - at));
    return BSON_TYPE_CODEWSCOPE;
  }

  if (key == "$binary") {
    bson_iter_t b64, sub;
    if (!second) {
      // Current form: both texts sit in a sub-document, {"$binary": {"base64": ..., "subType":
      // ...}}.
      if (!two_fields(first, "base64", "subType", b64, sub)) return std::nullopt;
    } else {
      // The older form {"$binary": "<base64>", "$type": "<hex>"}.
      if (key_of(*second) != "$type") return std::nullopt;
      // In the older form the first field is the base64 text itself; from here on both forms share
      // the same checks.
      b64 = first;
      sub = *second;
    }
    if (!BSON_ITER_HOLDS_UTF8(&b64) || !BSON_ITER_HOLDS_UTF8(&sub)) return std::nullopt;
    auto subtype = subtype_of(text_of(sub));
    auto bytes = decode_base64(text_of(b64));
    // Both parts are checked before the first write.
    if (!subtype || !bytes) return std::nullopt;
    out.binary(*subtype, *bytes);
    return BSON_TYPE_BINARY;
  }

  if (second) return std::nullopt;  // every other wrapper has exactly one key

  if (key == "$oid") {
    // A value that is not a string, as in {"$oid": 5}, ends up empty here and the document is
    // kept.
    auto bytes = utf8 ? oid_bytes(text_of(first)) : std::nullopt;
    if (!bytes) return std::nullopt;
    out.append(bytes->data(), bytes->size());
    return BSON_TYPE_OID;
  }
  if (key == "$dbPointer") {
    // {"$ref": <namespace>, "$id": <identifier>}; the identifier as written (ObjectId(...)) or as
    // its own wrapper, which is read here since a wrapper's values stay as written.
    bson_iter_t ref, id;
    if (!two_fields(first, "$ref", "$id", ref, id) || !BSON_ITER_HOLDS_UTF8(&ref)) return std::nullopt;
    std::optional<std::array<std::uint8_t, 12>> bytes;
    if (BSON_ITER_HOLDS_OID(&id)) {
      // Already an identifier, so its 12 bytes are taken as they are.
      bytes.emplace();
      std::memcpy(bytes->data(), bson_iter_oid(&id)->bytes, 12);
    } else {
      bson_iter_t oid;
      if (BSON_ITER_HOLDS_DOCUMENT(&id) && bson_iter_recurse(&id, &oid) && bson_iter_next(&oid) && key_of(oid) == "$oid" &&
          BSON_ITER_HOLDS_UTF8(&oid)) {
        bytes = oid_bytes(text_of(oid));
        // A second key means this is not an identifier's wrapper, even if the digits were good.
        if (bson_iter_next(&oid)) bytes.reset();
      }
    }
    const std::string_view ns = text_of(ref);
    if (!bytes || ns.find('\0') != std::string_view::npos) return std::nullopt;
    out.string(ns);
    out.append(bytes->data(), bytes->size());
    return BSON_TYPE_DBPOINTER;
  }
  if (key == "$numberInt") {
    auto v = utf8 ? strict_integer(text_of(first)) : std::nullopt;
    // The range test comes before the narrowing cast: "2147483648" leaves the document as it is
    // instead of wrapping to a negative number.
    if (!v || *v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
    out.le32(static_cast<std::uint32_t>(static_cast<std::int32_t>(*v)));
    return BSON_TYPE_INT32;
  }
  if (key == "$numberLong") {
    auto v = utf8 ? strict_integer(text_of(first)) : std::nullopt;
    if (!v) return std::nullopt;
    out.le64(static_cast<std::uint64_t>(*v));
    return BSON_TYPE_INT64;
  }
  if (key == "$numberDouble") {
    auto d = utf8 ? strict_double(text_of(first)) : std::nullopt;
    if (!d) return std::nullopt;
    out.f64(*d);
    return BSON_TYPE_DOUBLE;
  }
  if (key == "$numberDecimal") {
    if (!utf8) return std::nullopt;
    std::string_view s = text_of(first);
    bson_decimal128_t dec;
    // libbson takes the length as an int, so the size is bounded before the cast.
    if (s.size() > INT32_MAX || s.find('\0') != std::string_view::npos ||
        !bson_decimal128_from_string_w_len(s.data(), static_cast<int>(s.size()), &dec))
      return std::nullopt;
    // BSON stores the low half of a decimal first.
    out.le64(dec.low);
    out.le64(dec.high);
    return BSON_TYPE_DECIMAL128;
  }
  if (key == "$uuid") {
    auto bytes = utf8 ? uuid_bytes(text_of(first)) : std::nullopt;
    if (!bytes) return std::nullopt;
    out.binary(BSON_SUBTYPE_UUID, *bytes);
    return BSON_TYPE_BINARY;
  }
  if (key == "$date") {
    auto ms = date_of(first);
    if (!ms) return std::nullopt;
    out.le64(static_cast<std::uint64_t>(*ms));
    return BSON_TYPE_DATE_TIME;
  }
  if (key == "$regularExpression") {
    bson_iter_t pattern, options;
    if (!two_fields(first, "pattern", "options", pattern, options) || !BSON_ITER_HOLDS_UTF8(&pattern) ||
        !BSON_ITER_HOLDS_UTF8(&options))
      return std::nullopt;
    if (!write_regex(out, text_of(pattern), text_of(options))) return std::nullopt;
    return BSON_TYPE_REGEX;
  }
  if (key == "$timestamp") {
    bson_iter_t t, i;
    if (!two_fields(first, "t", "i", t, i)) return std::nullopt;
    auto tv = uint32_of(t), iv = uint32_of(i);
    if (!tv || !iv) return std::nullopt;
    // A BSON timestamp is one little-endian 64-bit number with the increment in its low half, so i
    // is written before t.
    out.le32(*iv);
    out.le32(*tv);
    return BSON_TYPE_TIMESTAMP;
  }
  if (key == "$minKey" || key == "$maxKey") {
    auto one = uint32_of(first);
    // The integer 1 is the one accepted value. These two types have no value bytes, so the
    // returned type says everything.
    if (!one || *one != 1) return std::nullopt;
    return key == "$minKey" ? BSON_TYPE_MINKEY : BSON_TYPE_MAXKEY;
  }
  if (key == "$symbol") {
    if (!utf8) return std::nullopt;
    out.string(text_of(first));
    return BSON_TYPE_SYMBOL;
  }
  if (key == "$undefined") {
    if (!BSON_ITER_HOLDS_BOOL(&first) || !bson_iter_bool(&first)) return std::nullopt;
    return BSON_TYPE_UNDEFINED;
  }
  // The keys listed in is_wrapper_key all return above. A key added there needs a branch here too,
  // or its documents stay unconverted.
  return std::nullopt;
}

// Rebuilds a document or array with its keys and their order kept and its values converted. Arrays
// go through the same loop, since BSON stores them as documents with index keys. Bytes libbson
// cannot open are copied unchanged.
bson_type_t convert_children(std::string_view doc, bson_type_t type, BsonOut& out, int depth) {
  bson_t view;
  bson_iter_t it;
  // view only points into doc, so doc has to stay alive through the loop.
  if (!bson_init_static(&view, reinterpret_cast<const std::uint8_t*>(doc.data()), doc.size()) ||
      !bson_iter_init(&it, &view)) {
    out.append(doc);
    return type;
  }
  const std::size_t at = out.begin_doc();
  while (bson_iter_next(&it)) {
    // The type is known only after conversion: for {"a": {"$numberInt": "5"}} the element "a" is
    // opened, four bytes holding 5 follow, and the type byte is then set to int32.
    const std::size_t elem = out.element(key_of(it));
    out[elem] = static_cast<std::uint8_t>(convert_into(out, it, depth + 1));
  }
  out.end_doc(at);
  return type;
}

}  // namespace

bool is_wrapper_key(std::string_view key) {
  static constexpr std::array<std::string_view, 16> kKeys = {
      "$oid",        "$date",   "$numberInt",        "$numberLong", "$numberDouble",
      "$numberDecimal", "$binary", "$uuid", "$regularExpression", "$timestamp",
      "$minKey",     "$maxKey", "$symbol",           "$code",       "$undefined", "$dbPointer"};
  // The shortest wrapper key, "$oid", has four characters, so ordinary keys leave here without a
  // search.
  if (key.size() < 4 || key[0] != '$') return false;
  for (auto k : kKeys)
    if (k == key) return true;
  return false;
}

// Only the first key decides whether the wrapper reading is tried, so {"x": 1, "$oid": "..."} is
// an ordinary document. If reading fails, the children are still converted: {"$oid":
// {"$numberInt": "5"}} becomes {"$oid": 5} with an int32 inside.
bson_type_t convert_document(std::string_view doc, BsonOut& out, int depth) {
  bson_t view;
  bson_iter_t it;
  if (depth < kMaxWalkDepth && bson_init_static(&view, reinterpret_cast<const std::uint8_t*>(doc.data()), doc.size()) &&
      bson_iter_init(&it, &view) && bson_iter_next(&it) && is_wrapper_key(key_of(it))) {
    // Iterators are copied by value, as stepping on to look for more fields moves it.
    const bson_iter_t first = it;
    bson_iter_t second;
    bool two = false, more = false;
    if (bson_iter_next(&it)) {
      second = it;
      two = true;
      // No wrapper has three fields, so a third one sends the document to the plain path.
      more = bson_iter_next(&it);
    }
    if (!more) {
      const std::size_t at = out.size();
      if (auto type = read_wrapper(first, two ? &second : nullptr, out, depth)) return *type;
      // Drops whatever the attempt wrote, so the plain conversion starts at the same offset.
      out.truncate(at);
    }
  }
  // At the limit the bytes are copied whole and wrappers inside stay unconverted, which keeps the
  // recursion from growing with the input.
  if (depth >= kMaxWalkDepth) {
    out.append(doc);
    return BSON_TYPE_DOCUMENT;
  }
  return convert_children(doc, BSON_TYPE_DOCUMENT, out, depth);
}

// Entry for one value of any type. An array skips the wrapper test, which applies to documents
// alone, and goes straight to its children.
bson_type_t convert_into(BsonOut& out, const bson_iter_t& it, int depth) {
  const bson_type_t type = bson_iter_type(&it);
  if ((type == BSON_TYPE_DOCUMENT || type == BSON_TYPE_ARRAY) && depth < kMaxWalkDepth) {
    const std::uint8_t* data = nullptr;
    std::uint32_t len = 0;
    if (type == BSON_TYPE_DOCUMENT) bson_iter_document(&it, &len, &data);
    else bson_iter_array(&it, &len, &data);
    std::string_view doc(reinterpret_cast<const char*>(data), len);
    return type == BSON_TYPE_DOCUMENT ? convert_document(doc, out, depth) : convert_children(doc, type, out, depth);
  }
  // Scalars are copied byte for byte, and so are documents and arrays at the depth limit.
  out.append(value_bytes(it));
  return type;
}

}  // namespace orvendix::shell_parser::detail
