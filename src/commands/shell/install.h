// Installs a downloaded `mongosh` archive (tar.gz or ZIP) as the managed copy "mongosh" in the
// "tools" folder: unpacked without its top folder into a temporary folder beside it, nothing
// written outside that folder, and put in place only once the new program has passed its probe.
// Blocking: runs on the blocking pool.
#pragma once

#include "error.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace orvendix::shell {

// The path without its first component; none for a path with a root, a "..", or fewer than two
// names (the top folder itself and files beside it).
std::optional<std::filesystem::path> strip_top(const std::filesystem::path& relative);

// Proves an unpacked program before it replaces the installation; gives its version.
using Probe = std::function<Result<std::string>(const std::filesystem::path& exe)>;

struct Installed {
  std::filesystem::path exe;
  std::string version;
};

// Unpacks `archive` into "mongosh.partial-<hex uuid>" in `tools`, checks "bin/mongosh", probes
// it, then swaps it in for "mongosh" (the old copy is set aside and put back when the swap
// fails). "io", "shell.extract", or the probe's error; the temporary folder never stays.
Result<Installed> install_archive(const std::filesystem::path& archive, bool is_tgz,
                                  const std::filesystem::path& tools, const Probe& probe);

}  // namespace orvendix::shell
