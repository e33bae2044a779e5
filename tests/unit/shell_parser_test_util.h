// Helpers for the query-syntax tests: compare parsed values with Extended JSON and errors with
// their code and parameters.
#pragma once

#include "shell_parser.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace orvendix::shell_parser::testing {

// {"v": value} as canonical Extended JSON.
inline std::string canonical(const bson_value_t& v) {
  mongo::Bson doc = mongo::make_bson();
  bson_append_value(doc.get(), "v", 1, &v);
  size_t len = 0;
  char* s = bson_as_canonical_extended_json(doc.get(), &len);
  std::string out(s, len);
  bson_free(s);
  return out;
}

inline std::string canonical(const bson_t* doc) {
  size_t len = 0;
  char* s = bson_as_canonical_extended_json(doc, &len);
  std::string out(s, len);
  bson_free(s);
  return out;
}

// The canonical text of {"v": <ejson>} as libbson prints it, so expectations can be written
// without libbson's spacing.
inline std::string canonical_of_json(const std::string& ejson) {
  bson_error_t error;
  std::string json = "{\"v\": " + ejson + "}";
  mongo::Bson doc = mongo::bson_from_json(json, &error);
  EXPECT_TRUE(doc) << "bad expectation " << ejson << ": " << error.message;
  return doc ? canonical(doc.get()) : std::string();
}

inline std::map<std::string, std::string> params(std::vector<std::pair<std::string, std::string>> extra, int line,
                                                 int col) {
  std::map<std::string, std::string> out(extra.begin(), extra.end());
  if (line > 0) {
    out["line"] = std::to_string(line);
    out["col"] = std::to_string(col);
  }
  return out;
}

}  // namespace orvendix::shell_parser::testing
