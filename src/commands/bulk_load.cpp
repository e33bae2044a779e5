/*
 * Inserts a batch through the driver and sorts a failure into one of three kinds, and drops
 * collections. insert_batch first looks in the reply for refused documents and then for a
 * write-concern error; if it finds neither, the whole call is reported as fatal and the counts
 * stay at zero. Otherwise the inserted count comes from the reply, or is worked out from the
 * refusals when the reply has none.
 */
#include "commands/bulk_load.h"

#include <cstring>

namespace orvendix::commands {

namespace {

std::string text_field(const bson_t& doc, const char* key) {
  bson_iter_t it;
  if (!bson_iter_init_find(&it, &doc, key) || !BSON_ITER_HOLDS_UTF8(&it)) return {};
  uint32_t len = 0;
  const char* s = bson_iter_utf8(&it, &len);
  return std::string(s, len);
}

}  // namespace

BatchOutcome insert_batch(const mongo::Collection& coll, const std::vector<const bson_t*>& docs, bool ordered) {
  BatchOutcome out;
  // An empty batch succeeds without a request to the server.
  if (docs.empty()) return out;
  auto opts = mongo::make_bson();
  BSON_APPEND_BOOL(opts.get(), "ordered", ordered);
  BSON_APPEND_BOOL(opts.get(), "validate", false);
  mongo::Reply reply;
  bson_error_t error;
  if (mongoc_collection_insert_many(coll.get(), const_cast<const bson_t**>(docs.data()), docs.size(), opts.get(),
                                    reply.get(), &error)) {
    out.inserted = docs.size();
    return out;
  }
  bson_iter_t it, list;
  // Becomes true once the reply shows that the server judged the batch; while it is false, the
  // driver's error is all there is to report.
  bool bulk_reply = false;
  if (bson_iter_init_find(&it, reply.get(), "writeErrors") && BSON_ITER_HOLDS_ARRAY(&it) && bson_iter_recurse(&it, &list)) {
    while (bson_iter_next(&list)) {
      bson_iter_t entry;
      if (!BSON_ITER_HOLDS_DOCUMENT(&list) || !bson_iter_recurse(&list, &entry)) continue;
      uint32_t len = 0;
      const uint8_t* data = nullptr;
      bson_iter_document(&list, &len, &data);
      bson_t e;
      if (!bson_init_static(&e, data, len)) continue;
      bson_iter_t index;
      std::size_t i = 0;
      if (bson_iter_init_find(&index, &e, "index") && (BSON_ITER_HOLDS_INT32(&index) || BSON_ITER_HOLDS_INT64(&index)))
        i = std::size_t(bson_iter_as_int64(&index));
      out.write_errors.push_back({i, text_field(e, "errmsg")});
      bulk_reply = true;
    }
  }
  if (bson_iter_init_find(&it, reply.get(), "writeConcernErrors") && BSON_ITER_HOLDS_ARRAY(&it) &&
      bson_iter_recurse(&it, &list) && bson_iter_next(&list)) {
    std::string message;
    uint32_t len = 0;
    const uint8_t* data = nullptr;
    bson_t e;
    // The comma operator makes bson_iter_document fill data and len before bson_init_static reads
    // them. Only the first write-concern error is used.
    if (BSON_ITER_HOLDS_DOCUMENT(&list) && (bson_iter_document(&list, &len, &data), bson_init_static(&e, data, len)))
      message = text_field(e, "errmsg");
    out.batch_error = AppError("mongo.writeConcern").detail(message);
    bulk_reply = true;
  }
  if (!bulk_reply) {
    out.fatal = AppError::from(error, reply.ptr());
    return out;
  }
  if (bson_iter_init_find(&it, reply.get(), "insertedCount") && (BSON_ITER_HOLDS_INT32(&it) || BSON_ITER_HOLDS_INT64(&it))) {
    out.inserted = std::uint64_t(bson_iter_as_int64(&it));
  } else {
    const std::size_t refused = out.write_errors.size();
    // An ordered batch stops at its first refusal, so that index equals the number inserted before
    // it: index 4 means documents 0 to 3 went in. An unordered batch tries them all, so 10
    // documents with 3 refusals give 7.
    out.inserted = ordered ? (refused ? out.write_errors.front().index : 0) : docs.size() - refused;
  }
  return out;
}

Status drop_collection(const mongo::Collection& coll) {
  bson_error_t error;
  if (mongoc_collection_drop_with_opts(coll.get(), nullptr, &error)) return ok_status();
  if (error.code == 26 || std::strstr(error.message, "ns not found")) return ok_status();
  return AppError::from(error);
}

}  // namespace orvendix::commands
