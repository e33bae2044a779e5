/*
 * Downloads mongosh: reads the release feed, picks the build for this platform, fetches its
 * archive into the tools folder, compares the SHA-256 and hands the archive to install_archive.
 * The archive's URL and the presence of a checksum are settled before anything is written to disk.
 * A lock on the tools folder spans the download and the install, so that parallel jobs leave each
 * other's files alone. The feed request follows redirects but the archive request does not,
 * because only the URL named in the feed was compared with the origin.
 */
#include "commands/shell/download.h"

#include "hex.h"
#include "platform/utf8.h"

#include <boost/uuid/random_generator.hpp>

#include <sodium.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace orvendix::shell {

namespace fs = std::filesystem;

namespace {

// Callers pass codes from 400 to 599 only, so one comparison tells the kinds apart: 404 is a
// client error, 503 a server error.
std::string status_text(long code, const std::string& url) {
  std::string detail = code < 500 ? "HTTP status client error (" : "HTTP status server error (";
  return detail + std::to_string(code) + " " + std::string(http::reason_phrase(code)) + ") for url (" + url + ")";
}

// An override that does not start with https, or a folder without a closing slash, silently gives
// the fallback. The slash matters because the origin is later matched as a prefix: one ending in
// "/tools" would also accept "/tools-old/x".
std::string setting(const char* name, std::string_view fallback, bool folder) {
  const char* v = std::getenv(name);
  if (!v) return std::string(fallback);
  std::string_view value(v);
  if (!value.starts_with("https://") || (folder && !value.ends_with("/"))) return std::string(fallback);
  return std::string(value);
}

// The random part keeps parallel downloads apart. The prefix and suffix are what is_leftover looks
// for, so they must change together.
std::string temp_name() {
  const auto id = boost::uuids::random_generator()();
  return "mongosh-" + hex(std::string_view(reinterpret_cast<const char*>(id.data), id.size())) + ".download";
}

// Names this job gives its own files in "tools": the archive, the unpacked copy and the old
// copy set aside (install.cpp).
bool is_leftover(std::string_view name) {
  // Both ends must match for an archive: "mongosh-ab12.download" is a leftover, "mongosh-ab12" is
  // not.
  return (name.starts_with("mongosh-") && name.ends_with(".download")) || name.starts_with("mongosh.partial-") ||
         name.starts_with("mongosh.old-");
}

// Held (shared) by every running download on the "tools" folder itself, in any process: the
// system drops it with the process, so a download that finds nobody else holding it knows every
// leftover there is from a job that ended without cleaning up (killed, or cut off at exit).
class ToolsLock {
 public:
  // Close-on-exec matters here: a child process that inherited the descriptor would keep the lock
  // alive after this job had ended.
  explicit ToolsLock(const fs::path& tools) : fd_(::open(tools.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~ToolsLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  ToolsLock(const ToolsLock&) = delete;
  ToolsLock& operator=(const ToolsLock&) = delete;

  // Removes what earlier jobs left when no other download runs, then holds the shared lock.
  void sweep_and_share(const fs::path& tools) {
    // The lock is best effort: when the folder could not be opened there is no sweep and no lock,
    // and the download goes on.
    if (fd_ < 0) return;
    // Any other holder, shared or exclusive, makes this attempt fail at once. Nothing is removed
    // then, since leftovers could not be told from files in use.
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
      std::error_code ec;
      for (fs::directory_iterator it(tools, ec), end; !ec && it != end; it.increment(ec)) {
        // Separate from `ec`, so that one entry that cannot be removed does not end the sweep.
        std::error_code ignored;
        if (is_leftover(it->path().filename().native())) fs::remove_all(it->path(), ignored);
      }
    }
    // From exclusive, or a wait while another job sweeps. Between the two another job may sweep:
    // this one has no files yet.
    while (::flock(fd_, LOCK_SH) != 0 && errno == EINTR) {
    }
  }

 private:
  int fd_;
};

// For checksums in hex, where "AB12" and "ab12" are the same value.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}


}  // namespace

DownloadSettings DownloadSettings::from_environment() {
  DownloadSettings s{setting("ORVENDIX_MONGOSH_FEED", kDefaultFeed, false),
                     setting("ORVENDIX_MONGOSH_ORIGIN", kDefaultOrigin, true), ""};
  if (const char* ca = std::getenv("ORVENDIX_MONGOSH_CA_FILE")) s.ca_file = ca;
  return s;
}

std::string_view platform_os() { return "linux"; }

std::string_view platform_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
  return "unknown";
#endif
}

http::Client download_client(const DownloadSettings& settings, bool follow_redirects) {
  http::Options o;
  o.connect_timeout = std::chrono::seconds(20);
  o.total_timeout = std::chrono::milliseconds(0);
  o.stall_timeout = std::chrono::seconds(120);
  o.ca_file = settings.ca_file;
  o.follow_redirects = follow_redirects;
  o.max_body = 16 << 20;  // the feed is read whole; a few hundred kilobytes in practice
  return http::Client(o);
}

