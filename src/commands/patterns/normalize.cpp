/*
 * Turns a logged command into an op, a collection and a shape text that comes out equal for
 * commands differing only in their literals. normalize_command picks the parts that matter for
 * each kind of command; the normalize functions build new BSON with "?" for literals, and the
 * render functions turn that into text. Filters, operators and stages recurse into each other. Key
 * order is dropped for filters, operators and projections but kept for sorts and expressions,
 * where it can change the result. pattern_id hashes this text, so even a change in spacing gives a
 * pattern a new id.
 */
#include "commands/patterns/normalize.h"

#include "commands/analyze/bson_read.h"
#include "ejson.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace orvendix::commands::patterns {

using analyze::as_array;
using analyze::as_document;
using analyze::as_text;
using analyze::member;

namespace {

constexpr std::string_view kPlaceholder = "?";

// Entries built before they are written, so that they can be sorted.
struct Entry {
  std::string key;
  mongo::BsonValue value;
};

mongo::BsonValue text_value(std::string_view s) {
  bson_value_t v{};
  v.value_type = BSON_TYPE_UTF8;
  v.value.v_utf8.str = const_cast<char*>(s.data());
  v.value.v_utf8.len = static_cast<uint32_t>(s.size());
  return mongo::BsonValue::copy_of(v);
}
mongo::BsonValue placeholder() { return text_value(kPlaceholder); }
mongo::BsonValue int_value(int32_t i) {
  bson_value_t v{};
  v.value_type = BSON_TYPE_INT32;
  v.value.v_int32 = i;
  return mongo::BsonValue::copy_of(v);
}
mongo::BsonValue bool_value(bool b) {
  bson_value_t v{};
  v.value_type = BSON_TYPE_BOOL;
  v.value.v_bool = b;
  return mongo::BsonValue::copy_of(v);
}
// Takes ownership of a built document or array as a value.
mongo::BsonValue doc_value(const bson_t& doc, bool array = false) {
  bson_value_t v{};
  v.value_type = array ? BSON_TYPE_ARRAY : BSON_TYPE_DOCUMENT;
  v.value.v_doc.data = const_cast<uint8_t*>(bson_get_data(&doc));
  v.value.v_doc.data_len = doc.len;
  return mongo::BsonValue::copy_of(v);
}
mongo::BsonValue iter_value(const bson_iter_t& it) { return mongo::BsonValue::copy_of(*bson_iter_value(const_cast<bson_iter_t*>(&it))); }

// With sorted set, { b: 1, a: 2 } and { a: 5, b: 6 } end up with the same key order, a before b.
// The sort is stable, so duplicate keys keep their relative order.
mongo::Bson build(std::vector<Entry> entries, bool sorted) {
  if (sorted)
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  mongo::Bson out = mongo::make_bson();
  for (const auto& e : entries)
    bson_append_value(out.get(), e.key.data(), static_cast<int>(e.key.size()), &e.value.get());
  return out;
}

// BSON stores an array as a document keyed "0", "1", "2", so the keys are numbered afresh here,
// without gaps even when the caller dropped elements.
mongo::Bson build_array(const std::vector<mongo::BsonValue>& items) {
  mongo::Bson out = mongo::make_bson();
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string k = std::to_string(i);
    bson_append_value(out.get(), k.c_str(), static_cast<int>(k.size()), &items[i].get());
  }
  return out;
}

std::string key_of(const bson_iter_t& it) { return std::string(bson_iter_key(&it), bson_iter_key_len(&it)); }

// Only the first key decides whether a document counts as a set of operators.
bool starts_with_dollar(const bson_t& doc) {
  auto k = analyze::first_key(doc);
  return k && k->starts_with('$');
}

bool is_placeholder(const bson_value_t& v) {
  return v.value_type == BSON_TYPE_UTF8 && std::string_view(v.value.v_utf8.str, v.value.v_utf8.len) == kPlaceholder;
}

// The elements of an array value that are documents, as views into it.
template <class F>
void each_document(const bson_iter_t& array_it, F f) {
  bson_t arr;
  bson_iter_t el;
  if (!as_array(array_it, &arr) || !bson_iter_init(&el, &arr)) return;
  while (bson_iter_next(&el)) {
    bson_t d;
    if (as_document(el, &d)) f(d);
  }
}

