/*
 * Checks database and collection names before they reach the driver, stopping at the first fault
 * found and reporting it through one shared helper.
 */
#include "platform/mongo/names.h"

#include <mongoc/mongoc.h>

namespace orvendix::mongo {

namespace {

// Always returns false, so a check can fill in the error and fail in one statement.
bool refuse(bson_error_t* error, const char* what, const char* why) {
  bson_set_error(error, MONGOC_ERROR_COMMAND, MONGOC_ERROR_COMMAND_INVALID_ARG, "Invalid %s name: %s", what, why);
  return false;
}

}  // namespace

bool database_name_ok(std::string_view name, bson_error_t* error) {
  if (name.empty()) return refuse(error, "database", "it is empty");
  if (name.find('\0') != std::string_view::npos) return refuse(error, "database", "it holds a NUL character");
  if (name.find('.') != std::string_view::npos) return refuse(error, "database", "it holds a dot");
  return true;
}

// Dots are allowed here: "a.b.c" splits at its first dot into database "a" and collection "b.c".
bool collection_name_ok(std::string_view name, bson_error_t* error) {
  if (name.empty()) return refuse(error, "collection", "it is empty");
  if (name.find('\0') != std::string_view::npos) return refuse(error, "collection", "it holds a NUL character");
  return true;
}

}  // namespace orvendix::mongo