Status download_file(const http::Client& client, const std::string& url, const std::string& sha256,
                     const fs::path& dest, const runtime::CancellationToken& token, const Progress& progress) {
  // The callbacks can only answer true or false, so they leave the exact error here. It is looked
  // at before the client's own error and takes precedence over it.
  std::optional<AppError> failure;
  int fd = -1;
  crypto_hash_sha256_state digest;
  crypto_hash_sha256_init(&digest);
  std::uint64_t processed = 0, reported = 0;
  std::optional<std::uint64_t> total;
  http::Stream stream;
  stream.stop = [&] { return token.is_cancelled(); };
  stream.on_head = [&](long status, std::optional<std::uint64_t> length) {
    // With redirects off, a 302 arrives here as an ordinary reply, and its body would otherwise be
    // saved as the archive.
    if (status >= 300 && status <= 399) {
      failure = AppError("shell.download").detail("redirect refused (HTTP " + std::to_string(status) + ") for url (" + url + ")");
      return false;
    }
    if (status >= 400 && status <= 599) {
      failure = AppError("shell.download").detail(status_text(status, url));
      return false;
    }
    total = length;
    // Opened only after the status was accepted, so a refused download leaves no file. An fd still
    // at -1 after the transfer means this point was not reached.
    fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      failure = AppError("io").detail(std::strerror(errno));
      return false;
    }
    progress(0, total);
    return true;
  };
  stream.on_data = [&](std::string_view piece) {
    if (token.is_cancelled()) return false;
    // Hashing each piece as it arrives spares reading the finished file again.
    crypto_hash_sha256_update(&digest, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
    // A write may take only part of a piece or be interrupted by a signal. If 10000 of 16384 bytes
    // were taken, the next turn writes the other 6384 from offset 10000.
    for (std::size_t done = 0; done < piece.size();) {
      const ssize_t n = ::write(fd, piece.data() + done, piece.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        failure = AppError("io").detail(std::strerror(errno));
        return false;
      }
      done += std::size_t(n);
    }
    processed += piece.size();
    // Reports lie at least kProgressStep bytes apart, so many small pieces do not cause as many
    // events.
    if (processed - reported >= kProgressStep) {
      reported = processed;
      progress(processed, total);
    }
    return true;
  };
  http::Outcome out = client.get(url, stream);
  // Resets fd, so a second call does nothing. The result of close counts because some file systems
  // report a failed write only then.
  auto close_file = [&]() -> bool {
    if (fd < 0) return true;
    const bool ok = ::close(fd) == 0;
    fd = -1;
    return ok;
  };
  if (failure) {
    close_file();
    return std::move(*failure);
  }
  if (out.error) {
    close_file();
    // Only a wait on the network notices a cancellation: once the last piece is in, the job ends.
    if (out.error->kind == http::Failure::stopped || token.is_cancelled()) return AppError("job.cancelled");
    return AppError("shell.download").detail(out.error->message() + ": " + out.error->reason);
  }
  if (fd < 0) return AppError("shell.download").detail("no response body for url (" + url + ")");
  // The sync needs the descriptor and so comes before the close; it brings out write errors that
  // the write calls did not show.
  if (::fsync(fd) != 0 || !close_file()) return AppError("io").detail(std::strerror(errno));
  // Without an announced length the byte count serves as the total, so the last report still reads
  // as complete.
  progress(processed, total ? total : std::optional<std::uint64_t>(processed));
  // A mismatch leaves the file at `dest`, as other failures after the open do; removing it is up
  // to the caller.
  unsigned char sum[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&digest, sum);
  const std::string computed = hex(std::span<const std::uint8_t>(sum, sizeof sum));
  if (!equal_ignoring_ascii_case(computed, utf8::trim(sha256)))
    return AppError("shell.checksum").detail("expected " + sha256 + ", got " + computed);
  return ok_status();
}

Result<Installed> download_mongosh(const DownloadSettings& settings, const fs::path& tools, const Progress& progress,
                                   const runtime::CancellationToken& token, const Probe& probe) {
  auto metadata_error = [](std::string detail) { return AppError("shell.metadata").detail(detail); };
  http::Client feed_client = download_client(settings, true);
  http::Stream feed_stream;
  feed_stream.stop = [&] { return token.is_cancelled(); };
  http::Outcome feed = feed_client.get(settings.feed_url, feed_stream);
  if (feed.error && feed.error->kind == http::Failure::stopped) return AppError("job.cancelled");
  // The status is judged before the transfer error, so a 404 is reported as such even if reading
  // its body failed too.
  const long code = feed.response.status;
  if (code >= 400 && code <= 599) return metadata_error(status_text(code, settings.feed_url));
  if (feed.error) return metadata_error(feed.error->message() + ": " + feed.error->reason);
  std::string why;
  auto metadata = parse_metadata(feed.response.body, &why);
  if (!metadata) return metadata_error("error decoding response body: " + why);
  auto release = pick_release(*metadata, platform_os(), platform_arch());
  if (!release) return AppError("shell.noBuild").with("os", platform_os()).with("arch", platform_arch());
  if (release->url.size() < settings.origin.size() || !release->url.starts_with(settings.origin))
    return metadata_error("unexpected URL " + release->url);
  // A build the feed gives no checksum for is never installed: nothing would vouch for it.
  if (!release->sha256 || utf8::trim(*release->sha256).empty()) return metadata_error("no SHA-256 for " + release->url);

  std::error_code ec;
  fs::create_directories(tools, ec);
  if (ec) return AppError("io").detail(ec.message());
  // Lives until the function returns, and so covers the install and the removal of the archive.
  ToolsLock lock(tools);
  lock.sweep_and_share(tools);
  const fs::path archive = tools / temp_name();
  auto downloaded = download_file(download_client(settings, false), release->url, *release->sha256, archive, token,
                                  progress);
  if (!downloaded) {
    // The result in `ec` is ignored here, so the download's own error is the one returned.
    fs::remove(archive, ec);
    return std::move(downloaded).error();
  }
  auto installed = install_archive(archive, release->is_tgz, tools, probe);
  // An archive that cannot be removed does not change the result of the install; its name lets a
  // later sweep find it.
  fs::remove(archive, ec);
  return installed;
}

}  // namespace orvendix::shell
