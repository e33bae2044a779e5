// Building blocks of index advice: how each field of a filter is used, the suggested index by
// the Equality-Sort-Range rule, whether an existing index serves wanted keys, and the default
// name and the plan-summary text of a key document. Pure; never fails.
#pragma once

#include "commands/analyze/shape.h"
#include "platform/mongo/bson.h"

#include <string>
#include <utility>
#include <vector>

namespace orvendix::commands::analyze {

// In ascending precedence: when several operators act on one field the highest decides.
struct Use {
  enum Kind { Eq, In, Range, Geo, Negation, Regex } kind = Eq;
  bool case_insensitive = false;  // Regex only
  bool operator==(const Use&) const = default;
};

struct Predicates {
  std::vector<std::pair<std::string, Use>> fields;  // filter order, $and branches in place
  bool has_or = false;    // $or / $nor
  bool has_expr = false;  // $expr / $where / $function
  bool has_text = false;  // $text
};

void collect(const bson_t& filter, Predicates& out);

// The suggested key document (Int32 1 or -1 values, at most 6 keys; possibly empty). Names that
// start with "$" and empty names are left out, and so are sort keys given as documents ($meta).
// `sort` may be null.
mongo::Bson esr_index(const std::vector<std::pair<std::string, Use>>& fields, const bson_t* sort);

// esr_index of collect of the shape's filter, with the shape's sort.
mongo::Bson suggested_keys(const Shape& shape);

// True when an index with keys `have` serves `want`: `want` is a prefix of `have` in the same
// directions or all reversed. A non-numeric key (hashed, 2dsphere, text) serves only the same
// value, never as a reverse. An empty `want` is served by any index.
bool covers(const bson_t& have, const bson_t& want);

// a_1_b_-1 ("" for an empty document).
std::string index_name(const bson_t& keys);
// { a: 1, b: -1 } as the server prints keys in plan summaries ("{  }" for an empty document).
std::string keys_text(const bson_t& keys);

}  // namespace orvendix::commands::analyze
