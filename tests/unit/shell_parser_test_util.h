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

// parse_value(text) gives exactly the value of {"v": ejson}.
inline void expect_value(const char* text, const std::string& ejson) {
  SCOPED_TRACE(text);
  auto v = parse_value(text);
  ASSERT_TRUE(v) << v.error().to_string();
  EXPECT_EQ(canonical(v->get()), canonical_of_json(ejson));
}

// A failed parse with this code and exactly these parameters.
template <class R>
void expect_error(const R& r, const std::string& code, const std::map<std::string, std::string>& expected) {
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), code);
  EXPECT_EQ(r.error().params(), expected);
}

}  // namespace orvendix::shell_parser::testing
