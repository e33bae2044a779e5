/*
 * Runs a program and collects its output through two pipes, first reading until both streams end,
 * then waiting for the exit, with one deadline over both stages. A failed start returns early with
 * only the error text. A time-out kills the process group, reaps the child and returns the output
 * read so far without an exit status.
 */
#include "platform/process/run.h"

#include "platform/process/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace orvendix::process {

namespace {

// Owns a descriptor; -1 means closed, which the read loop also uses to tell that a stream has
// ended.
struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

}  // namespace

Captured run_captured(const std::filesystem::path& program, const std::vector<std::string>& args,
                      std::chrono::milliseconds limit) {
  Captured result;
  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps a program started meanwhile by another thread from inheriting a write end
  // and holding back the end of the output.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    result.start_error = std::strerror(errno);
    return result;
  }
  Fd out_r{out_pipe[0]}, out_w{out_pipe[1]};
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    result.start_error = std::strerror(errno);
    return result;
  }
  Fd err_r{err_pipe[0]}, err_w{err_pipe[1]};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_w.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_w.fd, 2);
  // Has to follow the dup2 steps, which still need the pipe ends it closes.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // A group of its own, so a time-out ends whatever it started too.
  SpawnAttr attr(POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child leader of a new group whose id is its own pid, so kill(-pid) reaches
  // the whole group.
  posix_spawnattr_setpgroup(attr.get(), 0);
  const Argv argv(program, args);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv.data()[0], &actions, attr.get(), argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself and need not set errno.
  if (rc != 0) {
    result.start_error = std::strerror(rc);
    return result;
  }
  // The parent's copies of the write ends must go, or the reads below would never see end of file.
  out_w.reset();
  err_w.reset();

  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[8192];
  while (out_r.fd >= 0 || err_r.fd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      break;
    }
    // poll() skips a negative descriptor and leaves its revents at 0, so a finished stream needs
    // no special case.
    pollfd fds[2] = {{out_r.fd, POLLIN, 0}, {err_r.fd, POLLIN, 0}};
    const int n = ::poll(fds, 2, int(std::min<long long>(left.count(), 1000)));
    if (n < 0 && errno != EINTR) break;
    Fd* ends[2] = {&out_r, &err_r};
    std::string* into[2] = {&result.out, &result.err};
    for (int i = 0; i < 2; ++i) {
      // A hang-up is read as well: buffered output may remain, and only a read of 0 bytes marks
      // the end.
      if (ends[i]->fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t got = ::read(ends[i]->fd, buf, sizeof buf);
      if (got > 0) into[i]->append(buf, std::size_t(got));
      else if (got == 0 || errno != EINTR) ends[i]->reset();
    }
  }
  int status = 0;
  if (result.timed_out) {
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return result;
  }
  // The output ended; the program may still be running (it closed its output): wait out the
  // rest of the limit.
  while (true) {
    // Polls without blocking, so that the deadline is still checked between tries.
    const pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) return result;
    if (std::chrono::steady_clock::now() >= deadline) {
      result.timed_out = true;
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return result;
    }
    ::usleep(10000);
  }
  // For a program ended by a signal, exit_status stays empty.
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  return result;
}

}  // namespace orvendix::process
