/*
 * Unpacks an archive with libarchive into a fresh folder, runs the caller's probe on the result
 * and swaps that folder in by renames. install_archive drives the work: extract walks the entries,
 * strip_top turns an entry name into a path below the fresh folder or rejects it, and write_entry
 * streams one file. The installed copy is untouched until the renames, so an earlier failure costs
 * just the fresh folder. Installs in the same process share one mutex for the swap.
 */
#include "commands/shell/install.h"

#include "commands/shell/locate.h"

#include <archive.h>
#include <archive_entry.h>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

namespace orvendix::shell {

namespace fs = std::filesystem;

namespace {

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

// Sixteen random bytes become 32 digits, high half first: a byte of 175 splits into 10 and 15 and
// gives "af". Folder names built from it keep parallel installs apart.
std::string fresh_hex() {
  const auto id = boost::uuids::random_generator()();
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (auto b : id) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

AppError extract_error(std::string_view detail) { return AppError("shell.extract").detail(detail); }
AppError io_error(const std::error_code& ec) { return AppError("io").detail(ec.message()); }
// Reads errno, so nothing may run between the failed call and this one. In a return statement it
// is evaluated before an Fd destructor calls close, which could change errno.
AppError io_errno() { return AppError("io").detail(std::strerror(errno)); }

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Writes the current entry's data to `target` (replacing a file of that name, never following
// a link) with `mode`'s nine permission bits.
Status write_entry(archive* a, const fs::path& target, mode_t mode, std::optional<timespec> mtime, bool is_tgz) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return io_error(ec);
  fs::remove(target, ec);  // a file given twice: the later one wins
  // The removal above also takes away a link left under this name, and O_NOFOLLOW refuses one that
  // is still there. The file stays private to its owner until fchmod sets the final bits.
  Fd out{::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (out.fd < 0) return is_tgz ? extract_error(std::strerror(errno)) : io_errno();
  const void* block;
  size_t size;
  la_int64_t offset;
  la_int64_t written = 0;
  while (true) {
    const int r = archive_read_data_block(a, &block, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    // libarchive's codes get lower as they get worse, so warnings pass and failed or fatal reads
    // stop here.
    if (r < ARCHIVE_WARN) return extract_error(archive_error_string(a) ? archive_error_string(a) : "read error");
    if (offset > written && ::lseek(out.fd, offset, SEEK_SET) < 0) return io_errno();  // a sparse hole
    const char* p = static_cast<const char*>(block);
    for (size_t done = 0; done < size;) {
      const ssize_t n = ::write(out.fd, p + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return is_tgz ? extract_error(std::strerror(errno)) : io_errno();
      done += size_t(n);
    }
    written = offset + la_int64_t(size);
  }
  // Sets the length even when the file ends in a hole: a last block of size 0 at offset 4096
  // writes nothing but moves `written` to 4096, and this extends the file to match.
  if (::ftruncate(out.fd, written) != 0) return io_errno();
  // Set on the open file, so the umask does not trim it; the mask drops the setuid, setgid and
  // sticky bits.
  if (::fchmod(out.fd, mode & 0777) != 0) return io_errno();
  if (mtime) {
    const timespec times[2] = {{0, UTIME_OMIT}, *mtime};
    ::futimens(out.fd, times);
  }
  return ok_status();
}

Status extract(const fs::path& archive_path, bool is_tgz, const fs::path& into) {
  std::unique_ptr<archive, ArchiveDeleter> a(archive_read_new());
  if (is_tgz) {
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
  } else {
    archive_read_support_format_zip(a.get());
  }
  {
    // Opened by us, so that a missing file is a file error rather than a reader's.
    Fd probe{::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (probe.fd < 0) return io_errno();
  }
  if (archive_read_open_filename(a.get(), archive_path.c_str(), 8192) != ARCHIVE_OK)
    return extract_error(archive_error_string(a.get()));
  archive_entry* entry;
  while (true) {
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return extract_error(archive_error_string(a.get()));
    const mode_t type = archive_entry_filetype(entry);
    // Links of either kind are never made: only files and folders.
    if ((type != AE_IFREG && type != AE_IFDIR) || archive_entry_hardlink(entry)) continue;
    const char* name = archive_entry_pathname(entry);
    if (!name) return extract_error("entry without a name");
    std::string_view text(name);
    const bool folder = type == AE_IFDIR || text.ends_with('/') || text.ends_with('\\');
    // "top/bin/mongosh" becomes "bin/mongosh". A rejected name skips its entry without failing the
    // archive, and the next header call passes over the unread data.
    auto stripped = strip_top(fs::path(text));
    if (!stripped) continue;
    const fs::path target = into / *stripped;
    if (folder) {
      std::error_code ec;
      fs::create_directories(target, ec);
      if (ec) return io_error(ec);
      continue;
    }
    std::optional<timespec> mtime;
    if (is_tgz && archive_entry_mtime_is_set(entry))
      mtime = timespec{archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)};
    if (auto s = write_entry(a.get(), target, archive_entry_perm(entry), mtime, is_tgz); !s) return s;
  }
  return ok_status();
}

}  // namespace

std::optional<fs::path> strip_top(const fs::path& relative) {
  if (relative.has_root_path()) return std::nullopt;
  std::vector<fs::path> names;
  for (const fs::path& part : relative) {
    // Neither a "./" nor the empty part after a trailing slash may count as a name: "./top/" holds
    // one name and is rejected below.
    if (part == "." || part.empty()) continue;
    if (part == "..") return std::nullopt;
    names.push_back(part);
  }
  if (names.size() < 2) return std::nullopt;
  fs::path out;
  for (std::size_t i = 1; i < names.size(); ++i) out /= names[i];
  return out;
}

Result<Installed> install_archive(const fs::path& archive_path, bool is_tgz, const fs::path& tools, const Probe& probe) {
  // Placed in the same folder as the final copy, so putting it there is a plain rename and not a
  // copy between file systems.
  const fs::path temp = tools / ("mongosh.partial-" + fresh_hex());
  std::error_code ec;
  fs::create_directories(temp, ec);
  if (ec) return io_error(ec);
  auto fail = [&](AppError e) -> Result<Installed> {
    std::error_code ignored;
    fs::remove_all(temp, ignored);
    return e;
  };
  if (auto s = extract(archive_path, is_tgz, temp); !s) return fail(std::move(s).error());
  if (!fs::is_regular_file(temp / "bin" / "mongosh", ec)) return fail(extract_error("mongosh not found in the archive"));

  const fs::path target = tools / "mongosh";
  auto version = probe(temp / "bin" / "mongosh");
  // Reports the path of the managed copy, because the probed file is deleted with the temporary
  // folder.
  if (!version) return fail(std::move(version).error().with("path", bundled_exe(tools)));

  // The old copy is set aside until the new one is in place, and comes back if that fails. Two
  // downloads that end together take turns: each would otherwise set aside the copy the other
  // had just moved.
  static std::mutex swapping;
  // Taken after unpacking and probing, so a slow probe does not hold up another install's swap.
  std::lock_guard turn(swapping);
  const fs::path aside = tools / ("mongosh.old-" + fresh_hex());
  // Looks at the name itself without following a link, so a dangling link also counts as an old
  // copy and is moved aside.
  const bool had_old = fs::exists(fs::symlink_status(target, ec));
  if (had_old) {
    fs::rename(target, aside, ec);
    if (ec) return fail(extract_error(ec.message()));
  }
  fs::rename(temp, target, ec);
  if (ec) {
    std::error_code ignored;
    if (had_old) fs::rename(aside, target, ignored);
    return fail(extract_error(ec.message()));
  }
  if (had_old) fs::remove_all(aside, ec);  // a failure leaves only a stray folder
  return Installed{bundled_exe(tools), std::move(*version)};
}

}  // namespace orvendix::shell
