/*
 * Connects the dump and restore code to the command table. The two start handlers look up the
 * connection, open a JobScope and pass its token and a progress callback to the inner function,
 * while restore_inspect works from a path alone.
 */
#include "commands/dump/commands.h"

#include "commands/dump/dump.h"
#include "commands/dump/inspect.h"
#include "commands/dump/restore.h"
#include "job_progress.h"
#include "state.h"

#include <boost/json/array.hpp>

namespace orvendix::commands::dump {

namespace json = boost::json;

namespace {

Reply dump_start(Invocation& in) {
  auto& state = in.state<AppState>("state");
  auto request = in.arg<DumpRequest>("request");
  auto pool = state.client(request.conn_id);
  if (!pool) return std::move(pool).error();
  // Opened after the lookup, so a bad connection starts no job. It has to stay in scope for the
  // whole run, since the work uses its token.
  JobScope job(state, request.job_id);
  auto& app = in.app();
  return dump_inner(**pool, request, job.token(), [&](std::uint64_t processed, std::optional<std::uint64_t> total) {
    emit_progress(app, {request.job_id, processed, total, 0});
  });
}

Reply restore_inspect(Invocation& in) {
  auto path = in.arg<std::string>("path");
  auto entries = inspect_path(path);
  if (!entries) return std::move(entries).error();
  json::array out;
  for (const auto& e : *entries) out.push_back(e.to_value());
  return json::value(std::move(out));
}

Reply restore_start(Invocation& in) {
  auto& state = in.state<AppState>("state");
  auto request = in.arg<RestoreRequest>("request");
  auto pool = state.client(request.conn_id);
  if (!pool) return std::move(pool).error();
  JobScope job(state, request.job_id);
  auto& app = in.app();
  // Copied first because `request` is moved into the call below, while the callback still needs
  // the id.
  const std::string job_id = request.job_id;
  return restore_inner(**pool, std::move(request), job.token(), [&](std::uint64_t inserted, std::uint64_t failed) {
    // A restore reports no total, and its failures are counted; a dump passes its total and a
    // fixed 0.
    emit_progress(app, {job_id, inserted, std::nullopt, failed});
  });
}

}  // namespace

void register_dump_commands(CommandTable& table) {
  table.add("dump_start", Runs::blocking, dump_start);
  table.add("restore_inspect", Runs::local, restore_inspect);
  table.add("restore_start", Runs::blocking, restore_start);
}

}  // namespace orvendix::commands::dump
