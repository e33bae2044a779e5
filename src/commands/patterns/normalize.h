// Query shapes: one logged command turned into its pattern identity (op, coll, shape text), in
// which every literal is the placeholder "?", keys whose order does not matter are sorted (byte
// order) and repeated alternatives collapse. Pure; inputs are never changed.
#pragma once

#include "platform/mongo/bson.h"
#include "platform/mongo/bson_value.h"

#include <optional>
#include <string>
#include <string_view>

namespace orvendix::commands::patterns {

struct PatternKey {
  std::string op, coll, shape;
  bool operator==(const PatternKey&) const = default;
};

// None when the command is not grouped (its first value is no non-empty string, or it is not a
// find, count, distinct, aggregate, update, delete, insert or findAndModify).
std::optional<PatternKey> normalize_command(const bson_t& command);

mongo::Bson normalize_filter(const bson_t& filter);       // keys sorted
mongo::Bson normalize_ops(const bson_t& ops);             // keys sorted
mongo::BsonValue normalize_generic(const bson_value_t& value);
mongo::Bson normalize_projection(const bson_t& projection);  // keys sorted
mongo::Bson normalize_sort(const bson_t& sort);           // order kept
mongo::Bson normalize_stage(const bson_t& stage);         // at most one key

std::string render(const bson_value_t& value);
std::string render_doc(const bson_t& doc);
std::string render_key(std::string_view key);

}  // namespace orvendix::commands::patterns
