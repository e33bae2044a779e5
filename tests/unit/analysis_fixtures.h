// Documents written in the query syntax for the analysis tests, and their canonical text.
#pragma once

#include "ejson.h"
#include "shell_parser.h"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <string>

namespace orvendix::test_support {

inline mongo::Bson doc(const std::string& text) {
  auto r = shell_parser::parse_document(text);
  if (!r) ADD_FAILURE() << "fixture does not parse: " << text << " (" << r.error().to_string() << ")";
  return r ? std::move(r).value() : mongo::make_bson();
}

// Canonical Extended JSON: keeps the types, so Int32 and Int64 differ.
inline std::string canon(const bson_t* d) {
  return d ? boost::json::serialize(ejson::doc_to_json(*d)) : std::string("<none>");
}
inline std::string canon(const std::string& text) { return canon(doc(text).get()); }

}  // namespace orvendix::test_support
