// Small readers over libbson documents shared by query analysis: exact-name, exact-type lookups
// that fall back to nothing, and the one display form of a BSON value.
#pragma once

#include "platform/mongo/bson.h"

#include <bson/bson.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvendix::commands::analyze {

// The top-level member `key` of `doc` (first occurrence).
std::optional<bson_iter_t> member(const bson_t& doc, std::string_view key);

// A document or array view of the value at `it`; false for any other type. The view borrows
// the parent's bytes.
bool as_document(const bson_iter_t& it, bson_t* out);
bool as_array(const bson_iter_t& it, bson_t* out);

// The text at `it` when it is a BSON string.
std::optional<std::string_view> as_text(const bson_iter_t& it);

// The key of the first member, or none for an empty document.
std::optional<std::string> first_key(const bson_t& doc);

// The display form of a value wherever one is needed (shape texts, index key texts, comparing
// non-numeric key values): the value's relaxed Extended JSON text as libbson writes it, so
// shapes and ids never depend on another formatter.
std::string display_form(const bson_iter_t& it);

// Appends a copy of the value at `it` under `key`.
void append_iter(bson_t* out, std::string_view key, const bson_iter_t& it);

}  // namespace orvendix::commands::analyze
