/*
 * Takes a find from the page's JSON to the BSON sent to the server. tag_invoke decodes the JSON
 * into a FindQuery of raw texts and numbers, and parse turns the texts into documents and drops
 * values that mean "not set". The resulting ParsedFind then writes itself out, either as a whole
 * command with to_command or piece by piece with append_hint and driver_collation. to_command
 * sends the collation as typed, whereas driver_collation checks and filters it through
 * decode_collation.
 */
#include "commands/documents/find_query.h"

#include "dispatch.h"
#include "shell_parser.h"

#include <boost/json/array.hpp>
#include <boost/json/error.hpp>
#include <boost/json/object.hpp>

#include <cmath>

namespace orvendix::commands::documents {

namespace json = boost::json;

namespace {

// True means "nothing wrong", not "a value was read": a missing key or null returns true and
// leaves `out` empty. Only a value that does not convert to T returns false.
template <class T>
bool read_field(const json::value* v, std::optional<T>& out) {
  if (!v || v->is_null()) return true;
  auto r = json::try_value_to<T>(*v);
  if (r.has_error()) return false;
  out = std::move(r.value());
  return true;
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\n\r\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  // Both positions are inclusive, hence the + 1: in "  a b " they are 2 and 4, which gives the
  // three characters "a b".
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

}  // namespace

json::result<FindQuery> tag_invoke(json::try_value_to_tag<FindQuery>, const json::value& v) {
  // A key's index here is also its place in the array form, in `fields` and `read`, and in the
  // error code. Moving one means moving it in all of them.
  static const char* const keys[8] = {"filter", "projection", "sort", "collation", "hint", "skip", "limit", "maxTimeMs"};
  // Static because an error_code keeps only a pointer to its category, which must outlive the
  // returned error.
  static const RecordFields named(keys);
  FindQuery q;
  const json::value* fields[8] = {};
  if (const json::object* o = v.if_object()) {
    for (int i = 0; i < 8; ++i) fields[i] = o->if_contains(keys[i]);
  } else if (const json::array* a = v.if_array()) {
    // Checked first, because the loop below indexes eight elements without a bounds check.
    if (a->size() != 8) return make_error_code(json::error::size_mismatch);
    for (int i = 0; i < 8; ++i) fields[i] = &(*a)[i];
  } else {
    return make_error_code(json::error::not_object);
  }
  // The first field that cannot be read is named in the error.
  const bool read[8] = {read_field(fields[0], q.filter), read_field(fields[1], q.projection),
                        read_field(fields[2], q.sort),   read_field(fields[3], q.collation),
                        read_field(fields[4], q.hint),   read_field(fields[5], q.skip),
                        read_field(fields[6], q.limit),  read_field(fields[7], q.max_time_ms)};
  // All eight fields have been decoded by now and the lowest failing index wins: with a bad sort
  // and a bad limit the code is 2, for "sort".
  for (int i = 0; i < 8; ++i)
    if (!read[i]) return boost::system::error_code(i, named);
  return q;
}

Result<ParsedFind> parse(FindQuery query) {
  ParsedFind p;
  if (query.hint) {
    std::string_view h = trim(*query.hint);
    // A leading brace marks a key document; other text that is not blank is an index name. A blank
    // hint leaves p.hint unset.
    if (!h.empty() && h.front() == '{') {
      // Read as typed, so that an error's line and column count the blanks before the "{".
      auto doc = shell_parser::parse_document(*query.hint);
      if (!doc) return std::move(doc).error();
      p.hint = std::move(*doc);
    } else if (!h.empty()) {
      // idx_1, 'idx_1' and "idx_1" name the same index.
      auto b = h.find_first_not_of("\"'");
      // Strips quotes from both ends, whether or not they match, and leaves those inside alone.
      // Text made only of quotes has no start position, and substr would throw on npos.
      h = b == std::string_view::npos ? std::string_view{} : h.substr(b, h.find_last_not_of("\"'") - b + 1);
      p.hint = std::string(h);
    }
  }
  // An absent filter is parsed as empty text, so p.filter is set on this path too.
  auto filter = shell_parser::parse_document(query.filter ? *query.filter : std::string_view{});
  if (!filter) return std::move(filter).error();
  p.filter = std::move(*filter);
  // The order of the pairs decides which error is reported when several texts are wrong.
  for (auto [text, out] : {std::pair{&query.projection, &p.projection}, std::pair{&query.sort, &p.sort},
                           std::pair{&query.collation, &p.collation}}) {
    auto doc = shell_parser::parse_optional_document(*text);
    if (!doc) return std::move(doc).error();
    *out = std::move(*doc);
  }
  // Zero means "not set" for the skip, limit and time limit, and so does a negative limit. A time
  // limit of 0 therefore keeps the 60000 ms default and does not remove the limit.
  if (query.skip && *query.skip > 0) p.skip = query.skip;
  if (query.limit && *query.limit > 0) p.limit = query.limit;
  // Milliseconds are counted in a signed type; without the cap, a value above INT64_MAX would turn
  // negative.
  if (query.max_time_ms && *query.max_time_ms > 0)
    p.time_limit = std::chrono::milliseconds(std::min<std::uint64_t>(*query.max_time_ms, INT64_MAX));
  return p;
}

// The caller chooses the key because commands name this field differently. The variant decides the
// BSON type: a name is written as text, key fields as a document.
void ParsedFind::append_hint(bson_t* out, const char* key) const {
  if (!hint) return;
  if (auto* name = std::get_if<std::string>(&*hint))
    bson_append_utf8(out, key, -1, name->data(), int(name->size()));
  else
    bson_append_document(out, key, -1, std::get<mongo::Bson>(*hint).get());
}

// "find" must be the first field, since the server reads the command's name from it. The filter is
// written even when empty; the other fields only when set.
mongo::Bson ParsedFind::to_command(std::string_view coll) const {
  mongo::Bson cmd = mongo::make_bson();
  bson_append_utf8(cmd.get(), "find", 4, coll.data(), int(coll.size()));
  bson_append_document(cmd.get(), "filter", 6, filter.get());
  if (projection) bson_append_document(cmd.get(), "projection", -1, projection->get());
  if (sort) bson_append_document(cmd.get(), "sort", -1, sort->get());
  if (collation) bson_append_document(cmd.get(), "collation", -1, collation->get());
  append_hint(cmd.get(), "hint");
  // BSON has no unsigned 64-bit integer, so a skip above INT64_MAX is capped instead of wrapping
  // to a negative number.
  if (skip) bson_append_int64(cmd.get(), "skip", -1, std::int64_t(std::min<std::uint64_t>(*skip, INT64_MAX)));
  if (limit) bson_append_int64(cmd.get(), "limit", -1, *limit);
  return cmd;
}

Result<std::optional<mongo::Bson>> ParsedFind::driver_collation() const {
  // No collation is a success holding an empty optional, so callers can tell it from a collation
  // that was refused.
  if (!collation) return std::optional<mongo::Bson>{};
  auto c = decode_collation(**collation);
  if (!c) return std::move(c).error();
  return std::optional<mongo::Bson>(std::move(*c));
}

namespace {

// Strength has its own kind because it takes several number types and is limited to a range.
enum class Kind { text, boolean, strength };

struct Option {
  const char* key;
  Kind kind;
  // An empty list accepts any text, as for "locale".
  std::initializer_list<std::string_view> allowed = {};  // for texts: the accepted spellings
  bool required = false;
};

// The driver's collation options, in the order it writes them.
const Option kCollationOptions[] = {
    {"locale", Kind::text, {}, true},
    {"caseLevel", Kind::boolean},
    {"caseFirst", Kind::text, {"upper", "lower", "off"}},
    {"strength", Kind::strength},
    {"numericOrdering", Kind::boolean},
    {"alternate", Kind::text, {"non-ignorable", "shifted"}},
    {"maxVariable", Kind::text, {"punct", "space"}},
    {"normalization", Kind::boolean},
    {"backwards", Kind::boolean},
};

// The collation options the driver would refuse, refused here the same way.
AppError bad_collation(std::string_view why) { return AppError("mongo.invalidArgument").detail(why); }

}  // namespace

// Walks the table, not the document, so unknown keys are skipped and the output follows the table:
// {strength: 2, foo: 1, locale: "en"} gives {locale: "en", strength: 2}. With several bad options,
// the first in table order is reported.
Result<mongo::Bson> decode_collation(const bson_t& doc) {
  mongo::Bson out = mongo::make_bson();
  for (const Option& o : kCollationOptions) {
    bson_iter_t it;
    if (!bson_iter_init_find(&it, &doc, o.key)) {
      if (o.required) return bad_collation(std::string("missing field `") + o.key + "`");
      continue;
    }
    const std::string field = std::string("`") + o.key + "`";
    switch (o.kind) {
      case Kind::text: {
        if (!BSON_ITER_HOLDS_UTF8(&it)) return bad_collation("invalid type for field " + field + ": expected a string");
        uint32_t n = 0;
        const char* data = bson_iter_utf8(&it, &n);
        std::string_view s(data, n);
        // The comparison is exact, including case: "Upper" is refused for caseFirst.
        if (o.allowed.size() != 0 && std::find(o.allowed.begin(), o.allowed.end(), s) == o.allowed.end())
          return bad_collation("unknown value \"" + std::string(s) + "\" for field " + field);
        bson_append_utf8(out.get(), o.key, -1, s.data(), int(s.size()));
        break;
      }
      case Kind::boolean:
        if (!BSON_ITER_HOLDS_BOOL(&it)) return bad_collation("invalid type for field " + field + ": expected a boolean");
        bson_append_bool(out.get(), o.key, -1, bson_iter_bool(&it));
        break;
      case Kind::strength: {
        std::optional<std::int64_t> n;
        // Whole doubles are accepted too: 3.0 counts as 3, while 2.5 and NaN fail the trunc test.
        // The 1e9 bound keeps the cast within range.
        if (BSON_ITER_HOLDS_INT32(&it) || BSON_ITER_HOLDS_INT64(&it)) n = bson_iter_as_int64(&it);
        else if (BSON_ITER_HOLDS_DOUBLE(&it) && std::trunc(bson_iter_double(&it)) == bson_iter_double(&it) &&
                 std::abs(bson_iter_double(&it)) < 1e9)
          n = std::int64_t(bson_iter_double(&it));
        if (!n) return bad_collation("invalid type for field `strength`: expected an integer");
        // A separate message from the one above: 7 is an integer but out of range.
        if (*n < 1 || *n > 5) return bad_collation("invalid value " + std::to_string(*n) + " for field `strength`: expected 1 to 5");
        // Written as Int32 whatever number type came in; after the range check the narrowing loses
        // nothing.
        bson_append_int32(out.get(), o.key, -1, std::int32_t(*n));
        break;
      }
    }
  }
  return out;
}

}  // namespace orvendix::commands::documents
