// The schema sampler's fold: sampled documents into a tree of fields with, per path, how often it
// occurs, its types with counts, up to 12 example values, distinct counts (up to 2000), numeric or
// date extremes, array lengths, embedded fields and array elements. Pure; no server calls.
#pragma once

#include "platform/mongo/bson.h"
#include "platform/mongo/bson_value.h"

#include <boost/json/value.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace orvendix::commands::schema {

inline constexpr std::size_t kMaxSamples = 12;
inline constexpr std::size_t kMaxDistinct = 2000;
// Embedded documents and arrays deeper than this (more than any server stores) are counted as
// values of their type but not looked into, so a crafted reply cannot exhaust the stack.
inline constexpr int kMaxDepth = 200;

struct TypeInfo {
  std::string name;
  std::uint64_t count = 0;
  double probability = 0;
  std::vector<mongo::BsonValue> samples;
  std::uint64_t distinct_count = 0;
  bool distinct_overflow = false;
  std::optional<mongo::BsonValue> min, max;
  std::optional<double> avg_array_length;
  std::optional<std::uint64_t> max_array_length;
};

struct FieldInfo {
  std::string name;
  std::string path;
  std::uint64_t count = 0;
  double probability = 0;
  std::vector<TypeInfo> types;  // by count, largest first; ties in first-seen order
  std::vector<FieldInfo> children;
  std::unique_ptr<FieldInfo> array_elements;
};

// The JSON the page reads (relaxed Extended JSON for samples and extremes).
boost::json::value to_json(const FieldInfo& field);
boost::json::value to_json(const TypeInfo& type);

class FieldAcc {
 public:
  FieldAcc();
  ~FieldAcc();
  FieldAcc(const FieldAcc&) = delete;
  FieldAcc& operator=(const FieldAcc&) = delete;

  // Counts one (embedded) document at this path and folds its fields into the children.
  void observe_doc(const bson_t& doc);
  // Folds one value at this path.
  void observe(const bson_iter_t& value);
  // The result of this path; `parent_doc_count` is the denominator of its probability. The
  // documents themselves (`top`) give their keys as paths; below them a key with no name is
  // still a step of the path.
  FieldInfo finish(std::string name, std::string path, std::uint64_t parent_doc_count, bool top = false) &&;

 private:
  struct TypeAcc;
  struct Child;
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  void observe_fields(bson_iter_t& it, int depth);
  void observe_value(const bson_iter_t& it, int depth);
  FieldAcc& child(std::string_view key);

  std::uint64_t count_ = 0;
  std::uint64_t doc_count_ = 0;
  std::vector<TypeAcc> types_;             // first-seen order
  std::array<std::int8_t, 256> type_slot_;  // BSON type byte -> index in types_, -1 when unseen
  std::vector<std::unique_ptr<Child>> children_;  // first-seen order
  std::unordered_map<std::string_view, std::size_t, Hash, std::equal_to<>> child_index_;
  std::size_t next_child_ = 0;  // documents of one collection mostly repeat their key order
  std::unique_ptr<FieldAcc> elements_;
};

// Folds the documents in order and returns the top-level fields.
std::vector<FieldInfo> analyze(const std::vector<mongo::Bson>& docs);
std::vector<FieldInfo> analyze(const std::vector<const bson_t*>& docs);

}  // namespace orvendix::commands::schema
