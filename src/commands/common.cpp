/*
 * Runs single server commands on leased clients and builds small pieces other commands share.
 * Sending goes through run_raw_command, which keeps the reply and the error together; run_command
 * adds the write-concern check on top, and run_hello uses run_command.
 */
#include "commands/common.h"

#include <chrono>

namespace orvendix::commands {

std::string CommandOutcome::server_message() const {
  bson_iter_t it;
  // A failure without a server reply has no errmsg, so the driver's message is used.
  if (bson_iter_init_find(&it, reply->ptr(), "errmsg") && BSON_ITER_HOLDS_UTF8(&it)) return bson_iter_utf8(&it, nullptr);
  return error.message;
}

CommandOutcome run_raw_command(mongo::ClientPool& pool, std::string_view db, const bson_t& cmd) {
  CommandOutcome out;
  auto lease = pool.lease();
  out.ok = lease->command(db, cmd, out.reply->get(), &out.error);
  return out;
}

CommandOutcome run_command(mongo::ClientPool& pool, std::string_view db, const bson_t& cmd) {
  CommandOutcome out = run_raw_command(pool, db, cmd);
  // Checked only when the command succeeded, so an error the driver already reported is kept.
  if (out.ok && write_concern_failed(out.doc(), out.error)) out.ok = false;
  return out;
}

CommandOutcome run_hello(mongo::ClientPool& pool) {
  constexpr std::uint32_t kCommandNotFound = 59;
  auto ask = [&pool](const char* name) {
    auto cmd = mongo::make_bson();
    BSON_APPEND_INT32(cmd.get(), name, 1);
    return run_command(pool, "admin", *cmd);
  };
  auto out = ask("hello");
  // Only a server that answers with this code is asked again; a network failure is returned at
  // once, without a second wait.
  if (!out.ok && out.server_error() && out.error.code == kCommandNotFound) return ask("isMaster");
  return out;
}

void append_time_limit(bson_t* cmd) { BSON_APPEND_INT64(cmd, "maxTimeMS", kMetadataTimeLimitMs); }

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

CollectionTarget collection_target(Invocation& in) {
  auto conn_id = in.arg<std::string>("connId");
  auto db = in.arg<std::string>("db");
  auto coll = in.arg<std::string>("coll");
  return {std::move(conn_id), std::move(db), std::move(coll)};
}

mongo::Bson profile_command(std::optional<std::int64_t> slow_ms, std::optional<double> sample_rate) {
  auto cmd = mongo::make_bson();
  BSON_APPEND_INT32(cmd.get(), "profile", -1);
  // The test is for presence, so a threshold of 0 is sent and not taken as unset.
  if (slow_ms) BSON_APPEND_INT64(cmd.get(), "slowms", *slow_ms);
  if (sample_rate) BSON_APPEND_DOUBLE(cmd.get(), "sampleRate", *sample_rate);
  return cmd;
}

}  // namespace orvendix::commands
