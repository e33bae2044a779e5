// Reads the commands a scripted server recorded: each line's command document, in canonical
// Extended JSON.
#pragma once

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace orvendix::test_support {

inline std::vector<boost::json::object> recorded_commands(const std::string& path) {
  std::vector<boost::json::object> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(boost::json::parse(line).at("doc").as_object());
  return out;
}

// A fresh file name in the test's temporary folder.
inline std::string record_path(const std::string& name) {
  const char* root = std::getenv("ORVENDIX_TEST_ROOT");
  std::string path = std::string(root ? root : "/tmp") + "/" + name + "-" + std::to_string(::getpid()) + ".jsonl";
  std::remove(path.c_str());
  return path;
}

}  // namespace orvendix::test_support
