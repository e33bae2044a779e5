// The uniform view of one logged read or write command that the advisor works on, with a
// rebuilt command that is safe to hand to `explain` (no write stages, no session keys).
#pragma once

#include "platform/mongo/bson.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvendix::commands::analyze {

struct Shape {
  std::string op;    // the command's first key, as written
  std::string coll;  // its value when a string, else empty
  mongo::Bson filter = mongo::make_bson();  // never null; empty when the command has none
  mongo::Bson sort;        // null when absent
  mongo::Bson projection;  // null when absent (find only)
  std::optional<std::int64_t> skip, limit;  // find only
  mongo::Bson explain_cmd;  // every recognised command fills it
};

// A copy of the value under `key` when it is a non-empty embedded document; null otherwise
// (absent, empty, or of another type).
mongo::Bson doc_of(const bson_t& doc, std::string_view key);

// The shape of find, count, distinct, aggregate, update, delete and findAndModify (either
// spelling); none for every other command, an empty one, or an update/delete without a first
// statement. Pure; never fails.
std::optional<Shape> shape_of(const bson_t& command);

}  // namespace orvendix::commands::analyze
