#include "commands/schema/analyze.h"

#include "ejson.h"
#include "shell_parser.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvendix::commands::schema {

namespace json = boost::json;

namespace {

// The distinct display texts of one type: an open-addressing table of (hash, place) slots over
// one arena that holds the texts back to back. One probe sequence both finds a text and adds
// it, and the whole set is two blocks of memory, freed at once.
class DistinctTexts {
 public:
  enum class Outcome { present, added, full };

  // Adds `text` unless it is there or `limit` texts are held already.
  Outcome insert(std::string_view text, std::size_t limit) {
    if (slots_.empty()) slots_.resize(16);
    const std::uint64_t hash = std::hash<std::string_view>{}(text) | 1;  // 0 marks an empty slot
    std::size_t mask = slots_.size() - 1, i = hash & mask;
    for (; slots_[i].hash; i = (i + 1) & mask)
      if (slots_[i].hash == hash && arena_.compare(slots_[i].at, slots_[i].len, text) == 0) return Outcome::present;
    if (size_ >= limit) return Outcome::full;
    slots_[i] = {hash, arena_.size(), text.size()};
    arena_.append(text);
    if (++size_ * 2 > slots_.size()) grow();
    return Outcome::added;
  }
  std::size_t size() const { return size_; }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::size_t at = 0, len = 0;
  };
  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
      if (!s.hash) continue;
      std::size_t i = s.hash & mask;
      while (slots_[i].hash) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }
  std::vector<Slot> slots_;
  std::string arena_;
  std::size_t size_ = 0;
};

// A value's place among the numbers or dates of its type: as a double, and for Int64 and dates
// also exactly, since a double cannot tell apart values one apart beyond 2^53.
struct NumericKey {
  double d;
  std::optional<std::int64_t> exact;
};

}  // namespace

struct FieldAcc::TypeAcc {
  std::string_view name;
  std::uint64_t count = 0;
  std::vector<mongo::BsonValue> samples;  // the first kMaxSamples distinct texts' values
  DistinctTexts distinct;
  bool overflow = false;
  std::optional<std::pair<NumericKey, mongo::BsonValue>> min, max;
  std::uint64_t length_sum = 0;
  std::uint64_t max_length = 0;
};

struct FieldAcc::Child {
  std::string key;
  FieldAcc acc;
};

FieldAcc::FieldAcc() { type_slot_.fill(-1); }
FieldAcc::~FieldAcc() = default;

namespace {

// The display text that tells values of one type apart: the value's own bytes in the document
// (equal values of one type have equal bytes). Code with and without scope share a type name,
// so their texts carry the type byte as well.
std::string_view value_bytes(const bson_iter_t& it) {
  const std::uint8_t* start = it.raw + it.d1;  // right after the key
  return {reinterpret_cast<const char*>(start), static_cast<std::size_t>(it.raw + it.next_off - start)};
}

std::optional<NumericKey> numeric_key(const bson_iter_t& it) {
  if (BSON_ITER_HOLDS_DATE_TIME(&it)) {
    const std::int64_t ms = bson_iter_date_time(&it);
    return NumericKey{static_cast<double>(ms), ms};
  }
  switch (bson_iter_type(&it)) {
    case BSON_TYPE_INT64: {
      const std::int64_t v = bson_iter_int64(&it);
      return NumericKey{static_cast<double>(v), v};
    }
    case BSON_TYPE_DOUBLE:
    case BSON_TYPE_INT32:
    case BSON_TYPE_DECIMAL128:
      if (auto d = ejson::bson_f64(it)) return NumericKey{*d, std::nullopt};
      return std::nullopt;
    default: return std::nullopt;
  }
}

// The server's order of numbers: NaN below every other, so that the extremes do not depend on
// where in the sample a NaN came.
bool key_less(double a, double b) { return std::isnan(a) ? !std::isnan(b) : !std::isnan(b) && a < b; }

bool key_less(const NumericKey& a, const NumericKey& b) {
  if (key_less(a.d, b.d)) return true;
  if (key_less(b.d, a.d)) return false;
  return a.exact && b.exact && *a.exact < *b.exact;
}

mongo::BsonValue copy_value(const bson_iter_t& it) { return mongo::BsonValue::copy_of(*bson_iter_value(const_cast<bson_iter_t*>(&it))); }

}  // namespace

