// The restore job: chosen entries of a dump into target collections of an open connection, with
// their options, views and indexes, the documents sent as read in unordered batches. Blocking:
// run it on the blocking pool; the data files are read by a worker of that pool.
#pragma once

#include "commands/dump/format.h"
#include "commands/dump/inspect.h"
#include "error.h"
#include "platform/mongo/client_pool.h"
#include "platform/runtime/cancellation.h"

#include <boost/json/value.hpp>
#include <boost/json/value_to.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace orvendix::commands::dump {

struct RestoreItem {
  RestoreEntry entry;
  std::string target_db, target_coll;
};
struct RestoreRequest {
  std::string conn_id;
  std::vector<RestoreItem> items;
  bool drop_first = false;
  bool restore_indexes = true;
  std::string job_id;
};
boost::json::result<RestoreItem> tag_invoke(boost::json::try_value_to_tag<RestoreItem>, const boost::json::value& v);
boost::json::result<RestoreRequest> tag_invoke(boost::json::try_value_to_tag<RestoreRequest>, const boost::json::value& v);

// (inserted, failed)
using RestoreProgress = std::function<void(std::uint64_t, std::uint64_t)>;

// {inserted, failed, errors (the first 50), cancelled, collections: [{targetDb, targetColl,
// inserted, failed, indexes, isView}]}.
Result<boost::json::value> restore_inner(mongo::ClientPool& pool, RestoreRequest request,
                                         const runtime::CancellationToken& token, const RestoreProgress& progress);

// One raw document of a data file, as read.
struct RawDoc {
  std::unique_ptr<std::uint8_t[]> data;
  std::uint32_t len = 0;
};
struct EndOfData {};
// The next document at `offset` (advanced past it): "tools.truncatedBson" or "tools.badBson"
// with `offset`, or "io".
std::variant<RawDoc, EndOfData, AppError> read_bson_doc(ByteReader& reader, std::uint64_t& offset);

inline constexpr std::int64_t kMaxDocument = 16793600;  // 16 MiB and 16 KiB

// {create: name, ...options but temp, flags, create and autoIndexId}.
mongo::Bson create_command(std::string_view name, const Metadata& metadata);
// The index to send: none for "_id_" and clustered indexes; the others without "ns".
std::optional<mongo::Bson> index_spec(const bson_t& index);

}  // namespace orvendix::commands::dump
