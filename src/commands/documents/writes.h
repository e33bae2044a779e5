// The document writes: insert, replace by _id, update many, delete by _id, delete many. Each
// call parses the user's texts, then blocks on one driver write (run it on the blocking pool).
#pragma once

#include "error.h"
#include "platform/mongo/bson.h"
#include "platform/mongo/bson_value.h"
#include "state.h"

#include <boost/json/value.hpp>

#include <string_view>
#include <vector>

namespace orvendix::commands::documents {

// BSON equality as the _id check needs it: same type and contents; documents field by field
// whatever their order; arrays in order; doubles numerically (NaN equals nothing); an Int32 and
// an Int64 of the same number differ.
bool bson_equal(const bson_value_t& a, const bson_value_t& b);

// An identifier sent back by the page (canonical or relaxed Extended JSON, or plain JSON); "other"
// with the reader's message when it is not valid.
Result<mongo::BsonValue> read_id(const boost::json::value& id);

// The document with `_id` set to `id`: an existing `_id` keeps its place, a missing one is
// appended last. "docs.idImmutable" when the document holds a different `_id`, and
// "docs.emptyReplacement" when it holds no field at all: replacing with it would reduce the
// stored document to its `_id`.
Result<mongo::Bson> replacement(const bson_t& doc, const bson_value_t& id);

// Each document with an `_id`: a fresh ObjectId, placed first, for those without one.
std::vector<mongo::Bson> with_ids(std::vector<mongo::Bson> docs);

// The commands, by their JSON results (see the command table in documents.cpp).
Result<boost::json::value> insert_documents(const AppState& state, std::string_view conn_id, std::string_view db,
                                            std::string_view coll, std::string_view documents);
Result<boost::json::value> replace_document(const AppState& state, std::string_view conn_id, std::string_view db,
                                            std::string_view coll, const boost::json::value& id,
                                            std::string_view document);
Result<boost::json::value> update_many(const AppState& state, std::string_view conn_id, std::string_view db,
                                       std::string_view coll, std::string_view filter, std::string_view update);
Result<boost::json::value> delete_document(const AppState& state, std::string_view conn_id, std::string_view db,
                                           std::string_view coll, const boost::json::value& id);
Result<boost::json::value> delete_many(const AppState& state, std::string_view conn_id, std::string_view db,
                                       std::string_view coll, std::string_view filter);

}  // namespace orvendix::commands::documents
