/*
 * Turns a filter and a sort into the keys of an index, and compares and prints key documents. The
 * filter is first flattened into a list of fields, each with the kind of use its operators make of
 * it; that list and the sort are then ordered into equality, sort and range keys. Comparison and
 * printing work on any key document, whether suggested here or listed by the server. The functions
 * share no state beyond the Predicates that the caller passes in.
 */
#include "commands/analyze/keys.h"

#include "commands/analyze/bson_read.h"
#include "commands/common.h"
#include "ejson.h"

#include <algorithm>

namespace orvendix::commands::analyze {

namespace {

bool anchored(std::string_view pattern) {
  return (!pattern.empty() && pattern[0] == '^') ||
         (pattern.size() >= 2 && pattern[0] == '\\' && pattern[1] == 'A');
}

// Case is tested first: with "i" even "^ab" stays a Regex, because one prefix no longer bounds the
// matches. Without it "^ab" counts as a Range and "ab" as a Regex.
Use regex_use(std::string_view pattern, std::string_view options) {
  if (options.find('i') != std::string_view::npos) return {Use::Regex, true};
  if (anchored(pattern)) return {Use::Range, false};
  return {Use::Regex, false};
}

Use operator_use(const bson_t& ops) {
  std::optional<Use> use;
  // Keeps the highest kind in enum order, whatever the order of the operators: {"$gte": 1, "$ne":
  // 5} raises Range, then Negation, and ends as Negation.
  auto raise = [&](Use u) {
    if (!use || u.kind > use->kind) use = u;
  };
  bson_iter_t it;
  bson_iter_init(&it, &ops);
  while (bson_iter_next(&it)) {
    std::string_view op(bson_iter_key(&it), bson_iter_key_len(&it));
    if (op == "$eq" || op == "$all" || op == "$elemMatch") {
      raise({Use::Eq});
    } else if (op == "$in") {
      raise({Use::In});
    } else if (op == "$ne" || op == "$nin" || op == "$not") {
      raise({Use::Negation});
    } else if (op == "$near" || op == "$nearSphere" || op == "$geoWithin" || op == "$geoIntersects") {
      raise({Use::Geo});
    } else if (op == "$exists") {
      // Only a boolean false asks for absent fields and counts as Negation; true or a value of
      // another type counts as Range.
      raise({BSON_ITER_HOLDS_BOOL(&it) && !bson_iter_bool(&it) ? Use::Negation : Use::Range});
    } else if (op == "$options") {
      // read together with $regex
    } else if (op == "$regex") {
      std::string pattern, options;
      if (auto t = as_text(it)) {
        pattern = *t;
      } else if (BSON_ITER_HOLDS_REGEX(&it)) {
        const char* opts = nullptr;
        pattern = bson_iter_regex(&it, &opts);
      }
      // Options may stand beside the pattern, inside a BSON regular expression, or both. They are
      // simply joined, since regex_use only looks for an "i"; the lookup by name finds $options
      // before or after $regex.
      if (auto o = member(ops, "$options"))
        if (auto t = as_text(*o)) options = *t;
      if (BSON_ITER_HOLDS_REGEX(&it)) {
        const char* opts = nullptr;
        bson_iter_regex(&it, &opts);
        if (opts) options += opts;
      }
      raise(regex_use(pattern, options));
    } else {
      // Comparisons such as $gt and $lt end here, and so does every operator not named above.
      raise({Use::Range});
    }
  }
  // Reached without a use when $options stands alone.
  return use.value_or(Use{Use::Eq});
}

Use field_use(const bson_iter_t& value) {
  bson_t sub;
  if (as_document(value, &sub)) {
    auto key = first_key(sub);
    // The first key decides: {"$gt": 1} is a set of operators, while {"x": 1} and {} are values
    // compared as a whole, hence equality.
    if (key && key->starts_with('$')) return operator_use(sub);
    return {Use::Eq};
  }
  if (BSON_ITER_HOLDS_REGEX(&value)) {
    const char* opts = nullptr;
    const char* pattern = bson_iter_regex(&value, &opts);
    return regex_use(pattern ? pattern : "", opts ? opts : "");
  }
  return {Use::Eq};
}

// An insertion-ordered set of keys: the first add of a name fixes both its place and its
// direction, and later ones are ignored. An index cannot name a field twice.
struct Keys {
  std::vector<std::pair<std::string, int>> entries;
  bool has(std::string_view name) const {
    return std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.first == name; });
  }
  void add(std::string_view name, int dir) {
    if (!has(name)) entries.emplace_back(std::string(name), dir);
  }
};

}  // namespace

// Appends to out without clearing it, which is what lets the $and branches recurse into the same
// list. A field met in two branches is listed twice and merged later by esr_index. Fields under
// $or and $nor are not collected; only the flag records them.
void collect(const bson_t& filter, Predicates& out) {
  bson_iter_t it;
  if (!bson_iter_init(&it, &filter)) return;
  while (bson_iter_next(&it)) {
    std::string_view key(bson_iter_key(&it), bson_iter_key_len(&it));
    if (key == "$or" || key == "$nor") {
      out.has_or = true;
    } else if (key == "$and") {
      bson_t arr;
      bson_iter_t el;
      if (as_array(it, &arr) && bson_iter_init(&el, &arr)) {
        while (bson_iter_next(&el)) {
          bson_t branch;
          if (as_document(el, &branch)) collect(branch, out);
        }
      }
    } else if (key == "$expr" || key == "$where" || key == "$function") {
      out.has_expr = true;
    } else if (key == "$text") {
      out.has_text = true;
    } else if (key == "$comment") {
    } else {
      out.fields.emplace_back(std::string(key), field_use(it));
    }
  }
}