// Elements that are not documents are skipped, and a value that is not an array gives an empty
// array.
mongo::BsonValue stages_value(const bson_iter_t& array_it) {
  std::vector<mongo::BsonValue> stages;
  each_document(array_it, [&](const bson_t& d) { stages.push_back(doc_value(*normalize_stage(d))); });
  return doc_value(*build_array(stages), true);
}

std::optional<double> number(const bson_iter_t& it) { return ejson::bson_f64(it); }

}  // namespace

// Rewrites each condition on its own and sorts the result: { b: 5, a: { $gt: 3 } } becomes { a: {
// $gt: ? }, b: ? }. A $comment is dropped, so it cannot split a pattern.
mongo::Bson normalize_filter(const bson_t& filter) {
  std::vector<Entry> entries;
  bson_iter_t it;
  bson_iter_init(&it, &filter);
  while (bson_iter_next(&it)) {
    std::string key = key_of(it);
    if (key == "$or" || key == "$and" || key == "$nor") {
      // Branch order has no effect on what matches, so branches are sorted by their rendered text
      // and equal ones kept once: $or over { b: 1 }, { a: 2 }, { a: 3 } becomes { a: ? }, { b: ?
      // }.
      std::vector<std::pair<std::string, mongo::Bson>> branches;
      each_document(it, [&](const bson_t& d) {
        mongo::Bson n = normalize_filter(d);
        std::string text = render_doc(*n);
        branches.emplace_back(std::move(text), std::move(n));
      });
      // Duplicates are found by comparing neighbours only, so this sort has to come first.
      std::stable_sort(branches.begin(), branches.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      std::vector<mongo::BsonValue> kept;
      for (std::size_t i = 0; i < branches.size(); ++i)
        if (i == 0 || branches[i].first != branches[i - 1].first) kept.push_back(doc_value(*branches[i].second));
      entries.push_back({std::move(key), doc_value(*build_array(kept), true)});
    } else if (key == "$expr" || key == "$text" || key == "$function") {
      // These hold expressions or options, not field conditions, so the generic rules apply: field
      // paths such as "$qty" stay and constants become "?".
      entries.push_back({std::move(key), normalize_generic(*bson_iter_value(&it))});
    } else if (key == "$where") {
      entries.push_back({std::move(key), placeholder()});
    } else if (key == "$comment") {
    } else {
      // A document led by a $ key holds operators and keeps their names. Any other value, an empty
      // or plain embedded document included, is one literal to compare with: { a: { x: 1 } }
      // becomes { a: ? }.
      bson_t sub;
      if (as_document(it, &sub) && !bson_empty(&sub) && starts_with_dollar(sub))
        entries.push_back({std::move(key), doc_value(*normalize_ops(sub))});
      else
        entries.push_back({std::move(key), placeholder()});
    }
  }
  return build(std::move(entries), true);
}

// Operator names always survive; what happens to the operand depends on whether it shapes the
// query or is just a value.
mongo::Bson normalize_ops(const bson_t& ops) {
  std::vector<Entry> entries;
  bson_iter_t it;
  bson_iter_init(&it, &ops);
  while (bson_iter_next(&it)) {
    std::string key = key_of(it);
    bson_t sub;
    if (key == "$in" || key == "$nin" || key == "$all") {
      // The length of the list is dropped, so an $in with 2 values and one with 200 share a shape.
      entries.push_back({std::move(key), doc_value(*build_array({placeholder()}), true)});
    } else if (key == "$not") {
      // An operand that is not a document, such as a regular expression, is a plain literal.
      entries.push_back({std::move(key), as_document(it, &sub) ? doc_value(*normalize_ops(sub)) : placeholder()});
    } else if (key == "$type" || key == "$options") {
      // These operands change what kind of match is made, so they are kept: $type "string" and
      // $type "int" stay two shapes.
      entries.push_back({std::move(key), iter_value(it)});
    } else if (key == "$exists") {
      // Equivalent spellings meet in one boolean: true, 1 and 2.5 give true, 0 gives false. A
      // value that is neither a boolean nor a number stays false.
      bool b = false;
      if (BSON_ITER_HOLDS_BOOL(&it))
        b = bson_iter_bool(&it);
      else if (auto n = number(it))
        b = *n != 0;  // NaN is non-zero
      entries.push_back({std::move(key), bool_value(b)});
    } else if (key == "$elemMatch") {
      // $elemMatch has two forms: operators applied to the element itself, as in { $gt: 1 }, and a
      // filter on the element's fields, as in { a: 1 }.
      if (as_document(it, &sub))
        entries.push_back({std::move(key), doc_value(starts_with_dollar(sub) ? *normalize_ops(sub) : *normalize_filter(sub))});
      else
        entries.push_back({std::move(key), placeholder()});
    } else {
      entries.push_back({std::move(key), placeholder()});
    }
  }
  return build(std::move(entries), true);
}

// Handles expressions and values without rules of their own. Text that starts with $ names a field
// or variable and is kept; other scalars become "?". So { $add: ["$a", 1, 2] } renders as { $add:
// ["$a", ?] }.
mongo::BsonValue normalize_generic(const bson_value_t& value) {
  switch (value.value_type) {
    case BSON_TYPE_UTF8: {
      std::string_view s(value.value.v_utf8.str, value.value.v_utf8.len);
      return !s.empty() && s[0] == '$' ? mongo::BsonValue::copy_of(value) : placeholder();
    }
    case BSON_TYPE_ARRAY:
    case BSON_TYPE_DOCUMENT: {
      bson_t doc;
      // Fails when the stored length does not fit the data; the value then counts as an opaque
      // literal.
      if (!bson_init_static(&doc, value.value.v_doc.data, value.value.v_doc.data_len)) return placeholder();
      bson_iter_t it;
      bson_iter_init(&it, &doc);
      if (value.value_type == BSON_TYPE_DOCUMENT) {
        std::vector<Entry> entries;
        while (bson_iter_next(&it)) entries.push_back({key_of(it), normalize_generic(*bson_iter_value(&it))});
        // Key order is kept because it can matter inside an expression or a compared document.
        return doc_value(*build(std::move(entries), false));
      }
      std::vector<mongo::BsonValue> items;
      std::vector<std::string> texts;  // consecutive equal elements collapse
      while (bson_iter_next(&it)) {
        mongo::BsonValue n = normalize_generic(*bson_iter_value(&it));
        std::string t = render(n.get()) + char('0' + n.type() % 10);
        // Only neighbours collapse, since position can carry meaning: [1, 2, "$a", 3] becomes [?,
        // "$a", ?], with the last "?" kept.
        if (!texts.empty() && texts.back() == t) continue;
        texts.push_back(std::move(t));
        items.push_back(std::move(n));
      }
      return doc_value(*build_array(items), true);
    }
    default:
      return placeholder();
  }
}

// Numbers and booleans reduce to 1 or 0, so { a: true }, { a: 1 } and { a: 5 } share a shape.
// Computed fields and operators such as $slice go through the generic rules.
mongo::Bson normalize_projection(const bson_t& projection) {
  std::vector<Entry> entries;
  bson_iter_t it;
  bson_iter_init(&it, &projection);
  while (bson_iter_next(&it)) {
    if (auto n = number(it))
      entries.push_back({key_of(it), int_value(*n != 0 ? 1 : 0)});
    else if (BSON_ITER_HOLDS_BOOL(&it))
      entries.push_back({key_of(it), int_value(bson_iter_bool(&it) ? 1 : 0)});
    else
      entries.push_back({key_of(it), normalize_generic(*bson_iter_value(&it))});
  }
  return build(std::move(entries), true);
}

// Only the sign of a direction counts: -3 becomes -1, while 0 and 7 become 1. Keys are not sorted,
// because { a: 1, b: 1 } and { b: 1, a: 1 } order results differently and need different indexes.
mongo::Bson normalize_sort(const bson_t& sort) {
  std::vector<Entry> entries;
  bson_iter_t it;
  bson_iter_init(&it, &sort);
  while (bson_iter_next(&it)) {
    if (auto n = number(it))
      entries.push_back({key_of(it), int_value(*n < 0 ? -1 : 1)});  // NaN counts as ascending
    else
      entries.push_back({key_of(it), normalize_generic(*bson_iter_value(&it))});
  }
  return build(std::move(entries), false);
}

// Reads only the first key, which names the stage; an empty stage gives an empty document. A stage
// whose value lacks the type its branch asks for falls through to the generic rules.
mongo::Bson normalize_stage(const bson_t& stage) {
  bson_iter_t it;
  if (!bson_iter_init(&it, &stage) || !bson_iter_next(&it)) return mongo::make_bson();
  const std::string name = key_of(it);
  bson_t sub;
  const bool is_doc = as_document(it, &sub);
  const bool is_text = BSON_ITER_HOLDS_UTF8(&it);
  mongo::BsonValue v;
  if (name == "$sort" && is_doc) {
    v = doc_value(*normalize_sort(sub));
  } else if (name == "$match" && is_doc) {
    v = doc_value(*normalize_filter(sub));
  } else if (name == "$project" && is_doc) {
    v = doc_value(*normalize_projection(sub));
  } else if (name == "$skip" || name == "$limit" || name == "$sample") {
    // Amounts are literals: $limit 10 and $limit 500 are the same shape.
    v = placeholder();
  } else if ((name == "$out" || name == "$count" || name == "$merge" || name == "$unwind") && is_text) {
    // The text here is a collection or field name and so part of the shape. The document forms of
    // these stages take the generic branch.
    v = iter_value(it);
  } else if ((name == "$lookup" || name == "$graphLookup") && is_doc) {
    std::vector<Entry> entries;
    bson_iter_t m;
    bson_iter_init(&m, &sub);
    while (bson_iter_next(&m)) {
      std::string key = key_of(m);
      // The inner pipeline follows the same stage rules as the outer one. Texts such as from,
      // localField and as hold names without a leading $, which the generic rules would turn into
      // "?", so they are copied unchanged.
      if (key == "pipeline" && BSON_ITER_HOLDS_ARRAY(&m))
        entries.push_back({std::move(key), stages_value(m)});
      else if (BSON_ITER_HOLDS_UTF8(&m))
        entries.push_back({std::move(key), iter_value(m)});
      else
        entries.push_back({std::move(key), normalize_generic(*bson_iter_value(&m))});
    }
    v = doc_value(*build(std::move(entries), false));
  } else {
    v = normalize_generic(*bson_iter_value(&it));
  }
  mongo::Bson out = mongo::make_bson();
  bson_append_value(out.get(), name.data(), static_cast<int>(name.size()), &v.get());
  return out;
}

// ---- rendering ----

namespace {

// Decodes one UTF-8 character; U+FFFD and one byte for an invalid sequence.
char32_t next_char(std::string_view s, std::size_t& i) {
  if (static_cast<unsigned char>(s[i]) < 0x80) return static_cast<unsigned char>(s[i++]);  // NUL included
  const char* p = s.data() + i;
  const char* end = s.data() + s.size();
  const char* next = g_utf8_find_next_char(p, end);
  gunichar c = g_utf8_get_char_validated(p, end - p);
  // GLib returns -1 for an invalid sequence and -2 for one cut off at the end. Moving on by one
  // byte makes sure that the callers' loops finish.
  if (c == gunichar(-1) || c == gunichar(-2)) {
    i += 1;
    return 0xFFFD;
  }
  // GLib returns null when the character found is the last one before end.
  i = (next ? next : end) - s.data();
  return c;
}

void append_utf8(std::string& out, char32_t c) {
  // g_unichar_to_utf8 may need up to 6 bytes and adds no terminating NUL, hence the explicit
  // length.
  char buf[6];
  int n = g_unichar_to_utf8(c, buf);
  out.append(buf, n);
}

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = next_char(s, i);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (!g_unichar_isprint(c) || g_unichar_ismark(c)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", unsigned(c));
          out += buf;
        } else {
          append_utf8(out, c);
        }
    }
  }
  return out + "\"";
}

