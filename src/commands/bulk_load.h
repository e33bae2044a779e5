// What the import and the restore share: dropping a target collection and inserting a batch of
// documents with one insert-many call. Blocking: run them on the blocking pool.
#pragma once

#include "error.h"
#include "platform/mongo/client_pool.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvendix::commands {

struct WriteError {
  std::size_t index;     // position in the batch
  std::string message;   // the server's
};

struct BatchOutcome {
  std::uint64_t inserted = 0;            // as the server counted them
  std::vector<WriteError> write_errors;  // documents the server refused
  // A failure of the batch as a whole that still left a reply (a write-concern error); the
  // documents the server counted stay counted, but the batch is not a success.
  std::optional<AppError> batch_error;
  // Anything else (network, authorisation, server selection): nothing is known of the batch.
  std::optional<AppError> fatal;
};

// Inserts the documents as they are (no client-side checks: the server judges each), in order
// and stopping at the first refusal when `ordered`, else trying every one.
BatchOutcome insert_batch(const mongo::Collection& coll, const std::vector<const bson_t*>& docs, bool ordered);

// The counts of a job that goes on past failed records, and the first 50 failures, in order.
struct JobTally {
  std::uint64_t inserted = 0, failed = 0;
  boost::json::array errors;
  bool cancelled = false;

  // Keeps the failure while fewer than 50 are kept; the counters are the caller's.
  void keep(const AppError& e) {
    if (errors.size() < 50) errors.push_back(e.to_value());
  }
  // {inserted, failed, errors, cancelled}
  boost::json::object to_object() && {
    boost::json::object o;
    o.emplace("inserted", inserted);
    o.emplace("failed", failed);
    o.emplace("errors", std::move(errors));
    o.emplace("cancelled", cancelled);
    return o;
  }
};

// Drops the collection; one that does not exist is no error (code 26, or servers that answer
// only "ns not found").
Status drop_collection(const mongo::Collection& coll);

}  // namespace orvendix::commands
