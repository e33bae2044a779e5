// The import and export commands: `export_collection`, `preview_import_file`, `import_file`.
#pragma once

#include "dispatch.h"

namespace orvendix::commands::import_export {

// export_collection (request), preview_import_file (path, options, limit), import_file (request);
// blocking commands on the state "state".
void register_import_export_commands(CommandTable& table);

}  // namespace orvendix::commands::import_export
