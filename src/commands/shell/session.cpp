#include "commands/shell/session.h"

#include "commands/shell/prompt_watcher.h"
#include "platform/pty/pty.h"
#include "platform/utf8.h"
#include "vault/secure.h"

#include <boost/json/object.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>

namespace orvendix::shell {

namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kReadBuffer = 16384;
// How long a closed session's child may take to end after SIGHUP before it is killed.
constexpr std::chrono::seconds kHangUpGrace{3};
// Output that follows an event within this time is gathered into the next one.
constexpr std::chrono::milliseconds kBatchWindow{8};
// How long the reader waits, at the end of the terminal's output, for the exit code.
constexpr std::chrono::seconds kExitCodeWait{5};

// Input for the terminal, first in first out. Each buffer is wiped when released. The writer
// ends once every sender is gone and the queue is empty; after that, queueing fails.
class InputQueue {
 public:
  bool push(vault::SecretBytes bytes) {
    {
      std::lock_guard lock(mutex_);
      if (ended_) return false;  // `bytes` is wiped on its way out
      queue_.push_back(std::move(bytes));
    }
    cv_.notify_one();
    return true;
  }
  // The next buffer, or none when the writer is to end.
  std::optional<vault::SecretBytes> pop() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return !queue_.empty() || senders_ == 0; });
    if (queue_.empty()) {
      ended_ = true;
      return std::nullopt;
    }
    auto b = std::move(queue_.front());
    queue_.pop_front();
    return b;
  }
  void end() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    queue_.clear();
  }
  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }
  void drop_sender() {
    {
      std::lock_guard lock(mutex_);
      --senders_;
    }
    cv_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<vault::SecretBytes> queue_;
  int senders_ = 0;
  bool ended_ = false;
};

class InputSender {
 public:
  explicit InputSender(std::shared_ptr<InputQueue> q) : q_(std::move(q)) { q_->add_sender(); }
  InputSender(const InputSender& o) : InputSender(o.q_) {}
  InputSender& operator=(const InputSender&) = delete;
  ~InputSender() { q_->drop_sender(); }
  bool send(vault::SecretBytes bytes) const { return q_->push(std::move(bytes)); }

 private:
  std::shared_ptr<InputQueue> q_;
};

struct MasterSlot {
  std::mutex mutex;
  std::optional<pty::Fd> master;
};

// The child's exit code, once the waiter is done.
struct ExitSlot {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::optional<std::uint32_t> code;

  void set(std::optional<std::uint32_t> c) {
    {
      std::lock_guard lock(mutex);
      done = true;
      code = c;
    }
    cv.notify_all();
  }
  // Waits up to `limit` for the waiter; the code, when known by then.
  std::optional<std::uint32_t> wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, limit, [&] { return done; });
    return code;
  }
  bool wait_done(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, limit, [&] { return done; });
  }
};

vault::SecretBytes bytes_of(std::string_view s) { return vault::SecretBytes(s.begin(), s.end()); }

// Starts a detached thread with a 2 MiB stack and a name (cut to the system's 15 characters).
bool start_thread(const char* name, std::function<void()> body) {
  auto* f = new std::function<void()>(std::move(body));
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 2 * 1024 * 1024);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(p));
        (*fn)();
        return nullptr;
      },
      f);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete f;
    errno = rc;
    return false;
  }
  char short_name[16] = {0};
  std::strncpy(short_name, name, 15);
  pthread_setname_np(thread, short_name);
  return true;
}

json::value output_event(std::string text) {
  json::object o;
  o.emplace("kind", "output");
  o.emplace("data", std::move(text));
  return o;
}

// Said at the password prompt when the stored password cannot be typed there.
json::value notice_event(const AppError& error) {
  json::object o;
  o.emplace("kind", "notice");
  o.emplace("error", error.to_value());
  return o;
}

json::value closed_event(std::optional<std::uint32_t> code) {
  json::object o;
  o.emplace("kind", "closed");
  if (code) o.emplace("code", *code);
  else o.emplace("code", nullptr);
  return o;
}

}  // namespace

