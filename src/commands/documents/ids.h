// Document identity, pure: BSON equality of identifiers, reading an identifier the page sends
// back, the replacement document of an edit and the identifiers given before an insert. Any thread.
#pragma once

#include "error.h"
#include "platform/mongo/bson.h"
#include "platform/mongo/bson_value.h"

#include <boost/json/value.hpp>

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

}  // namespace orvendix::commands::documents