void FieldAcc::observe_doc(const bson_t& doc) {
  bson_iter_t it;
  if (!bson_iter_init(&it, &doc)) {
    ++doc_count_;
    return;
  }
  observe_fields(it, 0);
}

void FieldAcc::observe_fields(bson_iter_t& it, int depth) {
  ++doc_count_;
  next_child_ = 0;
  while (bson_iter_next(&it)) {
    // bson_iter_key_len without the call: the key ends where the value begins.
    child(std::string_view(bson_iter_key_unsafe(&it), std::size_t(it.d1 - it.key - 1))).observe_value(it, depth);
  }
}

FieldAcc& FieldAcc::child(std::string_view key) {
  if (next_child_ < children_.size() && children_[next_child_]->key == key) return children_[next_child_++]->acc;
  auto found = child_index_.find(key);
  if (found != child_index_.end()) {
    next_child_ = found->second + 1;
    return children_[found->second]->acc;
  }
  auto c = std::make_unique<Child>();
  c->key.assign(key);
  children_.push_back(std::move(c));
  child_index_.emplace(children_.back()->key, children_.size() - 1);
  next_child_ = children_.size();
  return children_.back()->acc;
}

void FieldAcc::observe(const bson_iter_t& value) { observe_value(value, 0); }

void FieldAcc::observe_value(const bson_iter_t& it, int depth) {
  ++count_;
  const bson_type_t type = bson_iter_type_unsafe(&it);
  const std::uint8_t slot_type = type == BSON_TYPE_CODEWSCOPE ? std::uint8_t(BSON_TYPE_CODE) : static_cast<std::uint8_t>(type);
  std::int8_t& slot = type_slot_[slot_type];
  if (slot < 0) {
    slot = static_cast<std::int8_t>(types_.size());
    types_.emplace_back();
    types_.back().name = shell_parser::type_name(type);  // the names the "parse." errors use
  }
  TypeAcc& t = types_[slot];
  ++t.count;

  if (type == BSON_TYPE_ARRAY) {
    if (!elements_) elements_ = std::make_unique<FieldAcc>();
    bson_iter_t e;
    std::uint64_t length = 0;
    if (bson_iter_recurse(&it, &e)) {
      while (bson_iter_next(&e)) {
        ++length;
        if (depth < kMaxDepth) elements_->observe_value(e, depth + 1);
      }
    }
    t.length_sum += length;
    t.max_length = std::max(t.max_length, length);
    return;
  }
  if (type == BSON_TYPE_DOCUMENT) {
    bson_iter_t fields;
    if (depth < kMaxDepth && bson_iter_recurse(&it, &fields)) observe_fields(fields, depth + 1);
    else ++doc_count_;
    return;
  }

  std::string prefixed;
  std::string_view text = value_bytes(it);
  if (slot_type == BSON_TYPE_CODE) {
    prefixed.assign(1, static_cast<char>(type)).append(text);
    text = prefixed;
  }
  // Once a value was left out of the full set, nothing more can change there.
  if (!t.overflow) {
    switch (t.distinct.insert(text, kMaxDistinct)) {
      case DistinctTexts::Outcome::added:
        // The samples are the first distinct values: a new text while there is room is one.
        if (t.samples.size() < kMaxSamples) t.samples.push_back(copy_value(it));
        break;
      case DistinctTexts::Outcome::full: t.overflow = true; break;
      case DistinctTexts::Outcome::present: break;
    }
  }

  if (auto key = numeric_key(it)) {
    if (!t.min || key_less(*key, t.min->first)) t.min.emplace(*key, copy_value(it));
    if (!t.max || key_less(t.max->first, *key)) t.max.emplace(*key, copy_value(it));
  }
}

