// Start-up: assembles the shell, the shared state, the setup hook and the command table, and runs
// the window until it closes.
#pragma once

#include "dispatch.h"

namespace orvendix {

// Every command of the program, by name.
const CommandTable& command_table();

// Returns the process's exit status.
int run(int argc, char** argv);

}  // namespace orvendix
