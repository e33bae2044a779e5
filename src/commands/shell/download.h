// Downloads MongoDB's official `mongosh` for this platform: the release feed, the newest stable
// build, the archive streamed to a temporary file with its SHA-256 checked, then installed as the
// managed copy. Blocking (network and files): runs on the blocking pool.
#pragma once

#include "commands/shell/install.h"
#include "commands/shell/release_feed.h"
#include "error.h"
#include "platform/http/client.h"
#include "platform/runtime/cancellation.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace orvendix::shell {

inline constexpr std::string_view kDefaultFeed = "https://downloads.mongodb.com/compass/mongosh.json";
inline constexpr std::string_view kDefaultOrigin = "https://downloads.mongodb.com/";
inline constexpr std::uint64_t kProgressStep = 524288;

struct DownloadSettings {
  std::string feed_url;
  // Every archive address must begin with this, byte for byte.
  std::string origin;
  // Roots to trust instead of the system's (empty: the system's).
  std::string ca_file;

  // ORVENDIX_MONGOSH_FEED and ORVENDIX_MONGOSH_ORIGIN when they start with "https://" (the origin
  // must also end with "/"), else the public ones; ORVENDIX_MONGOSH_CA_FILE when set.
  static DownloadSettings from_environment();
};

// Build target names as the feed's platform table knows them.
std::string_view platform_os();
std::string_view platform_arch();

// processed, total (when known)
using Progress = std::function<void(std::uint64_t, std::optional<std::uint64_t>)>;

// 20 s to connect, a transfer stalled for 120 s fails, no total limit; certificates verified.
http::Client download_client(const DownloadSettings& settings, bool follow_redirects);

// Streams `url` into `dest`, hashing as it goes; "shell.download", "io", "job.cancelled",
// "shell.checksum". Redirections are not followed (a 3xx fails): the address checked against
// the trusted origin is the one the bytes come from.
Status download_file(const http::Client& client, const std::string& url, const std::string& sha256,
                     const std::filesystem::path& dest, const runtime::CancellationToken& token,
                     const Progress& progress);

// The whole job up to the installed and probed program. `probe` proves the unpacked program.
Result<Installed> download_mongosh(const DownloadSettings& settings, const std::filesystem::path& tools,
                                   const Progress& progress, const runtime::CancellationToken& token,
                                   const Probe& probe);

}  // namespace orvendix::shell
