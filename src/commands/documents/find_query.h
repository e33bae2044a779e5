// The find query model: the query bar's texts and numbers as the page sends them (`FindQuery`),
// and their parsed form (`ParsedFind`) with the defaults every find of the program shares.
// Pure; any thread.
#pragma once

#include "error.h"
#include "platform/mongo/bson.h"

#include <boost/json/value.hpp>
#include <boost/json/value_to.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace orvendix::commands::documents {

inline constexpr std::chrono::milliseconds kDefaultTimeLimit{60000};

// Every field optional; a missing key and null both mean absent, unknown keys are ignored. Also
// read from an array of exactly eight values in the order of the fields.
struct FindQuery {
  std::optional<std::string> filter, projection, sort, collation, hint;
  std::optional<std::uint64_t> skip;
  std::optional<std::int64_t> limit;
  std::optional<std::uint64_t> max_time_ms;
};

// A wrong JSON type (a number for a text, a negative or fractional skip) is a decoding error.
boost::json::result<FindQuery> tag_invoke(boost::json::try_value_to_tag<FindQuery>, const boost::json::value& v);

struct ParsedFind {
  // An index name or an index key document.
  using Hint = std::variant<std::string, mongo::Bson>;

  mongo::Bson filter;  // never null; empty when no filter was typed
  std::optional<mongo::Bson> projection, sort, collation;  // absent when blank or {}
  std::optional<Hint> hint;
  std::optional<std::uint64_t> skip;   // only when > 0
  std::optional<std::int64_t> limit;   // only when > 0
  std::chrono::milliseconds time_limit = kDefaultTimeLimit;

  // {find, filter, projection?, sort?, collation?, hint?, skip? (Int64), limit? (Int64)}; the time
  // limit is left to the caller.
  mongo::Bson to_command(std::string_view coll) const;
  // Appends the hint under `key` (text or document); nothing when there is none.
  void append_hint(bson_t* out, const char* key) const;
  // The collation as the driver takes it: only the known options, checked for type; "other" with
  // the reason when the document is not a collation (no "locale", a value of the wrong type).
  Result<std::optional<mongo::Bson>> driver_collation() const;
};

// Reads hint, filter, projection, sort and collation in that order; the first "parse." error wins.
Result<ParsedFind> parse(FindQuery query);

// The driver's reading of a collation document (see driver_collation).
Result<mongo::Bson> decode_collation(const bson_t& doc);

}  // namespace orvendix::commands::documents
