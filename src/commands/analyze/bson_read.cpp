/*
 * Finds, type-checks and prints single BSON values for the analysis code, answering a missing key
 * or another type with nothing or false. The iterators, views and texts it hands out point into
 * the caller's document, which must stay alive and unchanged while they are used; first keys and
 * display texts are copies.
 */
#include "commands/analyze/bson_read.h"

#include <cmath>
#include <limits>

namespace orvendix::commands::analyze {

std::optional<bson_iter_t> member(const bson_t& doc, std::string_view key) {
  bson_iter_t it;
  if (!bson_iter_init(&it, &doc)) return std::nullopt;
  while (bson_iter_next(&it)) {
    if (std::string_view(bson_iter_key(&it), bson_iter_key_len(&it)) == key) return it;
  }
  return std::nullopt;
}

namespace {
// The type is matched exactly, so an array is not accepted as a document. On success out is a
// static view that owns no memory and needs no bson_destroy.
bool view(const bson_iter_t& it, bson_type_t type, bson_t* out) {
  if (bson_iter_type(&it) != type) return false;
  uint32_t len = 0;
  const uint8_t* data = nullptr;
  if (type == BSON_TYPE_DOCUMENT)
    bson_iter_document(&it, &len, &data);
  else
    bson_iter_array(&it, &len, &data);
  return data && bson_init_static(out, data, len);
}
}  // namespace

bool as_document(const bson_iter_t& it, bson_t* out) { return view(it, BSON_TYPE_DOCUMENT, out); }
bool as_array(const bson_iter_t& it, bson_t* out) { return view(it, BSON_TYPE_ARRAY, out); }

std::optional<std::string_view> as_text(const bson_iter_t& it) {
  if (bson_iter_type(&it) != BSON_TYPE_UTF8) return std::nullopt;
  uint32_t len = 0;
  const char* s = bson_iter_utf8(&it, &len);
  return std::string_view(s, len);
}

std::optional<std::string> first_key(const bson_t& doc) {
  bson_iter_t it;
  if (!bson_iter_init(&it, &doc) || !bson_iter_next(&it)) return std::nullopt;
  return std::string(bson_iter_key(&it), bson_iter_key_len(&it));
}

std::string display_form(const bson_iter_t& it) {
  // libbson writes single values only inside a document: wrap under the empty key, then cut
  // the wrapper `{ "" : ` ... ` }` away.
  mongo::Bson wrap = mongo::make_bson();
  bson_append_iter(wrap.get(), "", 0, &it);
  std::size_t len = 0;
  char* text = bson_as_relaxed_extended_json(wrap.get(), &len);
  if (!text) return {};
  std::string s(text, len);
  // libbson allocated the text, so it goes back through bson_free, after the copy is made.
  bson_free(text);
  // The Int32 5 is written as `{ "" : 5 }`: cutting 7 characters in front and 2 behind leaves `5`.
  constexpr std::string_view head = "{ \"\" : ";
  constexpr std::string_view tail = " }";
  if (s.size() >= head.size() + tail.size() && s.starts_with(head) && s.ends_with(tail))
    return s.substr(head.size(), s.size() - head.size() - tail.size());
  return s;
}

void append_iter(bson_t* out, std::string_view key, const bson_iter_t& it) {
  bson_append_iter(out, key.data(), static_cast<int>(key.size()), &it);
}

}  // namespace orvendix::commands::analyze
