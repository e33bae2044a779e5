/*
 * Moves values between Node trees and libbson. from_iter and from_value build the tree; append and
 * write_children call each other to write it into a bson_t, and to_document and to_value use them
 * for whole results. A value that Node has no field for, or that is nested too deeply, travels in
 * raw as a one-field document {"v": value} and is put back from there. Array items have no keys in
 * the tree and are numbered as they are written.
 */
#include "shell_parser/node.h"

#include <cstring>

namespace orvendix::shell_parser::detail {
namespace {

// Deeper BSON than this is kept whole rather than walked (convert_ejson of outside documents).
constexpr int kMaxWalkDepth = 400;

// libbson takes key lengths as int. Passing the length lets a key be a view without a closing NUL.
int klen(std::string_view key) { return static_cast<int>(key.size()); }

// libbson's bson_append_regex drops options it does not know ("g" for one); the element is written
// by hand so the options reach the server as typed.
bool append_regex(bson_t* dst, std::string_view key, const std::string& pattern, const std::string& options) {
  // Builds a one-element document: four bytes kept for the length, the type, then key, pattern and
  // options each closed by a NUL, and a final NUL. Key "a", pattern "x" and options "g" take 4 + 1
  // + 2 + 2 + 2 + 1 = 12 bytes.
  std::string raw(4, '\0');
  raw.push_back(static_cast<char>(BSON_TYPE_REGEX));
  raw.append(key).push_back('\0');
  raw.append(pattern).push_back('\0');
  raw.append(options).push_back('\0');
  raw.push_back('\0');
  if (raw.size() > INT32_MAX) return false;
  std::uint32_t len = static_cast<std::uint32_t>(raw.size());
  // BSON lengths are little-endian whatever the host's byte order is.
  std::uint32_t le = BSON_UINT32_TO_LE(len);
  std::memcpy(raw.data(), &le, 4);
  bson_t tmp;
  if (!bson_init_static(&tmp, reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size())) return false;
  // tmp only points into raw; bson_concat copies the element into dst before raw goes away.
  return bson_concat(dst, &tmp);
}

std::shared_ptr<const RawValue> keep_raw(const bson_iter_t& it) {
  bson_t* b = bson_new();
  // Copies the element under the key "v", the name append and to_value look it up by, so it no
  // longer depends on the source document.
  bson_append_iter(b, "v", 1, &it);
  return std::make_shared<const RawValue>(b);
}

// Allocated with bson_malloc because the bytes end up in a bson_value_t, whose memory libbson
// releases with bson_free. An empty string gives a lone NUL, not a null pointer.
char* dup_bytes(const std::string& s) {
  char* p = static_cast<char*>(bson_malloc(s.size() + 1));
  std::memcpy(p, s.data(), s.size());
  p[s.size()] = '\0';
  return p;
}

}  // namespace

// For a document, keys and items run in parallel, so keys[i] must exist for every item. Writing
// stops at the first failure and leaves the earlier elements in dst.
bool write_children(bson_t* dst, const Node& node) {
  if (node.type == BSON_TYPE_ARRAY) {
    char buf[16];
    const char* key;
    for (std::size_t i = 0; i < node.items.size(); ++i) {
      // key may point to a constant string inside libbson rather than into buf, so key is what
      // gets passed on.
      std::size_t len = bson_uint32_to_string(static_cast<std::uint32_t>(i), &key, buf, sizeof buf);
      if (!append(dst, std::string_view(key, len), node.items[i])) return false;
    }
    return true;
  }
  for (std::size_t i = 0; i < node.items.size(); ++i)
    if (!append(dst, node.keys[i], node.items[i])) return false;
  return true;
}

bool append(bson_t* dst, std::string_view key, const Node& n) {
  const char* k = key.data();
  int kl = klen(key);
  // Tested before the type, because a Node with raw keeps its original type: a document kept whole
  // has no items here and would otherwise be written as an empty one.
  if (n.raw) {
    bson_iter_t it;
    // The key survives with a null value if the kept document has no "v".
    if (!bson_iter_init_find(&it, n.raw->doc, "v")) return bson_append_null(dst, k, kl);
    return bson_append_iter(dst, k, kl, &it);
  }
  switch (n.type) {
    case BSON_TYPE_DOUBLE: return bson_append_double(dst, k, kl, n.s.d);
    case BSON_TYPE_UTF8: return bson_append_utf8(dst, k, kl, n.text.data(), static_cast<int>(n.text.size()));
    case BSON_TYPE_DOCUMENT:
    case BSON_TYPE_ARRAY: {
      bson_t child;
      bool ok = n.type == BSON_TYPE_DOCUMENT ? bson_append_document_begin(dst, k, kl, &child)
                                             : bson_append_array_begin(dst, k, kl, &child);
      if (!ok) return false;
      // Recurses through append for each item, so a failure at any depth comes back up as false.
      ok = write_children(&child, n);
      // The child must be closed even after a failure, or the parent stays in its "in child" state.
      bool closed = n.type == BSON_TYPE_DOCUMENT ? bson_append_document_end(dst, &child) : bson_append_array_end(dst, &child);
      return ok && closed;
    }
    case BSON_TYPE_BINARY:
      // Checked before the size is narrowed to 32 bits.
      if (n.text.size() > INT32_MAX) return false;
      return bson_append_binary(dst, k, kl, n.s.subtype, reinterpret_cast<const std::uint8_t*>(n.text.data()),
                                static_cast<std::uint32_t>(n.text.size()));
    case BSON_TYPE_OID: return bson_append_oid(dst, k, kl, &n.s.oid);
    case BSON_TYPE_BOOL: return bson_append_bool(dst, k, kl, n.s.b);
    case BSON_TYPE_DATE_TIME: return bson_append_date_time(dst, k, kl, n.s.i64);
    case BSON_TYPE_NULL: return bson_append_null(dst, k, kl);
    case BSON_TYPE_REGEX: return append_regex(dst, key, n.text, n.text2);
    case BSON_TYPE_INT32: return bson_append_int32(dst, k, kl, n.s.i32);
    case BSON_TYPE_TIMESTAMP: return bson_append_timestamp(dst, k, kl, n.s.ts.t, n.s.ts.i);
    case BSON_TYPE_INT64: return bson_append_int64(dst, k, kl, n.s.i64);
    case BSON_TYPE_DECIMAL128: return bson_append_decimal128(dst, k, kl, &n.s.dec);
    case BSON_TYPE_MINKEY: return bson_append_minkey(dst, k, kl);
    case BSON_TYPE_MAXKEY: return bson_append_maxkey(dst, k, kl);
    // A type without a case above and without raw is written as null, which keeps its key in
    // place.
    default: return bson_append_null(dst, k, kl);
  }
}

// Gives null when an element cannot be written; the partly filled document is dropped with out.
// The Node's items are written at the top level, without an element around them.
mongo::Bson to_document(const Node& doc) {
  mongo::Bson out = mongo::make_bson();
  if (!write_children(out.get(), doc)) return nullptr;
  return out;
}

// Returns false only when the children of a document or array cannot be written, and out is then
// left as it was.
bool to_value(const Node& n, mongo::BsonValue& out) {
  if (n.raw) {
    bson_iter_t it;
    out = bson_iter_init_find(&it, n.raw->doc, "v") ? mongo::BsonValue::copy_of(*bson_iter_value(&it)) : mongo::BsonValue();
    return true;
  }
  // Zeroed first; the buffers put into v below pass to the BsonValue through adopt, so they are
  // not freed here.
  bson_value_t v{};
  v.value_type = n.type;
  switch (n.type) {
    case BSON_TYPE_DOCUMENT:
    case BSON_TYPE_ARRAY: {
      bson_t* b = bson_new();
      if (!write_children(b, n)) {
        // b has not been handed to anyone yet, so it is released before leaving.
        bson_destroy(b);
        return false;
      }
      std::uint32_t len = 0;
      // Ends b but hands its bytes over, so no bson_destroy follows on this path.
      v.value.v_doc.data = bson_destroy_with_steal(b, true, &len);
      v.value.v_doc.data_len = len;
      break;
    }
    case BSON_TYPE_UTF8:
      v.value.v_utf8.str = dup_bytes(n.text);
      v.value.v_utf8.len = static_cast<std::uint32_t>(n.text.size());
      break;
    case BSON_TYPE_BINARY:
      v.value.v_binary.data = reinterpret_cast<std::uint8_t*>(dup_bytes(n.text));
      v.value.v_binary.data_len = static_cast<std::uint32_t>(n.text.size());
      v.value.v_binary.subtype = n.s.subtype;
      break;
    case BSON_TYPE_REGEX:
      v.value.v_regex.regex = dup_bytes(n.text);
      v.value.v_regex.options = dup_bytes(n.text2);
      break;
    case BSON_TYPE_DOUBLE: v.value.v_double = n.s.d; break;
    case BSON_TYPE_OID: v.value.v_oid = n.s.oid; break;
    case BSON_TYPE_BOOL: v.value.v_bool = n.s.b; break;
    case BSON_TYPE_DATE_TIME: v.value.v_datetime = n.s.i64; break;
    case BSON_TYPE_INT32: v.value.v_int32 = n.s.i32; break;
    case BSON_TYPE_INT64: v.value.v_int64 = n.s.i64; break;
    case BSON_TYPE_TIMESTAMP:
      v.value.v_timestamp.timestamp = n.s.ts.t;
      v.value.v_timestamp.increment = n.s.ts.i;
      break;
    case BSON_TYPE_DECIMAL128: v.value.v_decimal128 = n.s.dec; break;
    case BSON_TYPE_NULL:
    case BSON_TYPE_MINKEY:
    case BSON_TYPE_MAXKEY: break;
    // The counterpart of the null that append writes for such types; it counts as success.
    default:
      out = mongo::BsonValue();
      return true;
  }
  out = mongo::BsonValue::adopt(v);
  return true;
}

// Copies everything it needs out of the source, so the Node stays usable after the source document
// is destroyed. depth starts at the caller's level and grows by one for each nested document or
// array.
Node from_iter(const bson_iter_t& it_in, int depth) {
  bson_iter_t it = it_in;
  Node n = Node::of(bson_iter_type(&it));
  switch (n.type) {
    case BSON_TYPE_DOUBLE: n.s.d = bson_iter_double(&it); break;
    case BSON_TYPE_UTF8: {
      std::uint32_t len = 0;
      const char* s = bson_iter_utf8(&it, &len);
      // Assigned by length, so NUL bytes inside the text are kept.
      n.text.assign(s, len);
      break;
    }
    case BSON_TYPE_DOCUMENT:
    case BSON_TYPE_ARRAY: {
      bson_iter_t child;
      if (depth >= kMaxWalkDepth || !bson_iter_recurse(&it, &child)) {
        n.raw = keep_raw(it);  // written back unchanged
        break;
      }
      while (bson_iter_next(&child)) {
        // Keys are stored for documents alone; together with the push below this keeps keys and
        // items equally long, as write_children needs.
        if (n.type == BSON_TYPE_DOCUMENT) n.keys.emplace_back(bson_iter_key(&child), bson_iter_key_len(&child));
        n.items.push_back(from_iter(child, depth + 1));
      }
      break;
    }
    case BSON_TYPE_BINARY: {
      std::uint32_t len = 0;
      const std::uint8_t* data = nullptr;
      bson_iter_binary(&it, &n.s.subtype, &len, &data);
      n.text.assign(reinterpret_cast<const char*>(data), len);
      break;
    }
    case BSON_TYPE_OID: n.s.oid = *bson_iter_oid(&it); break;
    case BSON_TYPE_BOOL: n.s.b = bson_iter_bool(&it); break;
    case BSON_TYPE_DATE_TIME: n.s.i64 = bson_iter_date_time(&it); break;
    case BSON_TYPE_REGEX: {
      const char* options = nullptr;
      const char* pattern = bson_iter_regex(&it, &options);
      // libbson returns both parts as C strings; a null one becomes an empty text.
      n.text = pattern ? pattern : "";
      n.text2 = options ? options : "";
      break;
    }
    case BSON_TYPE_INT32: n.s.i32 = bson_iter_int32(&it); break;
    case BSON_TYPE_INT64: n.s.i64 = bson_iter_int64(&it); break;
    case BSON_TYPE_TIMESTAMP: bson_iter_timestamp(&it, &n.s.ts.t, &n.s.ts.i); break;
    case BSON_TYPE_DECIMAL128: bson_iter_decimal128(&it, &n.s.dec); break;
    case BSON_TYPE_NULL:
    case BSON_TYPE_MINKEY:
    case BSON_TYPE_MAXKEY: break;
    // Code, symbols and the other types without a field in Node are carried whole, and append
    // writes them back unchanged.
    default: n.raw = keep_raw(it); break;
  }
  return n;
}

Node from_value(const bson_value_t& value) {
  // bson_append_value would drop regex options libbson does not know.
  if (value.value_type == BSON_TYPE_REGEX)
    return Node::of_regex(value.value.v_regex.regex ? value.value.v_regex.regex : "",
                          value.value.v_regex.options ? value.value.v_regex.options : "");
  // The value is put into a temporary {"v": value} so that from_iter can read it like any element.
  // If it cannot be appended, the lookup fails and a default Node is returned.
  bson_t* b = bson_new();
  bson_append_value(b, "v", 1, &value);
  bson_iter_t it;
  Node n = bson_iter_init_find(&it, b, "v") ? from_iter(it) : Node();
  // Possible here because n holds its own copies.
  bson_destroy(b);
  return n;
}

}  // namespace orvendix::shell_parser::detail