std::string render_array(const bson_t& arr) {
  std::string out = "[";
  bson_iter_t it;
  bson_iter_init(&it, &arr);
  bool first = true;
  while (bson_iter_next(&it)) {
    if (!first) out += ", ";
    first = false;
    out += render(*bson_iter_value(&it));
  }
  return out + "]";
}

}  // namespace

// A key made only of letters, digits, $, . and _ stays bare, such as address.city; one like "first
// name" is quoted, as is the empty key, which would otherwise be invisible.
std::string render_key(std::string_view key) {
  if (key.empty()) return quoted(key);
  for (std::size_t i = 0; i < key.size();) {
    char32_t c = next_char(key, i);
    if (!(c == '$' || c == '.' || c == '_' || g_unichar_isalnum(c))) return quoted(key);
  }
  return std::string(key);
}

std::string render(const bson_value_t& value) {
  switch (value.value_type) {
    case BSON_TYPE_UTF8:
      // The placeholder is written without quotes, which sets it apart from kept text such as
      // "$qty".
      return is_placeholder(value) ? std::string(kPlaceholder)
                                   : quoted(std::string_view(value.value.v_utf8.str, value.value.v_utf8.len));
    case BSON_TYPE_ARRAY:
    case BSON_TYPE_DOCUMENT: {
      bson_t doc;
      if (!bson_init_static(&doc, value.value.v_doc.data, value.value.v_doc.data_len)) return "{}";
      return value.value_type == BSON_TYPE_ARRAY ? render_array(doc) : render_doc(doc);
    }
    case BSON_TYPE_BOOL: return value.value.v_bool ? "true" : "false";
    case BSON_TYPE_NULL: return "null";
    case BSON_TYPE_INT32: return std::to_string(value.value.v_int32);
    case BSON_TYPE_INT64: return std::to_string(value.value.v_int64);
    default: {
      // display_form reads through an iterator, so the bare value is wrapped in a one-field
      // document to get one.
      mongo::Bson wrap = mongo::make_bson();
      bson_append_value(wrap.get(), "", 0, &value);
      bson_iter_t it;
      bson_iter_init(&it, wrap.get());
      bson_iter_next(&it);
      return analyze::display_form(it);
    }
  }
}

