/*
 * Connects the import and export commands to the functions that do the work: each handler takes
 * typed arguments from the Invocation and returns the worker's result as the Reply. Export and
 * import run under a JobScope, whose token goes to the worker, and send progress events under the
 * same job id; the preview does neither.
 */
#include "commands/import_export/commands.h"

#include "commands/import_export/export.h"
#include "commands/import_export/import.h"
#include "job_progress.h"
#include "state.h"

namespace orvendix::commands::import_export {

namespace {

Reply export_command(Invocation& in) {
  auto& state = in.state<AppState>("state");
  auto request = in.arg<ExportRequest>("request");
  JobScope job(state, request.job_id);
  auto& app = in.app();
  // The callback borrows `request` and `app`, so it must not be called after the handler returns.
  // An export reports no failures, hence the fixed 0.
  return export_collection(state, request, job.token(), [&](std::uint64_t processed, std::optional<std::uint64_t> total) {
    emit_progress(app, {request.job_id, processed, total, 0});
  });
}

Reply preview_command(Invocation& in) {
  auto path = in.arg<std::string>("path");
  auto options = in.arg<ReadOptions>("options");
  auto limit = in.opt<std::uint64_t>("limit").value_or(20);
  return preview_import(path, options, limit);
}

Reply import_command(Invocation& in) {
  auto& state = in.state<AppState>("state");
  auto request = in.arg<ImportRequest>("request");
  // A local, so the job scope lasts until import_file has returned.
  JobScope job(state, request.job_id);
  auto& app = in.app();
  return import_file(state, request, job.token(),
                     [&](std::uint64_t inserted, std::optional<std::uint64_t> total, std::uint64_t failed) {
                       emit_progress(app, {request.job_id, inserted, total, failed});
                     });
}

}  // namespace

void register_import_export_commands(CommandTable& table) {
  table.add("export_collection", Runs::blocking, export_command);
  table.add("preview_import_file", Runs::local, preview_command);
  table.add("import_file", Runs::blocking, import_command);
}

}  // namespace orvendix::commands::import_export
