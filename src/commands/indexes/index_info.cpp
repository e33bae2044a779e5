/*
 * Translates between index documents and what the page shows. On the way out, build_index_spec
 * merges the key and option texts into one document and settles its name. On the way in,
 * listed_specs copies the specs out of the listing, read_sizes and add_usage fill maps keyed by
 * index name, and index_info joins one spec with both maps. Fields of an unexpected shape in a
 * reply are passed over or get a default instead of failing the listing.
 */
#include "commands/indexes/index_info.h"

#include "commands/common.h"
#include "ejson.h"
#include "shell_parser.h"

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include <cmath>
#include <cstdint>
#include <string>

namespace orvendix::commands::indexes {

namespace json = boost::json;

namespace {

// On false `it` points at no field, so callers test the result before they read the value.
bool find(const bson_t& doc, const char* key, bson_iter_t& it) { return bson_iter_init_find(&it, &doc, key); }

// The returned iterator points into the parent's buffer and is valid only as long as that
// document. The value may have any type, so callers check it before recursing.
std::optional<bson_iter_t> find_in(const bson_iter_t& parent, const char* key) {
  bson_iter_t child;
  if (!BSON_ITER_HOLDS_DOCUMENT(&parent) || !bson_iter_recurse(&parent, &child) || !bson_iter_find(&child, key))
    return std::nullopt;
  return child;
}

mongo::Bson sub_document(const bson_iter_t& it) {
  uint32_t len;
  const uint8_t* data;
  bson_iter_document(&it, &len, &data);
  // bson_new_from_data copies the bytes, so the result outlives the document that `it` walks.
  return mongo::Bson(bson_new_from_data(data, len));
}

}  // namespace

std::string index_kind(const bson_t& keys) {
  bson_iter_t it;
  if (!bson_iter_init(&it, &keys)) return "regular";
  while (bson_iter_next(&it)) {
    // The value is tested before the name, so {"$**": "text"} is "text" and not "wildcard". {a: 1,
    // loc: "2dsphere"} passes over `a` and gives "2dsphere".
    if (BSON_ITER_HOLDS_UTF8(&it)) return bson_iter_utf8(&it, nullptr);
    if (std::string_view(bson_iter_key(&it)).find("$**") != std::string_view::npos) return "wildcard";
  }
  return "regular";
}

std::string default_index_name(const bson_t& keys) {
  std::string out;
  bson_iter_t it;
  if (!bson_iter_init(&it, &keys)) return out;
  // {a: 1, b: -1} becomes "a_1_b_-1", and {loc: "2dsphere"} becomes "loc_2dsphere".
  bool first = true;
  while (bson_iter_next(&it)) {
    if (!first) out += '_';
    first = false;
    out += bson_iter_key(&it);
    out += '_';
    if (BSON_ITER_HOLDS_UTF8(&it)) {
      uint32_t len;
      const char* s = bson_iter_utf8(&it, &len);
      out.append(s, len);
    } else if (auto n = ejson::bson_f64(it)) {
      // Going through a whole number keeps decimals out of the name: to_string of the double 1.0
      // would give "1.000000".
      out += std::to_string(saturate_i64(*n));
    } else {
      out += '1';
    }
  }
  return out;
}

Result<IndexSpec> build_index_spec(std::string_view keys_text, std::string_view options_text) {
  auto keys = shell_parser::parse_document(keys_text);
  if (!keys) return std::move(keys).error();
  auto options = shell_parser::parse_document(options_text);
  if (!options) return std::move(options).error();

  // "key" first; an option named "key" replaces its value in place, the others follow in order.
  IndexSpec out{mongo::make_bson(), {}};
  bson_iter_t it;
  if (find(**options, "key", it)) bson_append_iter(out.spec.get(), "key", 3, &it);
  else BSON_APPEND_DOCUMENT(out.spec.get(), "key", keys->get());
  bool has_name = false;
  if (bson_iter_init(&it, options->get())) {
    while (bson_iter_next(&it)) {
      const std::string_view key = bson_iter_key(&it);
      // Already written above as the first field; appending it again would put a second "key" in
      // the document.
      if (key == "key") continue;
      if (key == "name") has_name = true;
      bson_append_iter(out.spec.get(), key.data(), static_cast<int>(key.size()), &it);
    }
  }
  if (!has_name) {
    const std::string name = default_index_name(**keys);
    bson_append_utf8(out.spec.get(), "name", 4, name.data(), static_cast<int>(name.size()));
  }
  // Read back from the finished document, so a name from the options and a derived one take the
  // same path. A name that is not a string leaves out.name empty.
  if (find(*out.spec, "name", it) && BSON_ITER_HOLDS_UTF8(&it)) {
    uint32_t len;
    const char* s = bson_iter_utf8(&it, &len);
    out.name.assign(s, len);
  }
  return out;
}

std::vector<mongo::Bson> listed_specs(const bson_t& reply) {
  std::vector<mongo::Bson> out;
  bson_iter_t it;
  if (!find(reply, "cursor", it)) return out;
  auto batch = find_in(it, "firstBatch");
  if (!batch || !BSON_ITER_HOLDS_ARRAY(&*batch)) return out;
  bson_iter_t e;
  bson_iter_recurse(&*batch, &e);
  while (bson_iter_next(&e))
    if (BSON_ITER_HOLDS_DOCUMENT(&e)) out.push_back(sub_document(e));
  return out;
}

SizeMap read_sizes(const bson_t& coll_stats) {
  SizeMap out;
  bson_iter_t it;
  if (!find(coll_stats, "storageStats", it)) return out;
  auto sizes = find_in(it, "indexSizes");
  // indexSizes may be present with another type, and only a document can be walked as name and
  // size pairs.
  if (!sizes || !BSON_ITER_HOLDS_DOCUMENT(&*sizes)) return out;
  bson_iter_t e;
  bson_iter_recurse(&*sizes, &e);
  while (bson_iter_next(&e))
    if (auto n = ejson::bson_f64(e)) out.insert_or_assign(bson_iter_key(&e), *n);
  return out;
}

void add_usage(UsageMap& usage, const bson_t& index_stats) {
  bson_iter_t it;
  std::string name;
  if (find(index_stats, "name", it) && BSON_ITER_HOLDS_UTF8(&it)) name = bson_iter_utf8(&it, nullptr);
  // A document without "accesses" still enters the map, with 0 operations and a null `since`;
  // index_info writes null for `ops` only when the name is not in the map at all.
  Usage u;
  if (find(index_stats, "accesses", it) && BSON_ITER_HOLDS_DOCUMENT(&it)) {
    if (auto ops = find_in(it, "ops")) u.ops = ejson::bson_f64(*ops).value_or(0);
    if (auto since = find_in(it, "since")) u.since = ejson::bson_to_relaxed(*since);
  }
  usage.insert_or_assign(std::move(name), std::move(u));
}

json::value index_info(const bson_t& spec, const SizeMap& sizes, const UsageMap& usage) {
  bson_iter_t it;
  std::string name;
  if (find(spec, "name", it) && BSON_ITER_HOLDS_UTF8(&it)) {
    uint32_t len;
    const char* s = bson_iter_utf8(&it, &len);
    name.assign(s, len);
  }
  // Each call moves the shared `it`, so a value must be read before the next lookup. Only a BSON
  // boolean true counts: a missing field or a number 1 gives false.
  auto flag = [&](const char* key) { return find(spec, key, it) && BSON_ITER_HOLDS_BOOL(&it) && bson_iter_bool(&it); };
  // Starts as an empty document, so a spec without a usable "key" yields empty keys and the kind
  // "regular".
  mongo::Bson keys = mongo::make_bson();
  if (find(spec, "key", it) && BSON_ITER_HOLDS_DOCUMENT(&it)) keys = sub_document(it);

  json::object o;
  o.reserve(12);
  o.emplace("name", name);
  o.emplace("keys", ejson::bson_to_relaxed(*keys));
  o.emplace("unique", flag("unique"));
  o.emplace("sparse", flag("sparse"));
  o.emplace("hidden", flag("hidden"));
  // Null means no expiry is set. An expireAfterSeconds of 0 is a real setting and comes out as 0.
  json::value ttl = nullptr;
  if (find(spec, "expireAfterSeconds", it))
    if (auto n = ejson::bson_f64(it)) ttl = *n;
  o.emplace("ttlSeconds", std::move(ttl));
  json::value partial = nullptr;
  if (find(spec, "partialFilterExpression", it) && BSON_ITER_HOLDS_DOCUMENT(&it)) partial = ejson::bson_to_relaxed(it);
  o.emplace("partialFilter", std::move(partial));
  o.emplace("kind", index_kind(*keys));
  auto size = sizes.find(name);
  o.emplace("size", size == sizes.end() ? json::value(nullptr) : json::value(size->second));
  auto use = usage.find(name);
  o.emplace("ops", use == usage.end() ? json::value(nullptr) : json::value(use->second.ops));
  o.emplace("since", use == usage.end() ? json::value(nullptr) : use->second.since);
  // Text the page reads in stored order; every number keeps its type and digits.
  std::string raw;
  ejson::append_canonical(spec, raw);
  o.emplace("raw", std::move(raw));
  return o;
}

}  // namespace orvendix::commands::indexes
