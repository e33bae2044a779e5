#include "atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <string>
#include <system_error>

namespace orvendix {

namespace fs = std::filesystem;

namespace {

AppError os_error(int err) { return AppError("io").detail(std::system_category().message(err)); }

// Creates every missing folder of `dir`, private to the user; existing ones are left as they are.
int make_folders(const fs::path& dir) {
  fs::path current;
  for (const auto& part : dir) {
    current /= part;
    if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  return 0;
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(std::size_t(n));
  }
  return 0;
}

// One lock per target, spread over a fixed set so the table never grows.
std::mutex& target_lock(const fs::path& target) {
  static std::array<std::mutex, 64> locks;
  std::error_code ec;
  fs::path key = fs::absolute(target, ec).lexically_normal();
  return locks[std::hash<std::string>{}(ec ? target.native() : key.native()) % locks.size()];
}

}  // namespace

Status write_atomic(const fs::path& target, std::string_view bytes) {
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  if (target.has_parent_path())
    if (int err = make_folders(dir)) return os_error(err);

  std::lock_guard lock(target_lock(target));

  std::string tmp = (dir / ("." + target.filename().native() + ".XXXXXX")).native();
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);  // O_EXCL, mode 0600
  if (fd < 0) return os_error(errno);

  int err = write_all(fd, bytes);
  if (!err && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::rename(tmp.c_str(), target.c_str()) != 0) err = errno;
  if (err) {
    ::unlink(tmp.c_str());
    return os_error(err);
  }

  // The rename itself reaches the disk only with the folder; the file is in place either way.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return ok_status();
}

}  // namespace orvendix
