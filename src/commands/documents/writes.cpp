#include "commands/documents/writes.h"

#include "ejson.h"
#include "shell_parser.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include <cstring>
#include <string>

namespace orvendix::commands::documents {

namespace json = boost::json;

namespace {

bool documents_equal(const uint8_t* a_data, uint32_t a_len, const uint8_t* b_data, uint32_t b_len, bool ordered) {
  bson_t a, b;
  if (!bson_init_static(&a, a_data, a_len) || !bson_init_static(&b, b_data, b_len)) return false;
  if (bson_count_keys(&a) != bson_count_keys(&b)) return false;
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

bool bytes_equal(const void* a, const void* b, std::size_t n) { return n == 0 || std::memcmp(a, b, n) == 0; }

bool text_equal(const char* a, uint32_t an, const char* b, uint32_t bn) { return an == bn && bytes_equal(a, b, an); }

bool cstr_equal(const char* a, const char* b) { return std::strcmp(a ? a : "", b ? b : "") == 0; }

// The driver's count of a write reply ("matchedCount", "deletedCount", ...); 0 when absent.
std::uint64_t reply_count(const bson_t& reply, const char* key) {
  bson_iter_t it;
  if (bson_iter_init_find(&it, &reply, key) && BSON_ITER_HOLDS_NUMBER(&it)) {
    auto n = bson_iter_as_int64(&it);
    return n > 0 ? std::uint64_t(n) : 0;
  }
  return 0;
}

mongo::Bson id_filter(const bson_value_t& id) {
  mongo::Bson filter = mongo::make_bson();
  bson_append_value(filter.get(), "_id", 3, &id);
  return filter;
}

}  // namespace

bool bson_equal(const bson_value_t& a, const bson_value_t& b) {
  if (a.value_type != b.value_type) return false;
  const auto& x = a.value;
  const auto& y = b.value;
  switch (a.value_type) {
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
    case BSON_TYPE_DECIMAL128: return x.v_decimal128.low == y.v_decimal128.low && x.v_decimal128.high == y.v_decimal128.high;
    default: return true;  // null, undefined, min key, max key: the type is the value
  }
}

Result<mongo::BsonValue> read_id(const json::value& id) {
  json::object wrapper;
  wrapper.emplace("_id", id);
  const std::string text = json::serialize(wrapper);
  bson_error_t error;
  mongo::Bson doc = mongo::bson_from_json(text, &error);
  if (!doc) return AppError("other").detail(error.message);
  bson_iter_t it;
  if (!bson_iter_init_find(&it, doc.get(), "_id")) return AppError("other").detail("the identifier could not be read");
  return mongo::BsonValue::copy_of(*bson_iter_value(&it));
}

Result<mongo::Bson> replacement(const bson_t& doc, const bson_value_t& id) {
  bson_iter_t it;
  const bool has_id = bson_iter_init_find(&it, &doc, "_id");
  if (has_id && !bson_equal(*bson_iter_value(&it), id)) return AppError("docs.idImmutable");
  if (bson_empty(&doc)) return AppError("docs.emptyReplacement");
  mongo::Bson out = mongo::make_bson();
  bson_iter_init(&it, &doc);
  while (bson_iter_next(&it)) {
    if (std::strcmp(bson_iter_key(&it), "_id") == 0)
      bson_append_value(out.get(), "_id", 3, &id);
    else
      bson_append_iter(out.get(), bson_iter_key(&it), int(bson_iter_key_len(&it)), &it);
  }
  if (!has_id) bson_append_value(out.get(), "_id", 3, &id);
  return out;
}

std::vector<mongo::Bson> with_ids(std::vector<mongo::Bson> docs) {
  for (auto& doc : docs) {
    if (bson_has_field(doc.get(), "_id")) continue;
    bson_oid_t oid;
    bson_oid_init(&oid, nullptr);
    mongo::Bson withid = mongo::make_bson();
    bson_append_oid(withid.get(), "_id", 3, &oid);
    bson_concat(withid.get(), doc.get());
    doc = std::move(withid);
  }
  return docs;
}

Result<json::value> insert_documents(const AppState& state, std::string_view conn_id, std::string_view db,
                                     std::string_view coll, std::string_view documents) {
  auto parsed = shell_parser::parse_documents(documents);
  if (!parsed) return std::move(parsed).error();
  if (parsed->empty()) return AppError("docs.nothingToInsert");
  auto collection = orvendix::collection(state, conn_id, db, coll);
  if (!collection) return std::move(collection).error();

  // The identifiers are set here, as the driver would, so that they can be reported.
  std::vector<mongo::Bson> docs = with_ids(std::move(*parsed));
  std::vector<const bson_t*> ptrs;
  ptrs.reserve(docs.size());
  for (const auto& d : docs) ptrs.push_back(d.get());
  mongo::Failure failure;
  if (!collection->insert_many(ptrs.data(), ptrs.size(), nullptr, failure))
    return AppError::from_insert_many(failure.error, failure.reply.ptr());

  json::array ids;
  for (const auto& d : docs) {
    bson_iter_t it;
    if (bson_iter_init_find(&it, d.get(), "_id")) {
      mongo::Bson one = mongo::make_bson();
      bson_append_iter(one.get(), "_id", 3, &it);
      ids.push_back(ejson::doc_to_json(*one).as_object().at("_id"));
    }
  }
  return json::value(std::move(ids));
}

Result<json::value> replace_document(const AppState& state, std::string_view conn_id, std::string_view db,
                                     std::string_view coll, const json::value& id_json, std::string_view document) {
  auto id = read_id(id_json);
  if (!id) return std::move(id).error();
  auto doc = shell_parser::parse_document(document);
  if (!doc) return std::move(doc).error();
  auto repl = replacement(**doc, id->get());
  if (!repl) return std::move(repl).error();
  auto collection = orvendix::collection(state, conn_id, db, coll);
  if (!collection) return std::move(collection).error();

  mongo::Reply reply;
  bson_error_t error;
  if (!mongoc_collection_replace_one(collection->get(), id_filter(id->get()).get(), repl->get(), nullptr, reply.get(),
                                     &error))
    return AppError::from(error, reply.ptr());
  if (reply_count(*reply, "matchedCount") == 0) return AppError("docs.notFound");
  return json::value(nullptr);
}

Result<json::value> update_many(const AppState& state, std::string_view conn_id, std::string_view db,
                                std::string_view coll, std::string_view filter_text, std::string_view update_text) {
  auto filter = shell_parser::parse_document(filter_text);
  if (!filter) return std::move(filter).error();
  auto collection = orvendix::collection(state, conn_id, db, coll);
  if (!collection) return std::move(collection).error();

  auto value = shell_parser::parse_value(update_text);
  if (!value) return std::move(value).error();
  mongo::Bson update;
  if (value->type() == BSON_TYPE_DOCUMENT) {
    update = mongo::Bson(bson_new_from_data((*value)->value.v_doc.data, (*value)->value.v_doc.data_len));
  } else if (value->type() == BSON_TYPE_ARRAY) {
    auto stages = shell_parser::parse_pipeline(update_text);
    if (!stages) return std::move(stages).error();
    // A pipeline goes to the driver as an array-shaped document: keys "0", "1", ...
    update = mongo::make_bson();
    for (std::size_t i = 0; i < stages->size(); ++i) {
      const std::string key = std::to_string(i);
      bson_append_document(update.get(), key.c_str(), int(key.size()), (*stages)[i].get());
    }
  } else {
    return AppError("docs.badUpdate");
  }
  if (!update) return AppError("other").detail("the update document could not be read");
  if (value->type() == BSON_TYPE_DOCUMENT) {
    // Refused before sending, as drivers do: a document without operators would be a replacement.
    bson_iter_t it;
    if (bson_empty(update.get())) return AppError("mongo.invalidArgument").detail("update document must not be empty");
    if (bson_iter_init(&it, update.get()) && bson_iter_next(&it) && bson_iter_key(&it)[0] != '$')
      return AppError("mongo.invalidArgument")
          .detail("update document must only contain update operators, found `" + std::string(bson_iter_key(&it)) + "`");
  }

  mongo::Reply reply;
  bson_error_t error;
  if (!mongoc_collection_update_many(collection->get(), filter->get(), update.get(), nullptr, reply.get(), &error))
    return AppError::from(error, reply.ptr());
  json::object out;
  out.emplace("matched", reply_count(*reply, "matchedCount"));
  out.emplace("modified", reply_count(*reply, "modifiedCount"));
  return json::value(std::move(out));
}

Result<json::value> delete_document(const AppState& state, std::string_view conn_id, std::string_view db,
                                    std::string_view coll, const json::value& id_json) {
  auto id = read_id(id_json);
  if (!id) return std::move(id).error();
  auto collection = orvendix::collection(state, conn_id, db, coll);
  if (!collection) return std::move(collection).error();
  mongo::Reply reply;
  bson_error_t error;
  if (!mongoc_collection_delete_one(collection->get(), id_filter(id->get()).get(), nullptr, reply.get(), &error))
    return AppError::from(error, reply.ptr());
  return json::value(reply_count(*reply, "deletedCount"));
}

Result<json::value> delete_many(const AppState& state, std::string_view conn_id, std::string_view db,
                                std::string_view coll, std::string_view filter_text) {
  auto filter = shell_parser::parse_document(filter_text);
  if (!filter) return std::move(filter).error();
  auto collection = orvendix::collection(state, conn_id, db, coll);
  if (!collection) return std::move(collection).error();
  mongo::Reply reply;
  bson_error_t error;
  if (!mongoc_collection_delete_many(collection->get(), filter->get(), nullptr, reply.get(), &error))
    return AppError::from(error, reply.ptr());
  return json::value(reply_count(*reply, "deletedCount"));
}

}  // namespace orvendix::commands::documents
