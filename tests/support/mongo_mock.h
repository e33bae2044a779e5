// A scripted MongoDB wire-protocol server (tests/mock/mongo_mock.py), for server replies the
// test server cannot produce. Start it with the replies as JSON rules:
//   MongoMock mock(R"([{"command": "ping", "reply": {"ok": 0, "code": 13, ...}}])");
//   auto uri = mock.uri();
#pragma once

#include "support/child_process.h"

#include <string>

namespace orvendix::test_support {

class MongoMock {
 public:
  explicit MongoMock(const std::string& rules)
      : process_({"/usr/bin/python3", (mock_dir() / "mongo_mock.py").string(), rules}),
        port_(process_.first_line()) {}
  // Also appends every command it receives (handshakes aside) to `record`, one line of canonical
  // Extended JSON each.
  MongoMock(const std::string& rules, const std::string& record)
      : process_({"/usr/bin/python3", (mock_dir() / "mongo_mock.py").string(), rules, record}),
        port_(process_.first_line()) {}

  bool started() const { return !port_.empty(); }
  // A direct connection to the mock, failing fast when it does not answer.
  std::string uri() const {
    return "mongodb://127.0.0.1:" + port_ + "/?serverSelectionTimeoutMS=5000&retryWrites=false";
  }

 private:
  ChildProcess process_;
  std::string port_;
};

}  // namespace orvendix::test_support