// Yields text such as { a: ?, b: -1 }, with keys in stored order; any sorting has been done by the
// normalize functions.
std::string render_doc(const bson_t& doc) {
  if (bson_empty(&doc)) return "{}";
  std::string out = "{ ";
  bson_iter_t it;
  bson_iter_init(&it, &doc);
  bool first = true;
  while (bson_iter_next(&it)) {
    if (!first) out += ", ";
    first = false;
    out += render_key(std::string_view(bson_iter_key(&it), bson_iter_key_len(&it)));
    out += ": ";
    out += render(*bson_iter_value(&it));
  }
  return out + " }";
}

// ---- commands ----

namespace {

// An absent, empty or mistyped filter gives "{}" in each case, so a find without a filter and one
// with {} share a shape.
std::string filter_part(const bson_t& doc, std::string_view key) {
  auto it = member(doc, key);
  bson_t sub;
  if (it && as_document(*it, &sub) && !bson_empty(&sub)) return render_doc(*normalize_filter(sub));
  return "{}";
}

// The non-empty document under `key`, as a view.
bool non_empty_doc(const bson_t& doc, std::string_view key, bson_t* out) {
  auto it = member(doc, key);
  return it && as_document(*it, out) && !bson_empty(out);
}

// Only a BSON true counts; the number 1 does not.
bool is_true(const bson_t& doc, std::string_view key) {
  auto it = member(doc, key);
  return it && BSON_ITER_HOLDS_BOOL(&*it) && bson_iter_bool(&*it);
}

// Used for skip and limit, where 0 means the same as leaving the option out.
bool nonzero_number(const bson_t& doc, std::string_view key) {
  auto it = member(doc, key);
  if (!it) return false;
  auto n = ejson::bson_f64(*it);
  return n && (*n != 0 || std::isnan(*n));
}

// Serves both update and delete statements; a delete has no u, so its filter is what remains.
void update_parts(const bson_t& statement, std::vector<std::string>& parts) {
  parts.push_back(filter_part(statement, "q"));
  if (auto u = member(statement, "u")) {
    bson_t sub;
    if (BSON_ITER_HOLDS_ARRAY(&*u)) {
      parts.push_back("update " + render(stages_value(*u).get()));
    } else if (as_document(*u, &sub)) {
      if (!bson_empty(&sub) && starts_with_dollar(sub)) {
        std::vector<Entry> ops;
        bson_iter_t it;
        bson_iter_init(&it, &sub);
        while (bson_iter_next(&it)) {
          bson_t fields;
          if (as_document(it, &fields)) {
            // Each changed field keeps its name and its whole value becomes one "?": { $set: { a:
            // 1, b: { c: 2 } } } gives update { $set: { a: ?, b: ? } }.
            std::vector<Entry> kept;
            bson_iter_t f;
            bson_iter_init(&f, &fields);
            while (bson_iter_next(&f)) kept.push_back({key_of(f), placeholder()});
            ops.push_back({key_of(it), doc_value(*build(std::move(kept), false))});
          } else {
            ops.push_back({key_of(it), normalize_generic(*bson_iter_value(&it))});
          }
        }
        parts.push_back("update " + render_doc(*build(std::move(ops), false)));
      } else {
        // A full replacement is one literal, whatever fields it has.
        parts.push_back("replace ?");
      }
    }
  }
  if (is_true(statement, "multi")) parts.push_back("multi");
  if (is_true(statement, "upsert")) parts.push_back("upsert");
}

}  // namespace

