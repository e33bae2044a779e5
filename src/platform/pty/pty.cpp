/*
 * Opens a pseudo-terminal, starts a program on its slave side and hands back the master descriptor
 * with a shared handle to the child. Both descriptors sit in owners that close them, so the early
 * returns in spawn() leak neither. The child handle's mutex and collected flag tie wait() to
 * signal(): the process id is signalled only while the exit has not been collected.
 */
#include "platform/pty/pty.h"

#include "platform/process/spawn.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace orvendix::pty {

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<Fd> Fd::duplicate() const {
  const int d = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (d < 0) return std::nullopt;
  return Fd(d);
}

bool resize(const Fd& master, Size size) {
  winsize ws{size.rows, size.cols, 0, 0};
  return ::ioctl(master.get(), TIOCSWINSZ, &ws) == 0;
}

std::optional<std::uint32_t> Child::wait() {
  // Wait without collecting, then collect under the lock: until then the id cannot be reused,
  // and signal() sees the flag before it can be.
  siginfo_t info{};
  // WNOWAIT leaves the ended child as a zombie, which keeps its id reserved; an interrupted wait
  // is simply repeated.
  while (::waitid(P_PID, id_t(pid_), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) {
      std::lock_guard lock(mutex_);
      collected_ = true;  // nothing left to signal safely
      return std::nullopt;
    }
  }
  std::lock_guard lock(mutex_);
  int status = 0;
  const pid_t w = ::waitpid(pid_, &status, 0);
  collected_ = true;
  if (w != pid_) return std::nullopt;
  if (WIFEXITED(status)) return std::uint32_t(WEXITSTATUS(status));
  // A child killed by SIGKILL (9) yields 137, the same number as a plain exit with status 137.
  if (WIFSIGNALED(status)) return std::uint32_t(128 + WTERMSIG(status));
  return std::nullopt;
}

bool Child::signal(int sig) {
  std::lock_guard lock(mutex_);
  // The lock is held across kill(), so wait() cannot collect the child between this check and the
  // signal.
  if (collected_) return false;
  return ::kill(pid_, sig) == 0;
}

bool Child::collected() const {
  std::lock_guard lock(mutex_);
  return collected_;
}

std::variant<Spawned, Error> spawn(const Command& command, Size size) {
  int master_fd = -1, slave_fd = -1;
  winsize ws{size.rows, size.cols, 0, 0};
  if (::openpty(&master_fd, &slave_fd, nullptr, nullptr, &ws) != 0)
    return Error{Error::terminal, std::string("openpty: ") + std::strerror(errno)};
  Fd master(master_fd), slave(slave_fd);
  ::fcntl(master.get(), F_SETFD, FD_CLOEXEC);
  ::fcntl(slave.get(), F_SETFD, FD_CLOEXEC);
  char name[128];
  if (::ptsname_r(master.get(), name, sizeof name) != 0)
    return Error{Error::terminal, std::string("ptsname: ") + std::strerror(errno)};

  // The environment: ours, with the command's variables replaced or added.
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    // For an entry without '=', find() gives npos and the whole entry is the key.
    std::string_view key = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [k, v] : command.env) replaced = replaced || k == key;
    if (!replaced) env_text.emplace_back(entry);
  }
  for (const auto& [k, v] : command.env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  // Pointers are taken only once env_text is complete, since its growth could move the strings.
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const process::Argv argv(command.program, command.args);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // After setsid, opening the slave by name makes it the controlling terminal.
  posix_spawn_file_actions_addopen(&actions, 0, name, O_RDWR, 0);
  // File actions run in the order added: descriptor 0 must be the terminal before it is copied to
  // 1 and 2.
  posix_spawn_file_actions_adddup2(&actions, 0, 1);
  posix_spawn_file_actions_adddup2(&actions, 0, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (command.cwd) posix_spawn_file_actions_addchdir_np(&actions, command.cwd->c_str());
  process::SpawnAttr attr(POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv.data()[0], &actions, attr.get(), argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // envp points into these strings, so they are zeroed only after the spawn has used them.
  for (auto& e : env_text) std::fill(e.begin(), e.end(), '\0');
  // posix_spawn returns the error number itself, so the text comes from rc, not errno.
  if (rc != 0)
    return Error{Error::start, std::string("spawn ") + command.program.string() + ": " + std::strerror(rc)};
  return Spawned{std::move(master), std::make_shared<Child>(pid)};
}

}  // namespace orvendix::pty
