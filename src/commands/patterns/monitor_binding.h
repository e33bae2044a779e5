// Query analysis over the performance monitors of the registry: the MonitorAccess the program
// installs at start-up (tests install fakes instead).
#pragma once

#include "commands/patterns/commands.h"

namespace orvendix::commands::patterns {

MonitorAccess perf_monitor_access();

}  // namespace orvendix::commands::patterns
