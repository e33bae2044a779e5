// The shell's commands: `shell_open`, `shell_write`, `shell_resize`, `shell_close`,
// `shell_find_mongosh` and `shell_download_mongosh`.
#pragma once

#include "dispatch.h"

namespace orvendix::commands::shell {

// Sessions start on the local pool (states "state" and "shells"); writing, resizing and closing
// only queue, resize or signal and run on the GTK thread in call order; finding mongosh runs on
// the local pool, downloading (HTTP) on the blocking pool.
void register_shell_commands(CommandTable& table);

}  // namespace orvendix::commands::shell
