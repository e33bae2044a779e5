// The dump and restore commands: `dump_start`, `restore_inspect`, `restore_start`.
#pragma once

#include "dispatch.h"

namespace orvendix::commands::dump {

// dump_start (request: DumpRequest), restore_inspect (path), restore_start (request:
// RestoreRequest); blocking commands on the state "state".
void register_dump_commands(CommandTable& table);

}  // namespace orvendix::commands::dump
