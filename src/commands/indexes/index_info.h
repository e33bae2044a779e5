// Pure index logic: the kind and default name of a key document, the index document create_index
// sends, and the reading of listIndexes, $collStats and $indexStats replies into IndexInfo.
#pragma once

#include "error.h"
#include "platform/mongo/bson.h"

#include <boost/json/value.hpp>

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvendix::commands::indexes {

// "text", "2dsphere", ... (the first field whose value is a string), "wildcard" (the first field
// whose name holds "$**"), else "regular".
std::string index_kind(const bson_t& keys);

// field_value joined by "_": strings as they are, numbers truncated to whole numbers, others "1".
std::string default_index_name(const bson_t& keys);

// The index document createIndexes gets from the key and option texts (shell syntax; blank = {}), and
// the name create_index answers. Fails with the texts' "parse." codes.
struct IndexSpec {
  mongo::Bson spec;
  std::string name;
};
Result<IndexSpec> build_index_spec(std::string_view keys_text, std::string_view options_text);

// The document elements of reply.cursor.firstBatch, in order; none when the shape differs.
std::vector<mongo::Bson> listed_specs(const bson_t& reply);

using SizeMap = std::map<std::string, double, std::less<>>;
struct Usage {
  double ops = 0;
  boost::json::value since;  // null when absent
};
using UsageMap = std::map<std::string, Usage, std::less<>>;

// storageStats.indexSizes of one $collStats document: name -> bytes, numbers only.
SizeMap read_sizes(const bson_t& coll_stats);
// One $indexStats document into the map; a later document of the same name replaces the earlier.
void add_usage(UsageMap& usage, const bson_t& index_stats);

// One IndexInfo object, keys in the order the page reads them. "raw", which the details dialog
// shows, is the listed document as canonical Extended JSON text (relaxed would round an Int64
// beyond 2^53 and show 5.0 as 5) and the page also reads a key pattern's order from it; the other
// fields are relaxed values.
boost::json::value index_info(const bson_t& spec, const SizeMap& sizes, const UsageMap& usage);

}  // namespace orvendix::commands::indexes