mongo::Bson esr_index(const std::vector<std::pair<std::string, Use>>& fields, const bson_t* sort) {
  // A top-level "$" key of a filter ($jsonSchema, $alwaysTrue, $sampleRate...) is an operator, not
  // a field; the server refuses it, and an empty name, as an index key.
  auto indexable = [](std::string_view name) { return !name.empty() && !name.starts_with('$'); };
  // A sort key whose value is a document ({$meta: "textScore"}) orders by a computed value, not
  // by the field it names.
  std::vector<std::pair<std::string_view, int>> sort_keys;
  if (sort) {
    bson_iter_t it;
    bson_iter_init(&it, sort);
    while (bson_iter_next(&it)) {
      std::string_view name(bson_iter_key(&it), bson_iter_key_len(&it));
      if (!indexable(name) || BSON_ITER_HOLDS_DOCUMENT(&it)) continue;
      auto v = ejson::bson_f64(it);
      // Only the sign counts: a negative number gives -1, while zero, a positive number or a value
      // that is no number gives 1.
      sort_keys.emplace_back(name, v && *v < 0 ? -1 : 1);
    }
  }
  // An $in reads several separate key ranges, which would break the index's sort order, so it goes
  // ahead of the range keys only when nothing is sorted. With a equal, b $in, c a range and sort
  // {d: -1} the result is {a: 1, d: -1, b: 1, c: 1}; without the sort it is {a: 1, b: 1, c: 1}.
  const bool sorted = !sort_keys.empty();
  Keys keys;
  for (const auto& [name, use] : fields)
    if (indexable(name) && (use.kind == Use::Eq || (use.kind == Use::In && !sorted))) keys.add(name, 1);
  for (const auto& [name, dir] : sort_keys) keys.add(name, dir);
  for (const auto& [name, use] : fields)
    if (indexable(name) && (use.kind == Use::In || use.kind == Use::Range)) keys.add(name, 1);

  mongo::Bson out = mongo::make_bson();
  // The cut falls on the end of the list, so range keys are lost before sort and equality keys.
  const std::size_t n = std::min<std::size_t>(keys.entries.size(), 6);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& [name, dir] = keys.entries[i];
    bson_append_int32(out.get(), name.data(), static_cast<int>(name.size()), dir);
  }
  return out;
}

mongo::Bson suggested_keys(const Shape& shape) {
  Predicates p;
  collect(*shape.filter, p);
  return esr_index(p.fields, shape.sort.get());
}

bool covers(const bson_t& have, const bson_t& want) {
  // Besides settling the answer early, this guarantees that h has a key for every step of w below.
  if (bson_count_keys(&have) < bson_count_keys(&want)) return false;
  bson_iter_t h, w;
  bson_iter_init(&h, &have);
  bson_iter_init(&w, &want);
  std::size_t pairs = 0, matched = 0;
  while (bson_iter_next(&w)) {
    bson_iter_next(&h);
    if (std::string_view(bson_iter_key(&h), bson_iter_key_len(&h)) !=
        std::string_view(bson_iter_key(&w), bson_iter_key_len(&w)))
      return false;
    ++pairs;
    auto hv = ejson::bson_f64(h), wv = ejson::bson_f64(w);
    if (hv && wv) {
      // Directions are compared by sign alone, so 1 and 1.0 agree.
      if ((*hv < 0) == (*wv < 0)) ++matched;
    } else if (bson_iter_type(&h) == bson_iter_type(&w) && display_form(h) == display_form(w)) {
      ++matched;
    } else {
      // A hashed, geo or text key is no reverse of anything.
      return false;
    }
  }
  // All equal means the same direction, none equal means that the index can be walked backwards.
  // {a: -1, b: 1} serves {a: 1, b: -1} with 0 of 2 matched; {a: 1, b: 1} does not, with 1 of 2. An
  // equal non-numeric key counts as matched and so rules out the reverse.
  return matched == pairs || matched == 0;
}

namespace {
template <class Piece>
std::string join_keys(const bson_t& keys, std::string_view sep, Piece piece) {
  std::string out;
  bson_iter_t it;
  bson_iter_init(&it, &keys);
  bool first = true;
  while (bson_iter_next(&it)) {
    if (!first) out += sep;
    first = false;
    out.append(bson_iter_key(&it), bson_iter_key_len(&it));
    piece(out, it);
  }
  return out;
}
}  // namespace

std::string index_name(const bson_t& keys) {
  return join_keys(keys, "_", [](std::string& out, const bson_iter_t& it) {
    // Printed through an integer, because std::to_string of a double 1.0 would give "1.000000".
    auto v = ejson::bson_f64(it);
    out += '_';
    out += v ? std::to_string(saturate_i64(*v)) : "1";
  });
}

std::string keys_text(const bson_t& keys) {
  return "{ " + join_keys(keys, ", ", [](std::string& out, const bson_iter_t& it) {
           auto v = ejson::bson_f64(it);
           out += ": ";
           // A value that is no number keeps its JSON quotes: { loc: "2dsphere" }.
           out += v ? std::to_string(saturate_i64(*v)) : display_form(it);
         }) + " }";
}

}  // namespace orvendix::commands::analyze
