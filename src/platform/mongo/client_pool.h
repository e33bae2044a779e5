// Thin RAII layer over libmongoc's client pool. A pool is shared-owned: whoever holds a lease,
// a collection or a cursor keeps the pool alive, so closing a connection never frees a pool that
// a running command still uses. Every call here blocks: run it off the GTK thread.
#pragma once

#include "platform/mongo/bson.h"

#include <mongoc/mongoc.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace orvendix::mongo {

// A driver failure as reported: the error and, where the server answered, its reply.
struct Failure {
  bson_error_t error{};
  Reply reply;
};

class ClientPool;

// One client popped from a pool; pushed back when the last holder lets go.
class ClientLease {
 public:
  // `own`: a client of its own (not from the pool), destroyed with the lease.
  ClientLease(std::shared_ptr<ClientPool> pool, mongoc_client_t* client, bool own = false)
      : pool_(std::move(pool)), client_(client), own_(own) {}
  ~ClientLease();
  ClientLease(const ClientLease&) = delete;
  ClientLease& operator=(const ClientLease&) = delete;

  mongoc_client_t* get() const { return client_; }

  // Runs a command in database `db`; false and `failure` filled in on any failure.
  bool command(std::string_view db, const bson_t& cmd, bson_t* reply, bson_error_t* error) const;

 private:
  std::shared_ptr<ClientPool> pool_;
  mongoc_client_t* client_;
  bool own_;
};

class Cursor {
 public:
  Cursor(std::shared_ptr<ClientLease> lease, mongoc_cursor_t* cursor)
      : lease_(std::move(lease)), cursor_(cursor) {}
  ~Cursor() { mongoc_cursor_destroy(cursor_); }
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;

  // The next document (valid until the next call), or false at the end or on failure.
  bool next(const bson_t** doc) { return mongoc_cursor_next(cursor_, doc); }
  // True when the cursor failed; the error and the server's reply (may be null) are filled in.
  bool failed(bson_error_t* error, const bson_t** reply) const {
    return mongoc_cursor_error_document(cursor_, error, reply);
  }
  mongoc_cursor_t* get() const { return cursor_; }

 private:
  std::shared_ptr<ClientLease> lease_;  // outlives cursor_ (declared first, destroyed last)
  mongoc_cursor_t* cursor_;
};

// A collection handle with default options; keeps its client leased while it lives.
class Collection {
 public:
  Collection(std::shared_ptr<ClientLease> lease, mongoc_collection_t* coll)
      : lease_(std::move(lease)), coll_(coll) {}
  ~Collection() {
    if (coll_) mongoc_collection_destroy(coll_);
  }
  Collection(Collection&& o) noexcept : lease_(std::move(o.lease_)), coll_(o.coll_) { o.coll_ = nullptr; }
  Collection& operator=(Collection&&) = delete;
  Collection(const Collection&) = delete;

  mongoc_collection_t* get() const { return coll_; }
  const std::shared_ptr<ClientLease>& lease() const { return lease_; }

  bool insert_one(const bson_t& doc, const bson_t* opts, Failure& failure) const;
  bool insert_many(const bson_t* const* docs, std::size_t n, const bson_t* opts, Failure& failure) const;
  std::unique_ptr<Cursor> find(const bson_t& filter, const bson_t* opts) const;

 private:
  std::shared_ptr<ClientLease> lease_;
  mongoc_collection_t* coll_;
};

class ClientPool : public std::enable_shared_from_this<ClientPool> {
 public:
  // Opens a pool for a connection string; nullptr with `error` set when the string is refused.
  // Server errors use the driver's version 2 error domains (server codes in MONGOC_ERROR_SERVER).
  static std::shared_ptr<ClientPool> open(std::string_view uri, bson_error_t* error);
  // The same for a parsed connection string (copied), e.g. one whose options the caller filled in.
  // `stretch_socket`: its socket time-out is the program's choice, not the user's, and gives way
  // to a longer server-side limit (lease(server_limit)).
  static std::shared_ptr<ClientPool> open(const mongoc_uri_t& uri, bson_error_t* error, bool stretch_socket = false);
  ClientPool(const ClientPool&) = delete;
  ClientPool& operator=(const ClientPool&) = delete;

  // What a socket waits beyond an operation's server-side time limit before the driver gives up.
  static constexpr std::chrono::milliseconds kSocketMargin{15000};

  // Pops a client (waits while all are in use).
  std::shared_ptr<ClientLease> lease();
  // A client for an operation the server may run for up to `server_limit`: a pooled one when the
  // connection's socket time-out outlasts the limit by kSocketMargin or was set by the connection
  // string, else a client of its own (same connection string, a socket time-out of limit +
  // margin), closed with the lease. So a long limit the user asked for is never cut short by the
  // program's own socket time-out, and short ones keep its bound.
  std::shared_ptr<ClientLease> lease(std::chrono::milliseconds server_limit);
  // A collection of `db` through a fresh lease; the names go to the driver unchanged.
  Collection collection(std::string_view db, std::string_view coll);
  Collection collection(std::string_view db, std::string_view coll, std::chrono::milliseconds server_limit);

 private:
  friend class ClientLease;
  struct UriDeleter {
    void operator()(mongoc_uri_t* u) const { mongoc_uri_destroy(u); }
  };
  struct PoolDeleter {
    void operator()(mongoc_client_pool_t* p) const { mongoc_client_pool_destroy(p); }
  };
  using Uri = std::unique_ptr<mongoc_uri_t, UriDeleter>;
  using Pool = std::unique_ptr<mongoc_client_pool_t, PoolDeleter>;
  // Only open() makes pools, and always as shared_ptr (leases hold them).
  struct Token {};

 public:
  ClientPool(Token, Uri uri, Pool pool) : uri_(std::move(uri)), pool_(std::move(pool)) {}

 private:
  Uri uri_;    // outlives pool_ (declared first, destroyed last)
  Pool pool_;
  bool stretch_socket_ = false;
};

}  // namespace orvendix::mongo
