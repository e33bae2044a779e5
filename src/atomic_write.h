// Replacing one of the program's own files so that a reader sees the old or the new content,
// never a mix, also after a crash or power loss.
#pragma once

#include "error.h"

#include <filesystem>
#include <string_view>

namespace orvendix {

// Writes `bytes` to a fresh temporary file (unique name, created exclusively, mode 0600) in the
// target's folder, flushes it to disk, renames it over `target` and flushes the folder. Missing
// folders are created with mode 0700. Calls for the same target are serialised. On failure the
// target keeps its previous content, the temporary file is removed, and the error is "io" with
// the system's error text (a file that cannot be written is a file error, whoever writes it).
Status write_atomic(const std::filesystem::path& target, std::string_view bytes);

}  // namespace orvendix
