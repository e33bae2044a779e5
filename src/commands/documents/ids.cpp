/*
 * Compares BSON values recursively and uses that comparison to keep an edit from changing a
 * document's identity. bson_equal settles simple values itself and hands documents, arrays and
 * code scopes to documents_equal, which calls back for each pair of fields. In an edit, the value
 * obtained from read_id is the `id` that replacement checks against the document's own `_id` and
 * then writes out. with_ids serves inserts and shares nothing with that path. No state is kept
 * between calls.
 */
#include "commands/documents/ids.h"

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include <cstring>
#include <string>

namespace orvendix::commands::documents {

namespace json = boost::json;

namespace {

// Views both byte ranges in place, without copying them; bytes that libbson cannot open count as
// unequal. Because nested values go back through bson_equal, each level picks its own rule:
// documents ignore field order, arrays keep it.
bool documents_equal(const uint8_t* a_data, uint32_t a_len, const uint8_t* b_data, uint32_t b_len, bool ordered) {
  bson_t a, b;
  if (!bson_init_static(&a, a_data, a_len) || !bson_init_static(&b, b_data, b_len)) return false;
  // Equal counts let the loop walk `a` alone. For {x: 1} against {x: 1, y: 2} the counts are 1 and
  // 2 and the answer is false here; the loop would find `x` on both sides and miss `y`.
  if (bson_count_keys(&a) != bson_count_keys(&b)) return false;
  // Two iterators are needed at once: bson_iter_value returns a pointer to storage inside its own
  // iterator, overwritten when that iterator is read again.
  bson_iter_t ia, ib;
  if (!bson_iter_init(&ia, &a) || !bson_iter_init(&ib, &b)) return false;
  while (bson_iter_next(&ia)) {
    if (ordered) {
      // Arrays: element by element, in order (their keys are positions).
      if (!bson_iter_next(&ib)) return false;
    } else if (!bson_iter_init_find(&ib, &b, bson_iter_key(&ia))) {
      return false;
    }
    if (!bson_equal(*bson_iter_value(&ia), *bson_iter_value(&ib))) return false;
    if (!ordered) bson_iter_init(&ib, &b);
  }
  return true;
}

// memcmp must not be given a null pointer even for zero bytes, so empty data is settled before the
// call.
bool bytes_equal(const void* a, const void* b, std::size_t n) { return n == 0 || std::memcmp(a, b, n) == 0; }

// The stored lengths decide, so text with a NUL byte inside is compared to its real end.
bool text_equal(const char* a, uint32_t an, const char* b, uint32_t bn) { return an == bn && bytes_equal(a, b, an); }

// For text that has no stored length and ends at its NUL; a null pointer counts as empty text.
bool cstr_equal(const char* a, const char* b) { return std::strcmp(a ? a : "", b ? b : "") == 0; }

}  // namespace

bool bson_equal(const bson_value_t& a, const bson_value_t& b) {
  if (a.value_type != b.value_type) return false;
  const auto& x = a.value;
  const auto& y = b.value;
  switch (a.value_type) {
    // Numeric comparison also makes 0.0 and -0.0 equal, although their bytes differ.
    case BSON_TYPE_DOUBLE: return x.v_double == y.v_double;
    case BSON_TYPE_UTF8: return text_equal(x.v_utf8.str, x.v_utf8.len, y.v_utf8.str, y.v_utf8.len);
    case BSON_TYPE_DOCUMENT:
      return documents_equal(x.v_doc.data, x.v_doc.data_len, y.v_doc.data, y.v_doc.data_len, false);
    case BSON_TYPE_ARRAY:
      return documents_equal(x.v_doc.data, x.v_doc.data_len, y.v_doc.data, y.v_doc.data_len, true);
    case BSON_TYPE_BINARY:
      return x.v_binary.subtype == y.v_binary.subtype && x.v_binary.data_len == y.v_binary.data_len &&
             bytes_equal(x.v_binary.data, y.v_binary.data, x.v_binary.data_len);
    case BSON_TYPE_OID: return bson_oid_equal(&x.v_oid, &y.v_oid);
    case BSON_TYPE_BOOL: return x.v_bool == y.v_bool;
    case BSON_TYPE_DATE_TIME: return x.v_datetime == y.v_datetime;
    case BSON_TYPE_REGEX: return cstr_equal(x.v_regex.regex, y.v_regex.regex) && cstr_equal(x.v_regex.options, y.v_regex.options);
    case BSON_TYPE_DBPOINTER:
      return text_equal(x.v_dbpointer.collection, x.v_dbpointer.collection_len, y.v_dbpointer.collection,
                        y.v_dbpointer.collection_len) &&
             bson_oid_equal(&x.v_dbpointer.oid, &y.v_dbpointer.oid);
    case BSON_TYPE_CODE: return text_equal(x.v_code.code, x.v_code.code_len, y.v_code.code, y.v_code.code_len);
    case BSON_TYPE_SYMBOL: return text_equal(x.v_symbol.symbol, x.v_symbol.len, y.v_symbol.symbol, y.v_symbol.len);
    case BSON_TYPE_CODEWSCOPE:
      return text_equal(x.v_codewscope.code, x.v_codewscope.code_len, y.v_codewscope.code, y.v_codewscope.code_len) &&
             documents_equal(x.v_codewscope.scope_data, x.v_codewscope.scope_len, y.v_codewscope.scope_data,
                             y.v_codewscope.scope_len, false);
    case BSON_TYPE_INT32: return x.v_int32 == y.v_int32;
    case BSON_TYPE_TIMESTAMP:
      return x.v_timestamp.timestamp == y.v_timestamp.timestamp && x.v_timestamp.increment == y.v_timestamp.increment;
    case BSON_TYPE_INT64: return x.v_int64 == y.v_int64;
    // Compares the bits, not the number: 1.0 and 1.00 are stored with different exponents and so
    // differ.
    case BSON_TYPE_DECIMAL128: return x.v_decimal128.low == y.v_decimal128.low && x.v_decimal128.high == y.v_decimal128.high;
    default: return true;  // null, undefined, min key, max key: the type is the value
  }
}

Result<mongo::BsonValue> read_id(const json::value& id) {
  json::object wrapper;
  wrapper.emplace("_id", id);
  // libbson reads whole JSON documents, not bare values, so the identifier travels inside one: 5
  // becomes {"_id":5}, is parsed, and is fetched back by name below.
  const std::string text = json::serialize(wrapper);
  bson_error_t error;
  mongo::Bson doc = mongo::bson_from_json(text, &error);
  if (!doc) return AppError("json").detail(error.message);
  bson_iter_t it;
  if (!bson_iter_init_find(&it, doc.get(), "_id")) return AppError("json").detail("the identifier could not be read");
  // A shallow copy: text and binary data in it still point into `doc`, which therefore has to
  // outlive the copy_of call at the end.
  bson_value_t value = *bson_iter_value(&it);
  // libbson's reader cuts JavaScript code at a NUL byte: the code is taken from the JSON itself.
  const json::object* o = id.if_object();
  const json::value* code = o ? o->if_contains("$code") : nullptr;
  if (code && code->is_string()) {
    const json::string& s = code->get_string();
    // The pointer now leads into the caller's `id`, and the length comes from the JSON string:
    // "a", NUL, "b" gives 3. For code with a scope, the scope stays as libbson read it.
    if (value.value_type == BSON_TYPE_CODE) value.value.v_code = {const_cast<char*>(s.data()), std::uint32_t(s.size())};
    if (value.value_type == BSON_TYPE_CODEWSCOPE) {
      value.value.v_codewscope.code = const_cast<char*>(s.data());
      value.value.v_codewscope.code_len = std::uint32_t(s.size());
    }
  }
  return mongo::BsonValue::copy_of(value);
}

Result<mongo::Bson> replacement(const bson_t& doc, const bson_value_t& id) {
  bson_iter_t it;
  const bool has_id = bson_iter_init_find(&it, &doc, "_id");
  if (has_id && !bson_equal(*bson_iter_value(&it), id)) return AppError("docs.idImmutable");
  // Tests the document as the user wrote it; `out` could not serve, since it always receives an
  // `_id`.
  if (bson_empty(&doc)) return AppError("docs.emptyReplacement");
  mongo::Bson out = mongo::make_bson();
  // Rewinds the iterator, which the search for `_id` left on that field or at the end.
  bson_iter_init(&it, &doc);
  while (bson_iter_next(&it)) {
    // Writes `id` rather than the document's own value. {a: 1, b: 2} and {b: 2, a: 1} pass
    // bson_equal but are different bytes, and the field order of `id` is the one to keep.
    if (std::strcmp(bson_iter_key(&it), "_id") == 0)
      mongo::append_value(out.get(), "_id", id);
    else
      bson_append_iter(out.get(), bson_iter_key(&it), int(bson_iter_key_len(&it)), &it);
  }
  if (!has_id) mongo::append_value(out.get(), "_id", id);
  return out;
}

std::vector<mongo::Bson> with_ids(std::vector<mongo::Bson> docs) {
  for (auto& doc : docs) {
    if (bson_has_field(doc.get(), "_id")) continue;
    bson_oid_t oid;
    bson_oid_init(&oid, nullptr);
    mongo::Bson withid = mongo::make_bson();
    bson_append_oid(withid.get(), "_id", 3, &oid);
    // Appends the original fields behind the `_id` already written, which is what puts it first.
    bson_concat(withid.get(), doc.get());
    doc = std::move(withid);
  }
  return docs;
}

}  // namespace orvendix::commands::documents
