// Runs one command of the real command table, as the page would call it, on the calling thread;
// (resolved, answer).
#pragma once

#include "dispatch.h"
#include "lib.h"
#include "support/fake_app.h"

#include <boost/json/value.hpp>

#include <memory>
#include <string>
#include <utility>

namespace orvendix::test_support {

inline std::pair<bool, boost::json::value> call(std::shared_ptr<desktop::App> app, const std::string& name,
                                                 boost::json::object args) {
  const Command* command = command_table().find(name);
  if (!command) return {false, boost::json::value(boost::json::string("no such command: " + name))};
  auto responder = std::make_shared<RecordingResponder>();
  run_command(*command, name, args, std::move(app), responder);
  return responder->get();
}

}  // namespace orvendix::test_support
