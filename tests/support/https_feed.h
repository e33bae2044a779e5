// A loopback HTTPS server with a test certificate authority made at start
// (tests/mock/https_feed.py). Routes are JSON: {"/path": {"status", "body", "delay", "stall"}}.
#pragma once

#include "support/child_process.h"

#include <filesystem>
#include <string>

namespace orvendix::test_support {

class HttpsFeed {
 public:
  explicit HttpsFeed(const std::string& routes)
      : dir_(make_dir()),
        process_({"/usr/bin/python3", (mock_dir() / "https_feed.py").string(), dir_.string(), routes}),
        port_(process_.first_line()) {}
  ~HttpsFeed() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  bool started() const { return !port_.empty(); }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + port_ + path; }
  std::string ca_file() const { return (dir_ / "ca.pem").string(); }

 private:
  static std::filesystem::path make_dir() {
    std::string t = (std::filesystem::temp_directory_path() / "orvendix-feed-XXXXXX").string();
    return mkdtemp(t.data()) ? std::filesystem::path(t) : std::filesystem::path();
  }

  std::filesystem::path dir_;
  ChildProcess process_;
  std::string port_;
};

}  // namespace orvendix::test_support
