// Database and collection names as the driver can take them. It takes them as C strings (a NUL
// byte cuts the name: "victimdb\0zzz" would address "victimdb"), splits a namespace at its first
// dot (a database "a.b" would address database "a"), and asserts on an empty collection name in
// a cursor (the process ends). Such names are refused here, before they reach the driver, with
// the driver's own invalid-argument error (MONGOC_ERROR_COMMAND_INVALID_ARG). Everything else
// about a name is the server's to judge.
#pragma once

#include <bson/bson.h>

#include <string_view>

namespace orvendix::mongo {

bool database_name_ok(std::string_view name, bson_error_t* error);
bool collection_name_ok(std::string_view name, bson_error_t* error);

}  // namespace orvendix::mongo
