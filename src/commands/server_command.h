// One server command on a client leased from a connection's pool, with what a failure needs to
// be reported: the driver's error and the server's reply. Blocking: run it on the blocking pool.
#pragma once

#include "error.h"
#include "platform/mongo/bson.h"
#include "platform/mongo/client_pool.h"

#include <memory>
#include <string_view>

namespace orvendix::commands {

struct CommandOutcome {
  bool ok = false;
  bson_error_t error{};
  std::unique_ptr<mongo::Reply> reply = std::make_unique<mongo::Reply>();

  const bson_t& doc() const { return **reply; }
  AppError app_error() const { return AppError::from(error, reply->ptr()); }
  // The server answered with an error code (not a network or selection failure).
  bool server_error() const { return !ok && error.domain == MONGOC_ERROR_SERVER; }
  // The server's own message, whole (the driver's copy may be cut).
  std::string server_message() const;
};

CommandOutcome run_command(mongo::ClientPool& pool, std::string_view db, const bson_t& cmd);

}  // namespace orvendix::commands
