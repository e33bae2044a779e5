/*
 * Runs one server command on a leased client and picks the text that describes its failure.
 */
#include "commands/server_command.h"

namespace orvendix::commands {

std::string CommandOutcome::server_message() const {
  bson_iter_t it;
  if (bson_iter_init_find(&it, reply->ptr(), "errmsg") && BSON_ITER_HOLDS_UTF8(&it)) return bson_iter_utf8(&it, nullptr);
  // A network failure brings no errmsg, so the driver's text stands in.
  return error.message;
}

CommandOutcome run_command(mongo::ClientPool& pool, std::string_view db, const bson_t& cmd) {
  CommandOutcome out;
  auto lease = pool.lease();
  out.ok = lease->command(db, cmd, out.reply->get(), &out.error);
  return out;
}

}  // namespace orvendix::commands
