/*
 * Runs reads against one collection and turns the replies into JSON. A find goes from the user's
 * query through parse and find_options to a cursor, whose documents are written as text one at a
 * time by DocsArray. Counts and distinct values share parse_filter and build a small JSON value
 * instead. Each call returns at its first failure, whether in the connection, the user's text or
 * the server's reply. Every read carries a maxTimeMS, so the server bounds its own work.
 */
#include "commands/documents/queries.h"

#include "commands/documents_text.h"
#include "ejson.h"
#include "shell_parser.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <chrono>

namespace orvendix::commands::documents {

namespace json = boost::json;
using Clock = std::chrono::steady_clock;

namespace {

std::int64_t millis(std::chrono::milliseconds d) { return std::int64_t(d.count()); }

// An absent filter and an empty text take the same path: both reach the parser as an empty view.
Result<mongo::Bson> parse_filter(const std::optional<std::string>& text) {
  return shell_parser::parse_document(text ? std::string_view(*text) : std::string_view{});
}

}  // namespace

Result<mongo::Bson> find_options(const ParsedFind& find) {
  // Two levels: the outer result fails when the collation is bad, while a good result may still
  // hold no collation, in which case the option is left out.
  auto collation = find.driver_collation();
  if (!collation) return std::move(collation).error();
  mongo::Bson opts = mongo::make_bson();
  if (find.projection) bson_append_document(opts.get(), "projection", -1, find.projection->get());
  if (find.sort) bson_append_document(opts.get(), "sort", -1, find.sort->get());
  if (*collation) bson_append_document(opts.get(), "collation", -1, (*collation)->get());
  find.append_hint(opts.get(), "hint");
  // One number serves as both limit and batchSize: without a limit both are 20, with a limit of
  // 500 both are 500.
  const std::int64_t limit = find.limit.value_or(kDefaultFindLimit);
  bson_append_int64(opts.get(), "limit", -1, limit);
  // The whole page in the first batch: one round trip, where a server's default first batch
  // (101 documents) would need a getMore for a larger page.
  bson_append_int64(opts.get(), "batchSize", -1, limit);
  // The option is a signed 64-bit integer, so a larger unsigned skip is capped at INT64_MAX; a
  // plain cast would turn it negative.
  if (find.skip) bson_append_int64(opts.get(), "skip", -1, std::int64_t(std::min<std::uint64_t>(*find.skip, INT64_MAX)));
  bson_append_int64(opts.get(), "maxTimeMS", -1, millis(find.time_limit));
  return opts;
}

Result<std::string> find_documents(const AppState& state, std::string_view conn_id, std::string_view db,
                                   std::string_view coll, FindQuery query, const runtime::CancellationToken* cancel) {
  auto pool = state.client(conn_id);
  if (!pool) return std::move(pool).error();
  auto parsed = parse(std::move(query));
  if (!parsed) return std::move(parsed).error();
  bson_error_t names_error;
  // The query's time limit is passed here as well as in the options, so parsing has to come before
  // the collection is opened.
  auto collection = (*pool)->collection(db, coll, parsed->time_limit, &names_error);
  if (!collection) return AppError::from(names_error);

  // Started after the connection lookup, the parse and the opening of the collection, so none of
  // them counts in elapsedMs.
  const auto start = Clock::now();
  auto opts = find_options(*parsed);
  if (!opts) return std::move(opts).error();
  auto cursor = collection->find(*parsed->filter, opts->get());
  DocsArray docs("{\"docs\":");
  const bson_t* doc;
  // The cursor lends each document until the next call, so it must be written out before the loop
  // goes round. Cancellation is tested after each document; a wait inside next() is not cut short
  // by this test.
  while (cursor->next(&doc)) {
    docs.add(*doc);  // straight from the cursor's buffer
    if (cancel && cancel->is_cancelled()) return AppError("job.cancelled");
  }
  bson_error_t error;
  const bson_t* reply = nullptr;
  // next() returns false both at the end and on an error, so only this check tells a complete
  // answer from a broken one.
  if (cursor->failed(&error, &reply)) return AppError::from(error, reply);
  // Writing is interleaved with reading, so its time is taken off: 30 ms in the loop with 8 ms of
  // converting is reported as about 22 ms.
  const auto elapsed = Clock::now() - start - docs.converting();
  return std::move(docs).finish(",\"elapsedMs\":" + ms_json(std::chrono::duration<double, std::milli>(elapsed).count()) + "}",
                                /*ordered_texts=*/true);
}

Result<json::value> count_documents(const AppState& state, std::string_view conn_id, std::string_view db,
                                    std::string_view coll, const std::optional<std::string>& filter_text,
                                    std::optional<std::uint64_t> max_time_ms) {
  auto pool = state.client(conn_id);
  if (!pool) return std::move(pool).error();
  auto filter = parse_filter(filter_text);
  if (!filter) return std::move(filter).error();

  // Zero and absent both mean the default limit, so a caller cannot ask for unlimited time: 5000
  // stays 5000, 0 becomes kDefaultTimeLimit. The value bounds both the collection opened below and
  // the server's work.
  const std::int64_t limit =
      max_time_ms && *max_time_ms > 0 ? std::int64_t(std::min<std::uint64_t>(*max_time_ms, INT64_MAX))
                                      : millis(kDefaultTimeLimit);
  bson_error_t error;
  auto collection = (*pool)->collection(db, coll, std::chrono::milliseconds(limit), &error);
  if (!collection) return AppError::from(error);
  mongo::Bson opts = mongo::make_bson();
  bson_append_int64(opts.get(), "maxTimeMS", -1, limit);
  // The estimate accepts no filter, so it can answer only when there is nothing to filter on; one
  // field is enough to require the exact count.
  const bool estimated = bson_empty(filter->get());
  mongo::Reply reply;
  const std::int64_t n =
      estimated ? mongoc_collection_estimated_document_count(collection->get(), opts.get(), nullptr, reply.get(), &error)
                : mongoc_collection_count_documents(collection->get(), filter->get(), opts.get(), nullptr, reply.get(), &error);
  // The driver signals failure with -1, which must be caught before the cast to unsigned below.
  if (n < 0) return AppError::from(error, reply.ptr());
  json::object out;
  out.emplace("count", std::uint64_t(n));
  out.emplace("estimated", estimated);
  return json::value(std::move(out));
}

Result<json::value> distinct_values(const AppState& state, std::string_view conn_id, std::string_view db,
                                    std::string_view coll, std::string_view field,
                                    const std::optional<std::string>& filter_text) {
  auto filter = parse_filter(filter_text);
  if (!filter) return std::move(filter).error();
  auto collection = orvendix::collection(state, conn_id, db, coll);
  if (!collection) return std::move(collection).error();

  mongo::Bson cmd = mongo::make_bson();
  // The server takes the first field of a command as its name, so "distinct" has to be appended
  // first. Lengths are passed explicitly because a string_view need not end in NUL.
  bson_append_utf8(cmd.get(), "distinct", -1, coll.data(), int(coll.size()));
  bson_append_utf8(cmd.get(), "key", -1, field.data(), int(field.size()));
  bson_append_document(cmd.get(), "query", -1, filter->get());
  bson_append_int64(cmd.get(), "maxTimeMS", -1, kDistinctTimeLimitMs);
  mongo::Reply reply;
  bson_error_t error;
  if (!mongoc_collection_read_command_with_opts(collection->get(), cmd.get(), nullptr, nullptr, reply.get(), &error))
    return AppError::from(error, reply.ptr());

  bson_iter_t it, child;
  // Checks the reply's shape before entering it; the recurse call sets `child` just before the
  // first element.
  if (!bson_iter_init_find(&it, reply.ptr(), "values") || !BSON_ITER_HOLDS_ARRAY(&it) || !bson_iter_recurse(&it, &child))
    return AppError("mongo").detail("the distinct reply has no list of values");
  // The size is tested before the iterator moves, so reading stops at 1000 values and the rest are
  // dropped without a sign in the answer.
  json::array values;
  while (values.size() < kDistinctValueCap && bson_iter_next(&child)) values.push_back(ejson::bson_to_relaxed(child));
  return json::value(std::move(values));
}

}  // namespace orvendix::commands::documents
