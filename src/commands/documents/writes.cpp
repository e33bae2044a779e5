/*
 * Turns the user's texts into single driver writes and reports what the server counted. Filters,
 * documents and updates come in through shell_parser, while identifiers sent by the page come in
 * through read_id and leave as an `_id` filter. The collection is then opened, the write runs, and
 * reply_count reads the figures out of the driver's reply. Bad input returns an error before any
 * write is sent. Nothing is kept between calls.
 */
#include "commands/documents/writes.h"

#include "commands/documents_text.h"
#include "shell_parser.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include <cstring>
#include <string>

namespace orvendix::commands::documents {

namespace json = boost::json;

namespace {

// The driver's count of a write reply ("matchedCount", "deletedCount", ...); 0 when absent.
std::uint64_t reply_count(const bson_t& reply, const char* key) {
  bson_iter_t it;
  // The number may be stored as an Int32, an Int64 or a double; bson_iter_as_int64 reads each of
  // them.
  if (bson_iter_init_find(&it, &reply, key) && BSON_ITER_HOLDS_NUMBER(&it)) {
    auto n = bson_iter_as_int64(&it);
    // A negative count becomes 0: cast directly, -1 would turn into the largest unsigned value.
    return n > 0 ? std::uint64_t(n) : 0;
  }
  return 0;
}

// Builds {_id: id} with the value in its BSON type, so an Int64 or an ObjectId is not flattened to
// text on its way to the server.
mongo::Bson id_filter(const bson_value_t& id) {
  mongo::Bson filter = mongo::make_bson();
  mongo::append_value(filter.get(), "_id", id);
  return filter;
}

}  // namespace

Result<std::string> insert_documents(const AppState& state, std::string_view conn_id, std::string_view db,
                                     std::string_view coll, std::string_view documents) {
  auto parsed = shell_parser::parse_documents(documents);
  if (!parsed) return std::move(parsed).error();
  // An empty list is refused here, before the connection is looked up, so the driver is not called
  // with zero documents.
  if (parsed->empty()) return AppError("docs.nothingToInsert");
  auto collection = orvendix::collection(state, conn_id, db, coll);
  if (!collection) return std::move(collection).error();

  // The identifiers are set here, as the driver would, so that they can be reported.
  std::vector<mongo::Bson> docs = with_ids(std::move(*parsed));
  // The driver takes an array of pointers. They borrow from `docs`, so `docs` must not change or
  // go away until insert_many has returned.
  std::vector<const bson_t*> ptrs;
  ptrs.reserve(docs.size());
  for (const auto& d : docs) ptrs.push_back(d.get());
  mongo::Failure failure;
  if (!collection->insert_many(ptrs.data(), ptrs.size(), nullptr, failure)) {
    // The reply is read as well as the error: a failed insert can still have stored documents. If
    // the third of five fails, insertedCount is 2 and the error carries inserted = 2.
    AppError error = AppError::from_insert_many(failure.error, failure.reply.ptr());
    // The documents before the failing one are stored: saying how many keeps the user from
    // saving the same text again and storing them twice.
    if (const std::uint64_t n = reply_count(*failure.reply, "insertedCount"); n > 0)
      error = std::move(error).with("inserted", n);
    return error;
  }

  DocsArray ids;  // only the identifiers are written
  // Reached only when the whole insert succeeded. Walking `docs` rather than the reply gives the
  // identifiers in input order, both generated ones and those the user wrote.
  for (const auto& d : docs) {
    bson_iter_t it;
    if (bson_iter_init_find(&it, d.get(), "_id")) ids.add_value(it);
  }
  return std::move(ids).finish();
}

Result<json::value> replace_document(const AppState& state, std::string_view conn_id, std::string_view db,
                                     std::string_view coll, const json::value& id_json, std::string_view document) {
  auto id = read_id(id_json);
  if (!id) return std::move(id).error();
  auto doc = shell_parser::parse_document(document);
  if (!doc) return std::move(doc).error();
  // Compares the edited text's `_id` with the one the page sent back, so an edit that changes it
  // ends here, before the connection is used.
  auto repl = replacement(**doc, id->get());
  if (!repl) return std::move(repl).error();
  auto collection = orvendix::collection(state, conn_id, db, coll);
  if (!collection) return std::move(collection).error();

  mongo::Reply reply;
  bson_error_t error;
  // The temporary filter lives until the end of the full expression, so its pointer stays valid
  // throughout the call.
  if (!mongoc_collection_replace_one(collection->get(), id_filter(id->get()).get(), repl->get(), nullptr, reply.get(),
                                     &error))
    return AppError::from(error, reply.ptr());
  // Tests matched, not modified: saving a document without changes matches 1 and modifies 0, which
  // is a success. Zero matched means that no document has this `_id` any more.
  if (reply_count(*reply, "matchedCount") == 0) return AppError("docs.notFound");
  return json::value(nullptr);
}

Result<json::value> update_many(const AppState& state, std::string_view conn_id, std::string_view db,
                                std::string_view coll, std::string_view filter_text, std::string_view update_text) {
  auto filter = shell_parser::parse_document(filter_text);
  if (!filter) return std::move(filter).error();
  auto collection = orvendix::collection(state, conn_id, db, coll);
  if (!collection) return std::move(collection).error();

  // Parsed as a general value first, because its type decides the form of the update: a document
  // holds operators, an array is a pipeline, and anything else is refused as docs.badUpdate.
  auto value = shell_parser::parse_value(update_text);
  if (!value) return std::move(value).error();
  mongo::Bson update;
  if (value->type() == BSON_TYPE_DOCUMENT) {
    // bson_new_from_data copies the bytes, so `update` does not depend on `value`; it returns null
    // for malformed data, which the check after the branches catches.
    update = mongo::Bson(bson_new_from_data((*value)->value.v_doc.data, (*value)->value.v_doc.data_len));
  } else if (value->type() == BSON_TYPE_ARRAY) {
    // The same text is read a second time, now as a list of stage documents; the array value from
    // the first reading served to identify the type.
    auto stages = shell_parser::parse_pipeline(update_text);
    if (!stages) return std::move(stages).error();
    // Refused as drivers do: the driver would send it as the empty document, a replacement.
    if (stages->empty()) return AppError("mongo.invalidArgument").detail("update pipeline must not be empty");
    // A pipeline goes to the driver as an array-shaped document: keys "0", "1", ...
    update = mongo::make_bson();
    // Stages run in sequence, so they are appended in input order: three stages become {"0": ...,
    // "1": ..., "2": ...}.
    for (std::size_t i = 0; i < stages->size(); ++i) {
      const std::string key = std::to_string(i);
      bson_append_document(update.get(), key.c_str(), int(key.size()), (*stages)[i].get());
    }
  } else {
    return AppError("docs.badUpdate");
  }
  if (!update) return AppError("other").detail("the update document could not be read");
  // Pipelines must skip these checks: their keys are "0", "1" and so on, and would fail the test
  // for '$'.
  if (value->type() == BSON_TYPE_DOCUMENT) {
    // Refused before sending, as drivers do: a document without operators would be a replacement.
    bson_iter_t it;
    if (bson_empty(update.get())) return AppError("mongo.invalidArgument").detail("update document must not be empty");
    // The first key is the one tested: {name: 1} is refused with `name` in the message, while
    // {$set: {name: 1}} goes on to the driver.
    if (bson_iter_init(&it, update.get()) && bson_iter_next(&it) && bson_iter_key(&it)[0] != '$')
      return AppError("mongo.invalidArgument")
          .detail("update document must only contain update operators, found `" + std::string(bson_iter_key(&it)) + "`");
  }

  mongo::Reply reply;
  bson_error_t error;
  if (!mongoc_collection_update_many(collection->get(), filter->get(), update.get(), nullptr, reply.get(), &error))
    return AppError::from(error, reply.ptr());
  json::object out;
  // The two can differ: a document that already holds the new values is matched but not modified.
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
  // An `_id` that no longer exists gives 0, not an error, unlike replace_document, which reports
  // docs.notFound.
  return json::value(reply_count(*reply, "deletedCount"));
}

Result<json::value> delete_many(const AppState& state, std::string_view conn_id, std::string_view db,
                                std::string_view coll, std::string_view filter_text) {
  // A filter document without fields matches every document of the collection, so its meaning here
  // is to delete them all.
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
