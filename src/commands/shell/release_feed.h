// The shell's release feed (a JSON document listing `mongosh` versions and their per-platform
// archives with SHA-256 checksums) and the choice of the build to download.
#pragma once

#include "error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace orvendix::shell {

struct MetaArchive {
  std::string type, url;
  std::optional<std::string> sha256;
};

struct MetaDownload {
  std::string arch, distro;
  bool shared_openssl = false;  // the build names "sharedOpenssl"
  std::optional<MetaArchive> archive;
};

struct MetaVersion {
  std::string version;
  std::vector<MetaDownload> downloads;
};

struct Metadata {
  std::vector<MetaVersion> versions;
};

// Strict reading: listed keys must have their types (null only where the feed allows it), a key
// twice in one object and text after the document are errors; unknown keys are ignored. The
// failure is the reader's message.
std::optional<Metadata> parse_metadata(std::string_view body, std::string* error);

struct Release {
  std::string version;
  std::string url;
  std::optional<std::string> sha256;
  bool is_tgz = false;
};

// "1.2.3" with an optional leading "+" per part, digits only, each fitting 64 bits; nothing else.
std::optional<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> stable_version(std::string_view text);

// The newest stable version with a matching build for the platform ("linux"/"macos"/"windows" and
// "x86_64"/"aarch64"...): the first matching download of each version; on equal versions the
// later one in the feed wins.
std::optional<Release> pick_release(const Metadata& feed, std::string_view os, std::string_view arch);

}  // namespace orvendix::shell
