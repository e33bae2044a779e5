/*
 * Reduces a logged command to a Shape and rebuilds a command for explain from it. shape_of takes
 * the operation from the first key and the collection from its value, then passes the half-filled
 * Shape to the function for that operation, which sets the filter, the sort where there is one,
 * and explain_cmd. The rebuilt commands list their keys explicitly, so any key of the logged
 * command that is not listed is left behind. Results are deep copies and do not depend on the
 * input staying alive.
 */
#include "commands/analyze/shape.h"

#include "commands/analyze/bson_read.h"
#include "commands/common.h"
#include "ejson.h"

#include <array>
#include <vector>

namespace orvendix::commands::analyze {

mongo::Bson doc_of(const bson_t& doc, std::string_view key) {
  auto it = member(doc, key);
  bson_t sub;
  if (!it || !as_document(*it, &sub) || bson_empty(&sub)) return nullptr;
  return mongo::copy_bson(sub);
}

namespace {

// The key length is passed explicitly because a string_view need not end in a null byte.
void append_doc(bson_t* out, std::string_view key, const bson_t& doc) {
  bson_append_document(out, key.data(), static_cast<int>(key.size()), &doc);
}

void append_coll(bson_t* out, std::string_view name, const std::string& coll) {
  bson_append_utf8(out, name.data(), static_cast<int>(name.size()), coll.data(), static_cast<int>(coll.size()));
}

// Copies each listed key the command has, unchanged whatever its type.
template <std::size_t N>
void copy_keys(bson_t* out, const bson_t& command, const std::array<std::string_view, N>& keys) {
  for (auto key : keys)
    if (auto it = member(command, key)) append_iter(out, key, *it);
}

// An absent key and a value that bson_f64 cannot turn into a number both give nullopt.
std::optional<std::int64_t> whole(const bson_t& command, std::string_view key) {
  auto it = member(command, key);
  if (!it) return std::nullopt;
  auto v = ejson::bson_f64(*it);
  if (!v) return std::nullopt;
  return saturate_i64(*v);
}

void find_shape(const bson_t& cmd, Shape& s) {
  // s.filter starts as an empty document and is replaced only by a real one, so the dereference
  // further down is valid even when the command has no filter.
  if (auto f = doc_of(cmd, "filter")) s.filter = std::move(f);
  s.sort = doc_of(cmd, "sort");
  s.projection = doc_of(cmd, "projection");
  s.skip = whole(cmd, "skip");
  s.limit = whole(cmd, "limit");
  s.explain_cmd = mongo::make_bson();
  // The server takes a command's name from its first key, so this append must come before the
  // others.
  append_coll(s.explain_cmd.get(), "find", s.coll);
  append_doc(s.explain_cmd.get(), "filter", *s.filter);
  // These come from the raw command and not from the Shape: an empty sort document leaves s.sort
  // null but is still copied here.
  copy_keys(s.explain_cmd.get(), cmd,
            std::array<std::string_view, 6>{"sort", "projection", "skip", "limit", "hint", "collation"});
}

void query_shape(const bson_t& cmd, Shape& s, std::string_view name) {
  if (auto f = doc_of(cmd, "query")) s.filter = std::move(f);
  s.explain_cmd = mongo::make_bson();
  append_coll(s.explain_cmd.get(), name, s.coll);
  // distinct also needs its field name; a key that is missing or not text is sent as an empty
  // string.
  if (name == "distinct") {
    auto key = member(cmd, "key");
    auto text = key ? as_text(*key) : std::nullopt;
    std::string k(text.value_or(""));
    BSON_APPEND_UTF8(s.explain_cmd.get(), "key", k.c_str());
  }
  append_doc(s.explain_cmd.get(), "query", *s.filter);
}

void aggregate_shape(const bson_t& cmd, Shape& s) {
  // Copies: a bson_t view points into itself and must not be copied by value.
  std::vector<mongo::Bson> stages;
  if (auto p = member(cmd, "pipeline")) {
    bson_t arr;
    bson_iter_t it;
    if (as_array(*p, &arr) && bson_iter_init(&it, &arr)) {
      while (bson_iter_next(&it)) {
        bson_t stage;
        if (as_document(it, &stage)) stages.push_back(mongo::copy_bson(stage));
      }
    }
  }
  std::vector<mongo::Bson> matches;
  // Only the leading run of $match stages forms the filter, and a $sort counts only directly after
  // it. For [$match A, $match B, $sort C, $group], the filter becomes {$and: [A, B]} and the sort
  // C; a $match after the $group is not considered, since it filters computed documents.
  for (const auto& stage : stages) {
    bson_t match;
    auto m = member(*stage, "$match");
    if (m && as_document(*m, &match)) {
      matches.push_back(mongo::copy_bson(match));
      continue;
    }
    bson_t sort;
    auto so = member(*stage, "$sort");
    if (so && as_document(*so, &sort)) s.sort = mongo::copy_bson(sort);
    break;
  }
  if (matches.size() == 1) {
    s.filter = std::move(matches[0]);
  } else if (matches.size() > 1) {
    // While the array is open its contents go into the parent's buffer, so s.filter must not be
    // touched until bson_append_array_end. BSON arrays use the keys "0", "1" and so on, hence
    // to_string.
    bson_t all;
    BSON_APPEND_ARRAY_BEGIN(s.filter.get(), "$and", &all);
    for (std::size_t i = 0; i < matches.size(); ++i) append_doc(&all, std::to_string(i), *matches[i]);
    bson_append_array_end(s.filter.get(), &all);
  }

  s.explain_cmd = mongo::make_bson();
  append_coll(s.explain_cmd.get(), "aggregate", s.coll);
  bson_t pipeline;
  BSON_APPEND_ARRAY_BEGIN(s.explain_cmd.get(), "pipeline", &pipeline);
  // Counts kept stages, not visited ones, so array keys stay contiguous: if the second of three
  // stages is skipped, the others get "0" and "1".
  std::size_t n = 0;
  for (const auto& stage : stages) {
    // Explaining must never name a write stage.
    if (member(*stage, "$out") || member(*stage, "$merge")) continue;
    append_doc(&pipeline, std::to_string(n++), *stage);
  }
  bson_append_array_end(s.explain_cmd.get(), &pipeline);
  // The server expects a cursor option on an aggregate command; an empty document accepts the
  // defaults.
  bson_t cursor = BSON_INITIALIZER;
  append_doc(s.explain_cmd.get(), "cursor", cursor);
  copy_keys(s.explain_cmd.get(), cmd, std::array<std::string_view, 2>{"hint", "collation"});
}

bool statement_shape(const bson_t& cmd, Shape& s, std::string_view list) {
  auto arr_it = member(cmd, list);
  bson_t arr;
  bson_iter_t it;
  bson_t first;
  if (!arr_it || !as_array(*arr_it, &arr) || !bson_iter_init(&it, &arr) || !bson_iter_next(&it) ||
      !as_document(it, &first))
    return false;
  if (auto q = doc_of(first, "q")) s.filter = std::move(q);
  s.explain_cmd = mongo::make_bson();
  append_coll(s.explain_cmd.get(), s.op == "update" ? "update" : "delete", s.coll);
  bson_t one;
  // The macro reads list.data() as a C string, so list must be null-terminated; both callers pass
  // literals. Only the first statement is kept, whole, with whatever options it carries.
  BSON_APPEND_ARRAY_BEGIN(s.explain_cmd.get(), list.data(), &one);
  append_doc(&one, "0", first);
  bson_append_array_end(s.explain_cmd.get(), &one);
  return true;
}

void find_and_modify_shape(const bson_t& cmd, Shape& s) {
  if (auto f = doc_of(cmd, "query")) s.filter = std::move(f);
  s.sort = doc_of(cmd, "sort");
  s.explain_cmd = mongo::make_bson();
  // Written in this spelling even when the logged command used "findandmodify"; s.op keeps the
  // original.
  append_coll(s.explain_cmd.get(), "findAndModify", s.coll);
  append_doc(s.explain_cmd.get(), "query", *s.filter);
  copy_keys(s.explain_cmd.get(), cmd, std::array<std::string_view, 3>{"sort", "update", "remove"});
}

}  // namespace

std::optional<Shape> shape_of(const bson_t& command) {
  bson_iter_t it;
  if (!bson_iter_init(&it, &command) || !bson_iter_next(&it)) return std::nullopt;
  Shape s;
  s.op.assign(bson_iter_key(&it), bson_iter_key_len(&it));
  if (auto c = as_text(it)) s.coll = std::string(*c);

  // An alias of s.op that query_shape receives as a view, so the shape functions must not modify
  // s.op.
  const std::string& op = s.op;
  if (op == "find") {
    find_shape(command, s);
  } else if (op == "count" || op == "distinct") {
    query_shape(command, s, op);
  } else if (op == "aggregate") {
    aggregate_shape(command, s);
  } else if (op == "update") {
    if (!statement_shape(command, s, "updates")) return std::nullopt;
  } else if (op == "delete") {
    if (!statement_shape(command, s, "deletes")) return std::nullopt;
  } else if (op == "findAndModify" || op == "findandmodify") {
    find_and_modify_shape(command, s);
  } else {
    return std::nullopt;
  }
  return s;
}

}  // namespace orvendix::commands::analyze
