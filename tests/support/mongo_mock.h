// A scripted MongoDB wire-protocol server (tests/mock/mongo_mock.py), for server replies the
// test server cannot produce. Start it with the replies as JSON rules:
//   MongoMock mock(R"([{"command": "ping", "reply": {"ok": 0, "code": 13, ...}}])");
//   auto uri = mock.uri();
// With `record`, every command it receives (the handshake left out) can be read back with
// commands(): {"command", "db", "doc" (canonical Extended JSON), "start", "end"} in the order the
// answers went out.
#pragma once

#include "support/child_process.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace orvendix::test_support {

class MongoMock {
 public:
  explicit MongoMock(const std::string& rules, bool record = false)
      : log_(record ? log_path() : std::string()),
        process_(args(rules, log_)),
        port_(process_.first_line()) {}
  // Records into a file of the caller's choosing, which it keeps (support/command_record.h).
  MongoMock(const std::string& rules, const std::string& record)
      : log_(record), keep_log_(true), process_(args(rules, log_)), port_(process_.first_line()) {}
  ~MongoMock() {
    if (!log_.empty() && !keep_log_) std::remove(log_.c_str());
  }

  bool started() const { return !port_.empty(); }
  // A direct connection to the mock, failing fast when it does not answer.
  std::string uri() const {
    return "mongodb://127.0.0.1:" + port_ + "/?serverSelectionTimeoutMS=5000&retryWrites=false";
  }

  std::vector<boost::json::value> commands() const {
    std::vector<boost::json::value> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(boost::json::parse(line));
    return out;
  }
  // The recorded commands of one name.
  std::vector<boost::json::value> commands(const std::string& name) const {
    std::vector<boost::json::value> out;
    for (auto& c : commands())
      if (c.at("command").as_string() == name) out.push_back(std::move(c));
    return out;
  }

 private:
  static std::string log_path() {
    static int counter = 0;
    return (std::filesystem::temp_directory_path() /
            ("mongo_mock_" + std::to_string(::getpid()) + "_" + std::to_string(++counter) + ".jsonl"))
        .string();
  }
  static std::vector<std::string> args(const std::string& rules, const std::string& log) {
    std::vector<std::string> a = {"/usr/bin/python3", (mock_dir() / "mongo_mock.py").string(), rules};
    if (!log.empty()) a.push_back(log);
    return a;
  }

  std::string log_;
  bool keep_log_ = false;
  ChildProcess process_;
  std::string port_;
};

}  // namespace orvendix::test_support
