/*
 * Turns BSON replies into the JSON records sent to the page, and builds the create and rename
 * commands as BSON. The readers walk a reply with libbson iterators, which point into the caller's
 * buffer, and copy what they keep into JSON values before returning. A malformed listing entry
 * becomes an error, while an odd statistic becomes null or 0, so one strange number does not lose
 * the rest. read_collection passes an entry's options through creation_options, and read_databases
 * shares sort_by_name with callers that gather collection records themselves.
 */
#include "commands/database/listing.h"

#include "ejson.h"
#include "shell_parser.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvendix::commands::database {

namespace json = boost::json;

namespace {

AppError unreadable(std::string what) { return AppError("mongo").detail(what); }

// The view points into the BSON buffer and dies with it. Its length comes from BSON, not from a
// terminator, so text containing zero bytes is kept whole.
std::optional<std::string_view> text_of(const bson_iter_t& it) {
  if (!BSON_ITER_HOLDS_UTF8(&it)) return std::nullopt;
  uint32_t n = 0;
  const char* s = bson_iter_utf8(&it, &n);
  return std::string_view(s, n);
}

// Names arrive as raw bytes. Valid UTF-8, embedded zero bytes included (the `true`), is copied as
// is; other bytes go through lossy_utf8 first, so that a badly encoded name does not fail the
// listing.
json::string json_text(std::string_view s) {
  if (bson_utf8_validate(s.data(), s.size(), true)) return json::string(s);
  return json::string(AppError::lossy_utf8(s));
}

// A non-negative whole number: Int32, Int64 or a Double without fraction.
std::optional<std::uint64_t> unsigned_of(const bson_iter_t& it) {
  if (BSON_ITER_HOLDS_INT32(&it) || BSON_ITER_HOLDS_INT64(&it)) {
    auto n = bson_iter_as_int64(&it);
    if (n >= 0) return std::uint64_t(n);
  } else if (BSON_ITER_HOLDS_DOUBLE(&it)) {
    double d = bson_iter_double(&it);
    // The bound is 2^64, exclusive, because casting a double outside the target's range is
    // undefined. NaN fails `d >= 0`. So 3.0 gives 3, while 3.5 and -1.0 give nothing.
    if (d >= 0 && d < 18446744073709551616.0 && std::trunc(d) == d) return std::uint64_t(d);
  }
  return std::nullopt;
}

// Negative and fractional values do not count as numbers here: an option `size: -1` is treated as
// having the wrong type.
bool is_number(const bson_iter_t& it) { return unsigned_of(it).has_value(); }
bool is_doc(const bson_iter_t& it) { return BSON_ITER_HOLDS_DOCUMENT(&it); }
bool is_text(const bson_iter_t& it) { return BSON_ITER_HOLDS_UTF8(&it); }
bool is_bool(const bson_iter_t& it) { return BSON_ITER_HOLDS_BOOL(&it); }
bool any(const bson_iter_t&) { return true; }
// An empty array passes, since there is no element to refuse.
bool is_pipeline(const bson_iter_t& it) {
  bson_iter_t child;
  if (!BSON_ITER_HOLDS_ARRAY(&it) || !bson_iter_recurse(&it, &child)) return false;
  while (bson_iter_next(&child))
    if (!BSON_ITER_HOLDS_DOCUMENT(&child)) return false;
  return true;
}
bool is_clustered_index(const bson_iter_t& it) { return is_doc(it) || is_bool(it); }

// The creation options shown, in this order, with the types the driver reads them as.
struct Known {
  const char* key;
  bool (*valid)(const bson_iter_t&);
};
// The order of the rows is the order of the fields in the output.
const Known kCreationOptions[] = {
    {"capped", is_bool},
    {"size", is_number},
    {"max", is_number},
    {"storageEngine", is_doc},
    {"validator", is_doc},
    {"validationLevel", is_text},
    {"validationAction", is_text},
    {"viewOn", is_text},
    {"pipeline", is_pipeline},
    {"collation", is_doc},
    {"indexOptionDefaults", is_doc},
    {"timeseries", is_doc},
    {"expireAfterSeconds", is_number},
    {"changeStreamPreAndPostImages", is_doc},
    {"clusteredIndex", is_clustered_index},
    {"comment", any},
};

}  // namespace