FieldInfo FieldAcc::finish(std::string name, std::string path, std::uint64_t parent_doc_count, bool top) && {
  FieldInfo out;
  const double denominator = count_ ? double(count_) : 1.0;
  out.types.reserve(types_.size());
  for (auto& t : types_) {
    TypeInfo info;
    info.name = std::string(t.name);
    info.count = t.count;
    info.probability = double(t.count) / denominator;
    info.samples = std::move(t.samples);
    info.distinct_count = t.distinct.size();
    info.distinct_overflow = t.overflow;
    if (t.min) info.min = std::move(t.min->second);
    if (t.max) info.max = std::move(t.max->second);
    if (t.name == "Array") {
      info.avg_array_length = double(t.length_sum) / (t.count ? double(t.count) : 1.0);
      info.max_array_length = t.max_length;
    }
    out.types.push_back(std::move(info));
  }
  std::stable_sort(out.types.begin(), out.types.end(), [](const TypeInfo& a, const TypeInfo& b) { return a.count > b.count; });

  out.children.reserve(children_.size());
  for (auto& c : children_) {
    std::string child_path = top ? c->key : path + "." + c->key;
    out.children.push_back(std::move(c->acc).finish(c->key, std::move(child_path), doc_count_));
  }
  if (elements_) {
    const std::uint64_t own = elements_->count_;
    out.array_elements = std::make_unique<FieldInfo>(std::move(*elements_).finish("[]", path, own));
  }
  out.name = std::move(name);
  out.path = std::move(path);
  out.count = count_;
  out.probability = parent_doc_count ? double(count_) / double(parent_doc_count) : 0.0;
  return out;
}

namespace {

// Relaxed Extended JSON, except that an Int64 a double cannot hold exactly keeps its digits in
// the canonical form: the page reads plain numbers as doubles, and a sample becomes a filter.
json::value value_json(const mongo::BsonValue& v) {
  constexpr std::int64_t kExact = std::int64_t(1) << 53;
  const bson_value_t& b = v.get();
  if (b.value_type == BSON_TYPE_INT64 && (b.value.v_int64 > kExact || b.value.v_int64 < -kExact))
    return json::object{{"$numberLong", std::to_string(b.value.v_int64)}};
  return ejson::bson_to_relaxed(b);
}

}  // namespace

json::value to_json(const TypeInfo& t) {
  json::object o;
  o.reserve(10);
  o.emplace("name", t.name);
  o.emplace("count", t.count);
  o.emplace("probability", t.probability);
  json::array samples;
  samples.reserve(t.samples.size());
  for (const auto& s : t.samples) samples.push_back(value_json(s));
  o.emplace("samples", std::move(samples));
  o.emplace("distinctCount", t.distinct_count);
  o.emplace("distinctOverflow", t.distinct_overflow);
  o.emplace("min", t.min ? value_json(*t.min) : json::value(nullptr));
  o.emplace("max", t.max ? value_json(*t.max) : json::value(nullptr));
  o.emplace("avgArrayLength", t.avg_array_length ? json::value(*t.avg_array_length) : json::value(nullptr));
  o.emplace("maxArrayLength", t.max_array_length ? json::value(*t.max_array_length) : json::value(nullptr));
  return o;
}

json::value to_json(const FieldInfo& f) {
  json::object o;
  o.reserve(7);
  o.emplace("name", f.name);
  o.emplace("path", f.path);
  o.emplace("count", f.count);
  o.emplace("probability", f.probability);
  json::array types;
  types.reserve(f.types.size());
  for (const auto& t : f.types) types.push_back(to_json(t));
  o.emplace("types", std::move(types));
  json::array children;
  children.reserve(f.children.size());
  for (const auto& c : f.children) children.push_back(to_json(c));
  o.emplace("children", std::move(children));
  o.emplace("arrayElements", f.array_elements ? to_json(*f.array_elements) : json::value(nullptr));
  return o;
}

std::vector<FieldInfo> analyze(const std::vector<const bson_t*>& docs) {
  FieldAcc root;
  for (const bson_t* d : docs) root.observe_doc(*d);
  return std::move(std::move(root).finish("", "", docs.size(), true).children);
}

std::vector<FieldInfo> analyze(const std::vector<mongo::Bson>& docs) {
  std::vector<const bson_t*> views;
  views.reserve(docs.size());
  for (const auto& d : docs) views.push_back(d.get());
  return analyze(views);
}

}  // namespace orvendix::commands::schema
