// AppError::from for MongoDB driver failures: libmongoc's error domains and codes (version 2
// error API, where server errors carry the server's code) sorted into the driver-error table.
#include "error.h"

#include <mongoc/mongoc.h>

#include <string_view>

namespace orvendix {

namespace {

constexpr std::uint32_t kUnauthorized = 13;
constexpr std::uint32_t kMaxTimeMsExpired = 50;
constexpr std::int32_t kDuplicateKey = 11000;

// One {code, errmsg} entry of a reply.
struct FirstEntry {
  std::int32_t code = 0;
  std::string message;
};

// The {code, errmsg} document at `at`.
bool read_entry(const bson_iter_t& at, FirstEntry& out) {
  bson_iter_t entry;
  if (!BSON_ITER_HOLDS_DOCUMENT(&at) || !bson_iter_recurse(&at, &entry)) return false;
  while (bson_iter_next(&entry)) {
    std::string_view key = bson_iter_key(&entry);
    if (key == "code" && (BSON_ITER_HOLDS_INT32(&entry) || BSON_ITER_HOLDS_INT64(&entry) ||
                          BSON_ITER_HOLDS_DOUBLE(&entry)))
      out.code = static_cast<std::int32_t>(bson_iter_as_int64(&entry));
    else if (key == "errmsg" && BSON_ITER_HOLDS_UTF8(&entry))
      out.message = bson_iter_utf8(&entry, nullptr);
  }
  return true;
}

// The first entry of an array of {code, errmsg} documents in `reply`, if there is one.
bool first_entry(const bson_t* reply, const char* array, FirstEntry& out) {
  bson_iter_t it, child;
  return reply && bson_iter_init_find(&it, reply, array) && BSON_ITER_HOLDS_ARRAY(&it) &&
         bson_iter_recurse(&it, &child) && bson_iter_next(&child) && read_entry(child, out);
}

// A command's write-concern error: one document, where a bulk write's reply has an array.
bool command_write_concern_error(const bson_t* reply, FirstEntry& out) {
  bson_iter_t it;
  return reply && bson_iter_init_find(&it, reply, "writeConcernError") && read_entry(it, out);
}

std::string code_name(const bson_t* reply) {
  bson_iter_t it;
  if (reply && bson_iter_init_find(&it, reply, "codeName") && BSON_ITER_HOLDS_UTF8(&it))
    return bson_iter_utf8(&it, nullptr);
  return {};
}

// The server's own message: libmongoc copies it into a fixed 504-byte buffer, which cuts long
// messages, possibly inside a character; the reply holds it whole.
std::string server_message(const bson_t* reply, std::string_view fallback) {
  bson_iter_t it;
  if (reply && bson_iter_init_find(&it, reply, "errmsg") && BSON_ITER_HOLDS_UTF8(&it))
    return bson_iter_utf8(&it, nullptr);
  return std::string(fallback);
}

AppError from_write_error(const FirstEntry& w) {
  return AppError(w.code == kDuplicateKey ? "mongo.duplicateKey" : "mongo.write").detail(w.message);
}

}  // namespace

AppError AppError::from(const bson_error_t& error, const bson_t* reply) {
  const std::string_view message = error.message;
  switch (error.domain) {
    case MONGOC_ERROR_SERVER: {
      FirstEntry w;
      if (first_entry(reply, "writeErrors", w)) return from_write_error(w);
      std::string text = server_message(reply, message);
      if (error.code == kUnauthorized) return AppError("mongo.unauthorized").detail(text);
      if (error.code == kMaxTimeMsExpired) return AppError("mongo.timeout").detail(text);
      return AppError("mongo.command").with("codeName", code_name(reply)).detail(text);
    }
    case MONGOC_ERROR_WRITE_CONCERN: {
      FirstEntry wc;
      if ((first_entry(reply, "writeConcernErrors", wc) || command_write_concern_error(reply, wc)) &&
          !wc.message.empty())
        return AppError("mongo.writeConcern").detail(wc.message);
      return AppError("mongo.writeConcern").detail(message);
    }
    case MONGOC_ERROR_STREAM:
      if (error.code == MONGOC_ERROR_STREAM_NAME_RESOLUTION) return AppError("mongo.dns").detail(message);
      return AppError("mongo.network").detail(message);
    case MONGOC_ERROR_SERVER_SELECTION:
      if (error.code == MONGOC_ERROR_SERVER_SELECTION_FAILURE) {
        // A pooled client reports an unresolvable host only inside its selection failure.
        if (message.find("Failed to resolve") != std::string_view::npos)
          return AppError("mongo.dns").detail(message);
        return AppError("mongo.unreachable").detail(message);
      }
      break;
    case MONGOC_ERROR_CLIENT:
      if (error.code == MONGOC_ERROR_CLIENT_AUTHENTICATE) return AppError("mongo.auth").detail(message);
      break;
    case MONGOC_ERROR_SASL:
    case MONGOC_ERROR_SCRAM:
      return AppError("mongo.auth").detail(message);
    case MONGOC_ERROR_COMMAND:
      if (error.code == MONGOC_ERROR_COMMAND_INVALID_ARG) return AppError("mongo.invalidArgument").detail(message);
      break;
    default:
      break;
  }
  return AppError("mongo").detail(message);
}

bool write_concern_failed(const bson_t& reply, bson_error_t& error) {
  FirstEntry wc;
  if (!command_write_concern_error(&reply, wc)) return false;
  bson_set_error(&error, MONGOC_ERROR_WRITE_CONCERN, std::uint32_t(wc.code), "%s", wc.message.c_str());
  return true;
}

AppError AppError::from_insert_many(const bson_error_t& error, const bson_t* reply) {
  FirstEntry w;
  if (first_entry(reply, "writeErrors", w)) return from_write_error(w);
  if (error.domain == MONGOC_ERROR_WRITE_CONCERN) return AppError("mongo").detail(error.message);
  return from(error, reply);
}

}  // namespace orvendix