Result<json::value> read_databases(const bson_t& reply, bool names_only) {
  bson_iter_t it, list;
  // The order of the tests matters: the iterator must stand on the field before its type is
  // checked, and recursing is valid only on a document or an array.
  if (!bson_iter_init_find(&it, &reply, "databases") || !BSON_ITER_HOLDS_ARRAY(&it) || !bson_iter_recurse(&it, &list))
    return unreadable("the database listing has no list of databases");
  json::array out;
  while (bson_iter_next(&list)) {
    bson_iter_t entry;
    if (!BSON_ITER_HOLDS_DOCUMENT(&list) || !bson_iter_recurse(&list, &entry))
      return unreadable("a database entry is not a document");
    std::optional<std::string_view> name;
    std::optional<std::uint64_t> size;
    std::optional<bool> empty;
    bool bad_size = false;
    while (bson_iter_next(&entry)) {
      std::string_view key = bson_iter_key(&entry);
      // Text of another type leaves the name unset, so it is refused below just like a missing
      // one.
      if (key == "name") name = text_of(entry);
      else if (key == "sizeOnDisk") bad_size = !(size = unsigned_of(entry));
      else if (key == "empty" && BSON_ITER_HOLDS_BOOL(&entry)) empty = bson_iter_bool(&entry);
    }
    // The checks wait until the whole entry is read, because the fields may come in any order. The
    // name is needed in both modes; the other two only in the full listing.
    if (!name) return unreadable("a database entry has no name");
    if (!names_only && (!size || bad_size)) return unreadable("the database entry " + std::string(*name) + " has no valid sizeOnDisk");
    if (!names_only && !empty) return unreadable("the database entry " + std::string(*name) + " has no empty flag");
    json::object info;
    info.emplace("name", json_text(*name));
    // With names only, size and empty may be unset, so they must not be dereferenced.
    info.emplace("sizeOnDisk", names_only ? 0 : *size);
    info.emplace("empty", names_only ? false : *empty);
    out.push_back(std::move(info));
  }
  if (!names_only) sort_by_name(out);
  return json::value(std::move(out));
}

Result<json::value> read_collection(const bson_t& entry) {
  std::optional<std::string_view> name, type;
  bool read_only = false;
  const bson_t* options = nullptr;
  // A view over the bytes of `entry`, not a copy. `options` points at it once it is set, so both
  // are usable only while this call runs.
  bson_t options_doc;
  bson_iter_t it;
  bson_iter_init(&it, &entry);
  while (bson_iter_next(&it)) {
    std::string_view key = bson_iter_key(&it);
    if (key == "name") {
      name = text_of(it);
    } else if (key == "type") {
      type = text_of(it);
    } else if (key == "info" && BSON_ITER_HOLDS_DOCUMENT(&it)) {
      bson_iter_t info;
      if (bson_iter_recurse(&it, &info) && bson_iter_find(&info, "readOnly") && BSON_ITER_HOLDS_BOOL(&info))
        read_only = bson_iter_bool(&info);
    } else if (key == "options" && BSON_ITER_HOLDS_DOCUMENT(&it)) {
      uint32_t len = 0;
      const uint8_t* data = nullptr;
      bson_iter_document(&it, &len, &data);
      // When the bytes cannot be viewed as a document, `options` stays null and the entry is
      // reported with empty options instead of failing.
      if (bson_init_static(&options_doc, data, len)) options = &options_doc;
    }
  }
  if (!name) return unreadable("a collection entry has no name");
  // A missing type or one that is not text is refused here too, under the same message.
  if (!type || (*type != "collection" && *type != "view" && *type != "timeseries"))
    return unreadable("the collection entry " + std::string(*name) + " has an unknown type");
  json::object out;
  out.emplace("name", json_text(*name));
  out.emplace("kind", json_text(*type));
  out.emplace("readOnly", read_only);
  if (options) {
    out.emplace("options", creation_options(*options));
  } else {
    // No options reported: the driver reads that as defaults, which it writes as an empty object.
    out.emplace("options", json::object{});
  }
  return json::value(std::move(out));
}

// Looks up each known key instead of walking the document, which fixes the order and drops unknown
// keys in one go. For a repeated key the first occurrence counts.
json::value creation_options(const bson_t& options) {
  mongo::Bson kept = mongo::make_bson();
  for (const Known& k : kCreationOptions) {
    bson_iter_t it;
    if (!bson_iter_init_find(&it, &options, k.key)) continue;
    // One bad value discards everything gathered so far: {capped: true, size: -1} gives null, not
    // {capped: true}.
    if (!k.valid(it)) return nullptr;
    bson_append_iter(kept.get(), k.key, -1, &it);
  }
  return ejson::bson_to_relaxed(*kept);
}

void sort_by_name(json::array& list) {
  // Each element must be an object with a text "name", otherwise at() or as_string() throws; the
  // readers above guarantee it. Capitals sort before small letters: "Zoo" (0x5A) comes before
  // "apple" (0x61).
  std::stable_sort(list.begin(), list.end(), [](const json::value& a, const json::value& b) {
    const json::string& x = a.as_object().at("name").as_string();
    const json::string& y = b.as_object().at("name").as_string();
    return std::string_view(x) < std::string_view(y);  // byte order: char_traits compares as unsigned
  });
}