class ShellSession {
 public:
  ShellSession(std::shared_ptr<InputQueue> input, std::shared_ptr<MasterSlot> master,
               std::shared_ptr<std::atomic<bool>> armed, std::shared_ptr<pty::Child> child,
               std::shared_ptr<ExitSlot> exit)
      : input_(std::move(input)), master_(std::move(master)), armed_(std::move(armed)), child_(std::move(child)),
        exit_(std::move(exit)) {}

  // Release: the child is asked to hang up, and killed when it has not ended after the grace
  // time (a child that ignores SIGHUP would otherwise outlive its tab).
  ~ShellSession() {
    if (!child_->signal(SIGHUP)) return;
    start_thread("mongosh-pty-kill", [child = child_, exit = exit_] {
      if (!exit->wait_done(kHangUpGrace)) child->signal(SIGKILL);
    });
  }

  void write(std::string& data) {
    // Enter, or Ctrl+J: either ends a line at mongosh's prompt, which then has its answer.
    if (data.find_first_of("\r\n") != std::string::npos) armed_->store(false);
    input_.send(bytes_of(data));
  }

  void resize(std::uint16_t cols, std::uint16_t rows) {
    std::lock_guard lock(master_->mutex);
    if (master_->master) pty::resize(*master_->master, {rows, cols});
  }

 private:
  InputSender input_;
  std::shared_ptr<MasterSlot> master_;
  std::shared_ptr<std::atomic<bool>> armed_;
  std::shared_ptr<pty::Child> child_;
  std::shared_ptr<ExitSlot> exit_;
};

std::uint16_t clamp_size(std::uint32_t n) { return std::uint16_t(n < 1 ? 1 : n > 1000 ? 1000 : n); }

ShellState::ShellState() = default;
ShellState::~ShellState() = default;

