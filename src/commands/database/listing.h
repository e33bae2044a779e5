// Reading the server's database and collection listings and statistics replies into the records
// the page receives, and building the create and rename commands. Pure; any thread.
#pragma once

#include "error.h"
#include "platform/mongo/bson.h"

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace orvendix::commands::database {

// A listDatabases reply as [{name, sizeOnDisk, empty}]. Full listing: every entry needs "name",
// a non-negative whole "sizeOnDisk" and "empty", and the list is sorted by name bytes (stable).
// Names only: sizeOnDisk 0, empty false, in the server's order. "mongo" when an entry cannot be
// read.
Result<boost::json::value> read_databases(const bson_t& reply, bool names_only);

// One listCollections entry as {name, kind, readOnly, options}; "mongo" when it has no name or a
// type other than "collection", "view" or "timeseries".
Result<boost::json::value> read_collection(const bson_t& entry);

// The creation options the page is shown, in relaxed Extended JSON: only the known keys, in a
// fixed order; null when one of them has a value of the wrong type.
boost::json::value creation_options(const bson_t& options);

// Sorts {name, ...} objects by the bytes of their names, keeping the order of equal names.
void sort_by_name(boost::json::array& list);

// {create: coll} followed by the fields of the options text (a `create` field there renames the
// collection in place); a "parse." error when the text is not a document.
Result<mongo::Bson> create_command(std::string_view coll, const std::optional<std::string>& options);

// {renameCollection: "db.from", to: "db.to"}, to be run on "admin"; never replaces a target.
mongo::Bson rename_command(std::string_view db, std::string_view from, std::string_view to);

// {collections, views, objects, dataSize, storageSize, indexes, indexSize, fsUsedSize}: each the
// reply's number as a double, or null when missing, not a number or not finite.
boost::json::value database_stats(const bson_t& reply);

// {count, size, avgObjSize, storageSize, totalIndexSize, nIndexes, capped} from the first
// document of a $collStats aggregation (null when there was none): its "storageStats" document's
// numbers, 0 when missing; capped only when a boolean true.
boost::json::value collection_stats(const bson_t* first);

}  // namespace orvendix::commands::database