// The server takes the first field's name as the command, so `create` is written before the
// options are copied. With options {size: 1, create: "x"} and coll "y" the result is {create: "x",
// size: 1}.
Result<mongo::Bson> create_command(std::string_view coll, const std::optional<std::string>& options) {
  mongo::Bson parsed = mongo::make_bson();
  if (options) {
    auto doc = shell_parser::parse_document(*options);
    if (!doc) return std::move(doc).error();
    parsed = std::move(*doc);
  }
  mongo::Bson cmd = mongo::make_bson();
  bson_iter_t it;
  // A `create` field in the options names the collection, still as the first field.
  if (bson_iter_init_find(&it, parsed.get(), "create"))
    bson_append_iter(cmd.get(), "create", 6, &it);
  else
    bson_append_utf8(cmd.get(), "create", 6, coll.data(), int(coll.size()));
  bson_iter_init(&it, parsed.get());
  while (bson_iter_next(&it)) {
    const char* key = bson_iter_key(&it);
    bson_iter_t seen;
    // Looked up afresh each time, because appending can move the command's buffer and leave an
    // older iterator dangling.
    if (bson_iter_init_find(&seen, cmd.get(), key)) continue;  // `create`, or a repeat: the first kept its place
    bson_append_iter(cmd.get(), key, int(bson_iter_key_len(&it)), &it);
  }
  return cmd;
}

// Both names get the same database prefix, so a rename stays inside it: "shop", "a", "b" gives
// "shop.a" to "shop.b". The command has no dropTarget field, so the server refuses an existing
// target.
mongo::Bson rename_command(std::string_view db, std::string_view from, std::string_view to) {
  const std::string source = std::string(db) + "." + std::string(from);
  const std::string target = std::string(db) + "." + std::string(to);
  mongo::Bson cmd = mongo::make_bson();
  bson_append_utf8(cmd.get(), "renameCollection", -1, source.data(), int(source.size()));
  bson_append_utf8(cmd.get(), "to", 2, target.data(), int(target.size()));
  return cmd;
}

json::value database_stats(const bson_t& reply) {
  json::object out;
  for (const char* key : {"collections", "views", "objects", "dataSize", "storageSize", "indexes", "indexSize", "fsUsedSize"}) {
    bson_iter_t it;
    std::optional<double> n;
    if (bson_iter_init_find(&it, &reply, key)) n = ejson::bson_f64(it);
    // JSON has no NaN or infinity. Null tells the page that a figure is unknown, which differs
    // from a real 0.
    if (n && std::isfinite(*n))
      out.emplace(key, *n);
    else
      out.emplace(key, nullptr);
  }
  return out;
}

json::value collection_stats(const bson_t* first) {
  // Stands in when there is no usable "storageStats", so the lookups below need no special case:
  // they find nothing and give six zeros and capped false.
  bson_t empty = BSON_INITIALIZER;
  bson_t stats;
  const bson_t* source = &empty;
  bson_iter_t it;
  if (first && bson_iter_init_find(&it, first, "storageStats") && BSON_ITER_HOLDS_DOCUMENT(&it)) {
    uint32_t len = 0;
    const uint8_t* data = nullptr;
    bson_iter_document(&it, &len, &data);
    if (bson_init_static(&stats, data, len)) source = &stats;
  }
  json::object out;
  // Pairs of the key written and the field read. They differ only for nIndexes, which the server
  // spells "nindexes".
  const std::pair<const char*, const char*> numbers[] = {{"count", "count"},
                                                         {"size", "size"},
                                                         {"avgObjSize", "avgObjSize"},
                                                         {"storageSize", "storageSize"},
                                                         {"totalIndexSize", "totalIndexSize"},
                                                         {"nIndexes", "nindexes"}};
  for (auto [key, field] : numbers) {
    std::optional<double> n;
    if (bson_iter_init_find(&it, source, field)) n = ejson::bson_f64(it);
    // Unlike database_stats, an absent or non-finite number becomes 0 here, not null.
    out.emplace(key, n && std::isfinite(*n) ? *n : 0.0);
  }
  // The type test comes before the read, so a number 1 counts as false.
  out.emplace("capped", bson_iter_init_find(&it, source, "capped") && BSON_ITER_HOLDS_BOOL(&it) && bson_iter_bool(&it));
  bson_destroy(&empty);
  return out;
}

}  // namespace orvendix::commands::database
