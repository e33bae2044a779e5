/*
 * Registers the handler that cancels a job by its id, leaving the lookup and the answer to the app
 * state.
 */
#include "commands/jobs.h"

#include "state.h"

namespace orvendix::commands {

void register_core_commands(CommandTable& table) {
  table.add("cancel_job", Runs::async, [](Invocation& in) -> Reply {
    auto& state = in.state<AppState>("state");
    auto job_id = in.arg<std::string>("jobId");
    return boost::json::value(state.cancel_job(job_id));
  });
}

}  // namespace orvendix::commands
