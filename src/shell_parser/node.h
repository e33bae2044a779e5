// The reader's value tree: what the text says, before it is written out as BSON. Documents keep
// their keys in order; values that only libbson's Extended JSON reader makes (code, symbol,
// undefined, DB pointer) are kept as libbson built them.
#pragma once

#include "platform/mongo/bson.h"
#include "platform/mongo/bson_value.h"

#include <bson/bson.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvendix::shell_parser::detail {

struct Timestamp {
  std::uint32_t t;
  std::uint32_t i;
};

// A value kept as libbson built it, as the document {"v": value}.
struct RawValue {
  bson_t* doc;
  explicit RawValue(bson_t* d) : doc(d) {}
  ~RawValue() { bson_destroy(doc); }
  RawValue(const RawValue&) = delete;
  RawValue& operator=(const RawValue&) = delete;
};

struct Node {
  bson_type_t type = BSON_TYPE_NULL;
  union {
    double d;
    std::int32_t i32;
    std::int64_t i64;  // Int64, Date
    bool b;
    bson_oid_t oid;
    bson_decimal128_t dec;
    Timestamp ts;
    bson_subtype_t subtype;
  } s{};
  std::string text;                    // String; pattern of a RegExp; bytes of a Binary
  std::string text2;                   // options of a RegExp
  std::vector<Node> items;             // elements of an Array, values of a Document
  std::vector<std::string> keys;       // keys of a Document, parallel to items
  std::shared_ptr<const RawValue> raw; // {"v": value} for the types kept as libbson made them

  bool is_document() const { return type == BSON_TYPE_DOCUMENT; }
  bool is_array() const { return type == BSON_TYPE_ARRAY; }
  std::string_view as_string() const { return text; }

  static Node of(bson_type_t t) {
    Node n;
    n.type = t;
    return n;
  }
  static Node of_double(double v) { Node n = of(BSON_TYPE_DOUBLE); n.s.d = v; return n; }
  static Node of_int32(std::int32_t v) { Node n = of(BSON_TYPE_INT32); n.s.i32 = v; return n; }
  static Node of_int64(std::int64_t v) { Node n = of(BSON_TYPE_INT64); n.s.i64 = v; return n; }
  static Node of_date(std::int64_t ms) { Node n = of(BSON_TYPE_DATE_TIME); n.s.i64 = ms; return n; }
  static Node of_bool(bool v) { Node n = of(BSON_TYPE_BOOL); n.s.b = v; return n; }
  static Node of_string(std::string v) { Node n = of(BSON_TYPE_UTF8); n.text = std::move(v); return n; }
  static Node of_regex(std::string pattern, std::string options) {
    Node n = of(BSON_TYPE_REGEX);
    n.text = std::move(pattern);
    n.text2 = std::move(options);
    return n;
  }
};

// A regular expression with its options sorted by code point and repeats removed.
Node regex_node(std::string pattern, std::string_view options);
// The whole-number reading of a value (see shell_parser::as_i64).
std::optional<std::int64_t> whole_number(const Node& n);
// Whitespace (Unicode White_Space) trimmed from both ends of UTF-8 text.
std::string_view trim_ws(std::string_view s);

// Appends `node` under `key`; false when libbson refuses (the document would pass its size limit).
bool append(bson_t* dst, std::string_view key, const Node& node);
// Writes the fields of a Document (or the elements of an Array) into `dst`.
bool write_children(bson_t* dst, const Node& node);
// A Document node as an owned document; nullptr when too large.
mongo::Bson to_document(const Node& doc);
// Any node as an owned value; nullopt-like Null with `ok` false when too large.
bool to_value(const Node& node, mongo::BsonValue& out);

// The tree of a libbson value.
Node from_iter(const bson_iter_t& it, int depth = 0);
Node from_value(const bson_value_t& value);

}  // namespace orvendix::shell_parser::detail
