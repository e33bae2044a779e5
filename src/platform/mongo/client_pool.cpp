/*
 * Opens libmongoc client pools and lends their clients out as shared leases, through which
 * commands, inserts and finds run. A collection holds its lease and hands it on to the cursors it
 * makes, so the client is given up only when the last of them is gone. An operation with a long
 * server-side limit may get a client made for it alone, which is destroyed instead of pushed back.
 */
#include "platform/mongo/client_pool.h"

#include "platform/mongo/init.h"

#include <algorithm>

namespace orvendix::mongo {

// pool_ is released only after this body has run, so the push reaches a live pool even when this
// lease was its last holder.
ClientLease::~ClientLease() {
  if (own_)
    mongoc_client_destroy(client_);
  else
    mongoc_client_pool_push(pool_->pool_.get(), client_);
}

bool ClientLease::command(std::string_view db, const bson_t& cmd, bson_t* reply,
                          bson_error_t* error) const {
  return mongoc_client_command_simple(client_, std::string(db).c_str(), &cmd, nullptr, reply, error);
}

bool Collection::insert_one(const bson_t& doc, const bson_t* opts, Failure& failure) const {
  return mongoc_collection_insert_one(coll_, &doc, opts, failure.reply.get(), &failure.error);
}

bool Collection::insert_many(const bson_t* const* docs, std::size_t n, const bson_t* opts,
                             Failure& failure) const {
  return mongoc_collection_insert_many(coll_, const_cast<const bson_t**>(docs), n, opts,
                                       failure.reply.get(), &failure.error);
}

std::unique_ptr<Cursor> Collection::find(const bson_t& filter, const bson_t* opts) const {
  // A find that fails still yields a cursor: the error shows up through Cursor::failed() once
  // next() has returned false.
  return std::make_unique<Cursor>(lease_, mongoc_collection_find_with_opts(coll_, &filter, opts, nullptr));
}

std::shared_ptr<ClientPool> ClientPool::open(std::string_view uri_text, bson_error_t* error) {
  init();
  Uri uri(mongoc_uri_new_with_error(std::string(uri_text).c_str(), error));
  if (!uri) return nullptr;
  return open(*uri, error);
}

std::shared_ptr<ClientPool> ClientPool::open(const mongoc_uri_t& uri_in, bson_error_t* error, bool stretch_socket) {
  init();
  Uri uri(mongoc_uri_copy(&uri_in));
  Pool pool(mongoc_client_pool_new_with_error(uri.get(), error));
  if (!pool) return nullptr;
  // libmongoc wants the error version set before the first client is popped.
  mongoc_client_pool_set_error_api(pool.get(), MONGOC_ERROR_API_VERSION_2);
  auto opened = std::make_shared<ClientPool>(Token{}, std::move(uri), std::move(pool));
  opened->stretch_socket_ = stretch_socket;
  return opened;
}

std::shared_ptr<ClientLease> ClientPool::lease() {
  return std::make_shared<ClientLease>(shared_from_this(), mongoc_client_pool_pop(pool_.get()));
}

std::shared_ptr<ClientLease> ClientPool::lease(std::chrono::milliseconds server_limit) {
  constexpr std::int32_t driver_default = 300000;
  const std::int64_t socket = mongoc_uri_get_option_as_int32(uri_.get(), MONGOC_URI_SOCKETTIMEOUTMS, driver_default);
  const std::int64_t limit = server_limit.count();
  // Saturates instead of overflowing when the limit is close to INT64_MAX.
  const std::int64_t wanted = limit > INT64_MAX - kSocketMargin.count() ? INT64_MAX : limit + kSocketMargin.count();
  // With a socket time-out of 300000 ms, a limit of 285000 needs exactly 300000 and takes a pooled
  // client; 290000 needs 305000 and gets its own.
  if (!stretch_socket_ || socket == 0 || wanted <= socket) return lease();  // 0: the socket waits for ever
  Uri uri(mongoc_uri_copy(uri_.get()));
  // The option is a 32-bit number of milliseconds, so longer waits are capped at INT32_MAX.
  mongoc_uri_set_option_as_int32(uri.get(), MONGOC_URI_SOCKETTIMEOUTMS, std::int32_t(std::min<std::int64_t>(wanted, INT32_MAX)));
  mongoc_client_t* client = mongoc_client_new_from_uri(uri.get());
  if (!client) return lease();
  // A client made outside the pool doesn't inherit the pool's error version; without this its
  // server errors would come in other domains.
  mongoc_client_set_error_api(client, MONGOC_ERROR_API_VERSION_2);
  return std::make_shared<ClientLease>(shared_from_this(), client, true);
}

Collection ClientPool::collection(std::string_view db, std::string_view coll, std::chrono::milliseconds server_limit) {
  auto l = lease(server_limit);
  mongoc_collection_t* c =
      mongoc_client_get_collection(l->get(), std::string(db).c_str(), std::string(coll).c_str());
  return Collection(std::move(l), c);
}

Collection ClientPool::collection(std::string_view db, std::string_view coll) {
  auto l = lease();
  mongoc_collection_t* c =
      mongoc_client_get_collection(l->get(), std::string(db).c_str(), std::string(coll).c_str());
  return Collection(std::move(l), c);
}

}  // namespace orvendix::mongo