Result<std::string> ShellState::open(const fs::path& program, LaunchPlan plan, std::uint32_t cols, std::uint32_t rows,
                                     std::shared_ptr<desktop::ChannelSender> channel) {
  pty::Command command{program, {plan.connection_string, "--quiet"}, std::nullopt,
                       {{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}}};
  if (const char* home = std::getenv("HOME")) {
    std::error_code ec;
    if (fs::is_directory(home, ec)) command.cwd = home;
  }
  auto spawned = pty::spawn(command, {clamp_size(rows), clamp_size(cols)});
  if (auto* e = std::get_if<pty::Error>(&spawned)) {
    if (e->kind == pty::Error::terminal) return AppError("shell.pty").detail(e->text);
    return AppError("shell.spawn").with("path", program).detail(e->text);
  }
  auto& [master, child] = std::get<pty::Spawned>(spawned);
  auto read_fd = master.duplicate();
  auto write_fd = read_fd ? master.duplicate() : std::nullopt;
  if (!read_fd || !write_fd) {
    const std::string why = std::strerror(errno);
    child->signal(SIGKILL);
    child->wait();
    return AppError("shell.pty").detail("dup: " + why);
  }

  auto input = std::make_shared<InputQueue>();
  auto slot = std::make_shared<MasterSlot>();
  slot->master = std::move(master);
  // The watcher also runs for a password it must not type, to say so at the prompt.
  const bool untypable = plan.password_untypable;
  auto armed = std::make_shared<std::atomic<bool>>(plan.password.has_value() || untypable);
  auto exit = std::make_shared<ExitSlot>();
  const std::string id = boost::uuids::to_string(boost::uuids::random_generator()());

  // Threads hold what they use; the reader's sender keeps the writer alive until the reader ends.
  InputSender reader_sender(input);
  {
    std::lock_guard lock(mutex_);
    sessions_[id] = std::make_unique<ShellSession>(input, slot, armed, child, exit);
  }

  // The sink: sends an event; after "closed" it ends the channel and drops the session.
  auto sink = [self = shared_from_this(), id, channel](json::value event, bool last) {
    const bool sent = channel->send(std::move(event));
    if (last) {
      channel->close();
      std::lock_guard lock(self->mutex_);
      self->sessions_.erase(id);
    }
    return sent;
  };

  auto reader_fd = std::make_shared<pty::Fd>(std::move(*read_fd));
  auto writer_fd = std::make_shared<pty::Fd>(std::move(*write_fd));
  bool started = start_thread("mongosh-pty-read", [fd = reader_fd, sender = reader_sender,
                                                   password = std::move(plan.password), untypable, armed, sink, exit]() mutable {
    std::vector<char> buf(kReadBuffer);
    PromptWatcher watcher;
    bool watching = armed->load();
    std::string carry;
    auto last_event = std::chrono::steady_clock::now() - kBatchWindow;
    while (true) {
      ssize_t n = ::read(fd->get(), buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      // While output streams, what arrives within a few milliseconds of the previous event goes
      // out as one (up to the buffer's size): each event costs the page a script evaluation.
      // A lone keystroke's echo still goes out at once.
      const auto window_end = last_event + kBatchWindow;
      while (std::size_t(n) < buf.size()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(window_end - std::chrono::steady_clock::now());
        pollfd p{fd->get(), POLLIN, 0};
        if (::poll(&p, 1, int(std::max<std::int64_t>(0, left.count()))) <= 0 || !(p.revents & POLLIN)) break;
        const ssize_t more = ::read(fd->get(), buf.data() + n, buf.size() - std::size_t(n));
        if (more <= 0) break;  // the next read sees the end again
        n += more;
      }
      std::string_view chunk(buf.data(), std::size_t(n));
      bool refused = false;
      if (watching) {
        if (!armed->load()) {
          watching = false;
          password.reset();
        } else if (watcher.feed(chunk)) {
          armed->store(false);
          watching = false;
          if (password) {
            vault::SecretBytes typed(password->view().begin(), password->view().end());
            typed.push_back('\r');
            sender.send(std::move(typed));
            password.reset();
          } else {
            refused = untypable;
          }
        }
      }
      std::string text = utf8::decode_stream(carry, chunk);
      if (!text.empty()) {
        if (!sink(output_event(std::move(text)), false)) break;
        last_event = std::chrono::steady_clock::now();
      }
      // After the prompt itself, so that the notice reads below it.
      if (refused && !sink(notice_event(AppError("shell.passwordNotTyped")), false)) break;
    }
    password.reset();
    sink(closed_event(exit->wait(kExitCodeWait)), true);
  });
  started = started && start_thread("mongosh-pty-write", [fd = writer_fd, input] {
    while (auto bytes = input->pop()) {
      std::size_t done = 0;
      while (done < bytes->size()) {
        const ssize_t n = ::write(fd->get(), bytes->data() + done, bytes->size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += std::size_t(n);
      }
      if (done < bytes->size()) break;
    }
    input->end();
  });
  started = started && start_thread("mongosh-pty-wait", [child, exit, slot] {
    exit->set(child->wait());
    std::lock_guard lock(slot->mutex);
    slot->master.reset();
  });
  if (!started) {
    const std::string why = std::strerror(errno);
    close(id);
    return AppError("io").detail(why);
  }
  return id;
}

void ShellState::write(std::string_view id, std::string& data) {
  {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    if (it != sessions_.end()) it->second->write(data);
  }
  vault::wipe(data);
}

void ShellState::resize(std::string_view id, std::uint32_t cols, std::uint32_t rows) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  if (it != sessions_.end()) it->second->resize(clamp_size(cols), clamp_size(rows));
}

void ShellState::close(std::string_view id) {
  std::unique_ptr<ShellSession> removed;
  {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return;
    removed = std::move(it->second);
    sessions_.erase(it);
  }
}

void ShellState::close_all() {
  decltype(sessions_) all;
  {
    std::lock_guard lock(mutex_);
    all.swap(sessions_);
  }
}

bool ShellState::contains(std::string_view id) const {
  std::lock_guard lock(mutex_);
  return sessions_.find(id) != sessions_.end();
}

}  // namespace orvendix::shell
