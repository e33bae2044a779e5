// The cluster view's commands: cluster_overview and cluster_repl_status.
#pragma once

#include "dispatch.h"

namespace orvendix::commands::cluster {

// Adds cluster_overview and cluster_repl_status (blocking pool, state "state").
void register_cluster_commands(CommandTable& table);

}  // namespace orvendix::commands::cluster
