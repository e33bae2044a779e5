// A model provider on loopback that plays a fixed script, for what a real endpoint cannot be
// made to do on demand: error statuses with their bodies, a stream cut in the middle, a first
// byte that never comes, refusals, other servers' shapes. Each connection reads one request and
// answers with its script's pieces (raw bytes, with pauses), then closes: the first connection
// plays the first script, the second the second, and so on (the last one again after that).
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvendix::test_support {

class ScriptedProvider {
 public:
  struct Piece {
    std::string bytes;
    std::chrono::milliseconds pause_before{0};
  };

  explicit ScriptedProvider(std::vector<Piece> script) : ScriptedProvider(std::vector<std::vector<Piece>>{std::move(script)}) {}
  explicit ScriptedProvider(std::vector<std::vector<Piece>> scripts) : scripts_(std::move(scripts)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 8);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedProvider() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // A whole HTTP response.
  static std::string response(int status, const std::string& type, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  }
  // The head of a streamed (server-sent events) response whose body ends when the server closes.
  static std::string stream_head() {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";
  }

 private:
  void serve() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string request = read_request(c);
      std::size_t n;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        n = requests_.size() - 1;
      }
      for (const auto& piece : scripts_[std::min(n, scripts_.size() - 1)]) {
        if (piece.pause_before.count()) std::this_thread::sleep_for(piece.pause_before);
        if (stop_) break;
        (void)!::write(c, piece.bytes.data(), piece.bytes.size());
      }
      ::close(c);
    }
  }
  static std::string read_request(int c) {
    std::string in;
    char buf[4096];
    std::size_t need = std::string::npos;
    while (need == std::string::npos || in.size() < need) {
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      in.append(buf, std::size_t(n));
      auto end = in.find("\r\n\r\n");
      if (end != std::string::npos && need == std::string::npos) {
        auto at = in.find("Content-Length: ");
        std::size_t length = at == std::string::npos ? 0 : std::stoul(in.substr(at + 16));
        need = end + 4 + length;
      }
    }
    return in;
  }

  std::vector<std::vector<Piece>> scripts_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace orvendix::test_support