// The first element of a command carries both the op, as its key, and the collection, as its
// value, so { find: "users", ... } gives op find on users.
std::optional<PatternKey> normalize_command(const bson_t& command) {
  bson_iter_t first;
  if (!bson_iter_init(&first, &command) || !bson_iter_next(&first)) return std::nullopt;
  auto coll = as_text(first);
  if (!coll || coll->empty()) return std::nullopt;
  PatternKey key{key_of(first), std::string(*coll), {}};
  std::vector<std::string> parts;
  bson_t sub;
  // This is a reference, so assigning key.op further down changes op too; no comparison of op may
  // follow that assignment.
  const std::string& op = key.op;
  if (op == "find") {
    parts.push_back(filter_part(command, "filter"));
    if (non_empty_doc(command, "sort", &sub)) parts.push_back("sort " + render_doc(*normalize_sort(sub)));
    if (non_empty_doc(command, "projection", &sub))
      parts.push_back("projection " + render_doc(*normalize_projection(sub)));
    if (nonzero_number(command, "skip")) parts.push_back("skip ?");
    if (nonzero_number(command, "limit")) parts.push_back("limit ?");
  } else if (op == "count") {
    parts.push_back(filter_part(command, "query"));
  } else if (op == "distinct") {
    parts.push_back(filter_part(command, "query"));
    auto k = member(command, "key");
    auto text = k ? as_text(*k) : std::nullopt;
    parts.push_back("key " + std::string(text.value_or("")));
  } else if (op == "aggregate") {
    auto p = member(command, "pipeline");
    parts.push_back(p && BSON_ITER_HOLDS_ARRAY(&*p) ? render(stages_value(*p).get()) : "[]");
  } else if (op == "update" || op == "delete") {
    // Only the first statement of a batch defines the shape. Without a usable one the statement
    // stays empty and its filter reads "{}".
    mongo::Bson statement = mongo::make_bson();
    if (auto list = member(command, op == "update" ? "updates" : "deletes")) {
      bson_t arr, st;
      bson_iter_t el;
      if (as_array(*list, &arr) && bson_iter_init(&el, &arr) && bson_iter_next(&el) && as_document(el, &st))
        statement = mongo::copy_bson(st);
    }
    update_parts(*statement, parts);
  } else if (op == "insert") {
  } else if (op == "findAndModify" || op == "findandmodify") {
    // Both spellings get one op and so fall into one pattern.
    key.op = "findAndModify";
    parts.push_back(filter_part(command, "query"));
    if (non_empty_doc(command, "sort", &sub)) parts.push_back("sort " + render_doc(*normalize_sort(sub)));
    // With remove set, an update member is ignored.
    if (is_true(command, "remove")) {
      parts.push_back("remove");
    } else if (auto u = member(command, "update")) {
      // Unlike update_parts, the generic rules keep nested names: { $set: { a: { b: 1 } } } gives
      // { $set: { a: { b: ? } } } here.
      parts.push_back("update " + render(normalize_generic(*bson_iter_value(&*u)).get()));
    }
  } else {
    return std::nullopt;
  }
  // A find with filter { a: 5 }, sort { b: -1 } and limit 10 gives "{ a: ? } sort { b: -1 } limit
  // ?". An insert adds no parts, so its shape is empty and the inserts into one collection form
  // one pattern.
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) key.shape += ' ';
    key.shape += parts[i];
  }
  return key;
}

}  // namespace orvendix::commands::patterns
