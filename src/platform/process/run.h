// Runs a program to its end with its output captured: standard input from /dev/null, standard
// output and error read in full, a time limit after which the program (and its process group)
// is killed. Blocks the calling thread: run it on the blocking pool.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvendix::process {

struct Captured {
  // Set when the program could not be started (the system's text); nothing else is then set.
  std::optional<std::string> start_error;
  bool timed_out = false;
  // The exit status of a program that exited normally; none when a signal ended it.
  std::optional<int> exit_status;
  std::string out, err;
};

Captured run_captured(const std::filesystem::path& program, const std::vector<std::string>& args,
                      std::chrono::milliseconds limit);

}  // namespace orvendix::process
