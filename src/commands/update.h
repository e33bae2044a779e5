// The update check: reads the published version from the update feed over HTTPS and compares it
// with the running one. Downloads and installs nothing.
#pragma once

#include "dispatch.h"
#include "error.h"
#include "platform/http/client.h"

#include <boost/json/value.hpp>

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvendix::commands::update {

// The built-in feed address.
inline constexpr std::string_view kFeedUrl = "https://quendrax.app/downloads/updates/orvendix/latest.json";
// A version feed is a few bytes; a larger body is refused rather than read into memory.
inline constexpr std::size_t kMaxFeedBytes = std::size_t(1) << 20;

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  auto operator<=>(const Version&) const = default;
};

// "1.4.2", "v1.4", " V2 ", "1.4.2-beta.3", "1.4.2+build.7"; nothing for anything else (see the
// rules in update.cpp). Pre-release and build suffixes play no part.
std::optional<Version> parse_version(std::string_view text);

struct UpdateStatus {
  std::string current;  // the running version as it prints
  std::string latest;   // the feed's version, trimmed
  bool available = false;

  // {"current","latest","available"}, in that order.
  boost::json::value to_value() const;
};

// "update.check" when `latest` is no valid version; a running version that is not valid only
// makes `available` false.
Result<UpdateStatus> status(std::string_view current, std::string_view latest);

// ORVENDIX_UPDATE_FEED, trimmed, when it is valid UTF-8 starting with lower-case "https://";
// otherwise the built-in address. Read anew at every call.
std::string feed_url();
// The same rule for a given value of the variable (null when unset).
std::string feed_url_from(const char* env_value);

// The process-wide client: 15 s to connect, 15 s per request, certificates verified.
const http::Client& http_client();

// The feed's "version" exactly as published, or "update.check" with the client's text.
Result<std::string> fetch_latest(const http::Client& client, const std::string& url);

// fetch_latest, then status.
Result<UpdateStatus> check(const http::Client& client, const std::string& url, std::string_view current);

// Adds `update_check` (async, no arguments).
void register_update_commands(CommandTable& table);

}  // namespace orvendix::commands::update
