// Which `mongosh` the program runs: the user's saved path, the managed copy in the data folder,
// the search path and the usual system folders, each proved by a "--version" run when it counts.
#pragma once

#include "error.h"

#include <boost/json/value.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvendix::shell {

enum class Source { custom, bundled, path, system };
std::string_view to_string(Source source);

struct Candidate {
  std::filesystem::path path;
  Source source;
};

struct MongoshInfo {
  std::string path;
  std::string version;
  Source source;
  // {"path","version","source"}
  boost::json::value to_value() const;
};

struct ShellSettings {
  std::optional<std::string> mongosh_path;
};

inline constexpr std::string_view kSettingsFile = "shell-settings.json";
inline constexpr std::chrono::seconds kProbeLimit{60};

// <tools>/mongosh/bin/mongosh
std::filesystem::path bundled_exe(const std::filesystem::path& tools);
// Lenient: a missing, unreadable or malformed file, or a value of another type, is no path.
ShellSettings read_settings(const std::filesystem::path& data_dir);
// {"mongoshPath": ...} pretty-printed, replaced atomically; "other" when it cannot be written.
Status write_settings(const std::filesystem::path& data_dir, const ShellSettings& settings);

// The existing candidates in order of preference (duplicates kept). The search path is read from
// `path_env` (the PATH variable; null when unset) and only its absolute entries count: an empty
// or relative entry would run a program from the working directory, and that program receives
// the password. `home` is the HOME variable (null when unset).
std::vector<Candidate> located(const std::filesystem::path& data_dir, const char* path_env, const char* home);
// The same with this process's PATH and HOME.
std::vector<Candidate> located(const std::filesystem::path& data_dir);

// The first line of `out` that starts with a digit, trimmed.
std::optional<std::string> parse_version(std::string_view out);
// Runs "<path> --version" (blocking, at most `limit`); "shell.invalidMongosh" {path} otherwise.
Result<std::string> mongosh_version(const std::filesystem::path& path, std::chrono::milliseconds limit = kProbeLimit);
enum class Probing {
  // Every candidate is run again (a search the user asked for).
  fresh,
  // A candidate that passed an earlier probe in this process counts without a new run while its
  // file is the same (device, inode, size, change and modification times): opening a shell
  // after the search costs no second start of node.
  reuse,
};

struct Working {
  Candidate candidate;
  std::string version;
};
// The first candidate that passes the probe: the one the setup shows and the shell runs.
std::optional<Working> first_working(const std::filesystem::path& data_dir, Probing probing,
                                     std::chrono::milliseconds limit = kProbeLimit);
// The same, searched afresh, as the page shows it.
std::optional<MongoshInfo> find_mongosh(const std::filesystem::path& data_dir,
                                        std::chrono::milliseconds limit = kProbeLimit);

}  // namespace orvendix::shell
