// A program running in a pseudo-terminal: the master side for reading, writing and resizing,
// and the child process, which is waited for and signalled through one handle so that a
// signal can never reach another process that later got the same id.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <sys/types.h>

namespace orvendix::pty {

// An owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept;
  ~Fd();
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // A second descriptor of the same open file.
  std::optional<Fd> duplicate() const;

 private:
  int fd_ = -1;
};

struct Size {
  std::uint16_t rows = 24, cols = 80;
};

// The terminal's new size; false when the system refused it.
bool resize(const Fd& master, Size size);

// The child process. wait() and signal() may be called from different threads: a child whose
// exit was collected is never signalled.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  pid_t pid() const { return pid_; }
  // Waits for the child to end and collects it: its exit status, or 128 + the signal that ended
  // it; none when the wait failed.
  std::optional<std::uint32_t> wait();
  // Sends `signal` unless the child has been collected; false when nothing was sent.
  bool signal(int signal);
  bool collected() const;

 private:
  pid_t pid_;
  mutable std::mutex mutex_;
  bool collected_ = false;
};

struct Command {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::optional<std::filesystem::path> cwd;
  // Set in the child's environment (the rest is this process's own).
  std::vector<std::pair<std::string, std::string>> env;
};

struct Spawned {
  Fd master;
  std::shared_ptr<Child> child;
};

// What failed: the step and the system's text ("openpty: ...").
struct Error {
  enum Kind { terminal, start } kind;
  std::string text;
};

// Opens a terminal pair of `size` and starts `command` on its slave side as the leader of a new
// session with the terminal as its controlling terminal, with no other descriptor of ours and
// default signal handling. The slave side is closed here once the child has it.
std::variant<Spawned, Error> spawn(const Command& command, Size size);

}  // namespace orvendix::pty
