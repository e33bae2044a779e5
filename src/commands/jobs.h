// The core's own commands: `cancel_job`.
#pragma once

#include "dispatch.h"

namespace orvendix::commands {

// Adds `cancel_job` (async; state "state", argument `jobId`; answers whether a job was registered
// under the id).
void register_core_commands(CommandTable& table);

}  // namespace orvendix::commands
