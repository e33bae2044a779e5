// The query syntax: the shell-like literal text in which the user types every filter, document,
// value and pipeline (relaxed JSON, comments, /regex/ literals and shell constructors such as
// ObjectId('...'), ISODate('...'), NumberLong(5)), read into BSON.
//
// Every failure is an AppError whose code begins "parse."; syntax errors carry the 1-based `line`
// and `col` of the place where reading stopped (counted in code points; only a line feed starts a
// new line), and errors raised by a constructor call also carry `func`, the name as written. All
// functions are pure and may run on any thread.
#pragma once

#include "error.h"
#include "platform/mongo/bson.h"
#include "platform/mongo/bson_value.h"

#include <bson/bson.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvendix::shell_parser {

// Arrays, documents and constructor calls nest at most this deep; deeper text fails with
// "parse.tooDeep" instead of exhausting the stack.
inline constexpr int kMaxDepth = 150;

// One value; the whole text must be used ("parse.trailing" otherwise). Extended JSON wrapper
// documents ({"$oid": ...}, {"$date": ...}, ...) become typed values.
Result<mongo::BsonValue> parse_value(std::string_view text);

// A document; a blank text gives the empty document; any other value fails with
// "parse.expectedObject" (`found` = its type name).
Result<mongo::Bson> parse_document(std::string_view text);

// As parse_document, but an absent text, a blank text and {} all give nothing.
Result<std::optional<mongo::Bson>> parse_optional_document(const std::optional<std::string>& text);

// Aggregation stages: a blank text gives none, a document one stage, an array its elements, each
// of which must be a document ("parse.stageNotObject" with `index` and `found`); any other value
// fails with "parse.expectedPipeline".
Result<std::vector<mongo::Bson>> parse_pipeline(std::string_view text);

// Documents to insert: one document, or an array of documents ("parse.itemsNotObjects"); any other
// value fails with "parse.expectedObjectOrArray"; a blank text fails with "parse.valueEnd".
Result<std::vector<mongo::Bson>> parse_documents(std::string_view text);

// A date text (RFC 3339 with offset, or "YYYY-MM-DD[T| ]HH:MM:SS[.f]", "YYYY-MM-DDTHH:MM",
// "YYYY-MM-DD" taken as UTC) as milliseconds since the epoch; "parse.badDate" with `value`.
Result<std::int64_t> parse_date(std::string_view text);

// Replaces Extended JSON wrapper documents (one or two keys, the first a wrapper key) by their
// typed values, at any depth. Each wrapper's value is checked at least as strictly as the matching
// constructor's argument ($oid: 24 hex digits; $numberInt/$numberLong: "-"? digits in range;
// $timestamp: t and i in 0..2^32-1; $binary: standard Base64, subType of 1-2 hex digits; $date:
// a real calendar date; ...). Never fails: a wrapper whose value does not hold stays a document.
mongo::BsonValue convert_ejson(const bson_value_t& value);

// A regular expression with the options sorted and repeats removed; neither is validated.
mongo::BsonValue make_regex(std::string_view pattern, std::string_view options);

// A whole number: an Int32 or Int64, a finite Double without fraction that fits in 64 bits, or a
// String holding a signed decimal integer (surrounding whitespace trimmed). Nothing otherwise;
// out-of-range doubles give nothing rather than a clamped value.
std::optional<std::int64_t> as_i64(const bson_value_t& value);

// The name of a BSON type as the "parse." errors and the schema sampler show it ("Double",
// "String", "Document", "Int32", "RegExp", ...).
std::string_view type_name(bson_type_t type);

}  // namespace orvendix::shell_parser
