// The read-only document commands: find, count and distinct values of one collection. Each call
// blocks on the server (run it on the blocking pool) and keeps nothing between calls.
#pragma once

#include "commands/documents/find_query.h"
#include "error.h"
#include "platform/runtime/cancellation.h"
#include "state.h"

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvendix::commands::documents {

inline constexpr std::int64_t kDefaultFindLimit = 20;
inline constexpr std::int64_t kDistinctTimeLimitMs = 10000;
inline constexpr std::size_t kDistinctValueCap = 1000;

// The driver's find options of a parsed query: projection, sort, collation, hint, limit (20 when
// none), skip (when > 0) and maxTimeMS; "other" when the collation is not one.
Result<mongo::Bson> find_options(const ParsedFind& find);

// The JSON text of {docs: [canonical Extended JSON...], orderedTexts?, notEditable?, elapsedMs}:
// orderedTexts gives again, as text, the documents whose key order the page's objects lose;
// notEditable, the documents an edit saved as shown would change (DocsArray). Looks
// the connection up before parsing. Each document is written as the cursor hands it over (no copy
// of the BSON is kept); elapsedMs counts the find and its batches, not the parsing or the writing.
// A failure part-way drops the documents read so far. With `cancel`, reading stops once it is
// tripped.
Result<std::string> find_documents(const AppState& state, std::string_view conn_id, std::string_view db,
                                          std::string_view coll, FindQuery query,
                                          const runtime::CancellationToken* cancel = nullptr);

// {count, estimated}: the metadata estimate for a filter without fields, else an exact count.
Result<boost::json::value> count_documents(const AppState& state, std::string_view conn_id, std::string_view db,
                                           std::string_view coll, const std::optional<std::string>& filter,
                                           std::optional<std::uint64_t> max_time_ms);

// The first 1000 distinct values of `field` as relaxed Extended JSON. Parses before the lookup.
Result<boost::json::value> distinct_values(const AppState& state, std::string_view conn_id, std::string_view db,
                                           std::string_view coll, std::string_view field,
                                           const std::optional<std::string>& filter);

}  // namespace orvendix::commands::documents
