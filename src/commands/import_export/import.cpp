/*
 * Loads a file into a collection with two cooperating threads of work. A Reader parses the file on
 * the blocking pool and sends documents and per-record errors through a bounded channel;
 * import_file receives them, groups the documents into batches and inserts them. Failures of both
 * sides are gathered in one Tally, which becomes the result. The drop of the old collection waits
 * until the start of the file has been seen. preview_import uses the same parser directly, without
 * a worker or a database.
 */
#include "commands/import_export/import.h"

#include "commands/bulk_load.h"
#include "commands/request_fields.h"
#include "ejson.h"
#include "platform/runtime/channel.h"
#include "platform/runtime/runtime.h"

#include <boost/json/object.hpp>

#include <exception>
#include <future>

namespace orvendix::commands::import_export {

namespace json = boost::json;

json::result<ImportRequest> tag_invoke(json::try_value_to_tag<ImportRequest>, const json::value& v) {
  ImportRequest r;
  RequestFields f(v);
  f.required("connId", r.conn_id).required("db", r.db).required("coll", r.coll).required("path", r.path)
      .required("jobId", r.job_id).optional("dropFirst", r.drop_first).optional("stopOnError", r.stop_on_error);
  if (!f.ok()) return f.error();
  // The reading options are not nested: they are taken from the same object as the other request
  // fields.
  auto options = json::try_value_to<ReadOptions>(v);
  if (options.has_error()) return options.error();
  r.options = std::move(options.value());
  return r;
}

namespace {

// The reader can run at most four batches ahead of the inserts, which bounds the memory used for a
// large file.
constexpr std::size_t kChannel = 4000;
constexpr std::size_t kBatch = 1000;

// Every failure counts: a record that could not be read, a document the server refused.
struct Tally : JobTally {
  void record(const AppError& e) {
    ++failed;
    keep(e);
  }
};

// The reader worker: reads the file into the channel on the blocking pool.
class Reader {
 public:
  Reader(const ImportRequest& request, const runtime::CancellationToken& token)
      : channel_(std::make_shared<runtime::BoundedChannel<RecordItem>>(kChannel)) {
    auto done = std::make_shared<std::promise<Status>>();
    finished_ = done->get_future();
    // The worker takes its own copies of the path, options and token, and shares only the channel
    // and the promise with this object.
    runtime::Runtime::get().spawn_blocking([channel = channel_, done, path = request.path, options = request.options, token] {
      Status status = ok_status();
      try {
        auto read = read_documents(path, options, [&](RecordItem item) {
          if (token.is_cancelled()) return false;
          return channel->send(std::move(item));
        });
        if (!read) status = std::move(read).error();
      } catch (const std::exception& e) {
        status = AppError("other").detail(e.what());
      } catch (...) {
        status = AppError("other").detail("the file reader failed");
      }
      // Reached on every path, since exceptions are turned into a status above: without the close
      // the consumer would go on waiting for an item, and without the value finish() would get no
      // outcome.
      channel->close_sender();
      done->set_value(std::move(status));
    });
  }
  // Closes the channel (a reader waiting to send stops) and waits for the worker's outcome.
  ~Reader() { (void)finish(); }

  std::optional<RecordItem> next(const runtime::CancellationToken& token) { return channel_->receive(token); }
  Status finish() {
    // get() uses up the future, so a second call, such as the destructor's after an explicit
    // finish(), returns ok and a read error is recorded once.
    if (!finished_.valid()) return ok_status();
    channel_->close_receiver();
    return finished_.get();
  }

 private:
  std::shared_ptr<runtime::BoundedChannel<RecordItem>> channel_;
  std::future<Status> finished_;
};

}  // namespace

Result<json::value> import_file(const AppState& state, const ImportRequest& request, const runtime::CancellationToken& token,
                                const ImportProgress& progress) {
  auto pool = state.client(request.conn_id);
  if (!pool) return std::move(pool).error();
  auto checked = collection(**pool, request.db, request.coll);
  if (!checked) return std::move(checked).error();
  mongo::Collection& coll = *checked;
  Tally tally;
  Reader reader(request, token);
  // Counts the records in file order, failed ones included, so that a reported index refers to the
  // file and not to the documents inserted.
  std::uint64_t next_index = 0;

  // The first document (or the end) comes before the drop: a file that cannot be read, or that
  // yields only failures before it ends or stops the import, is reported and the collection
  // stays as it was. An empty file still replaces it.
  std::optional<RecordItem> first = reader.next(token);
  bool stopped = false;
  while (first && std::holds_alternative<AppError>(*first)) {
    ++next_index;
    tally.record(std::get<AppError>(*first));
    if (request.stop_on_error) {
      stopped = true;
      break;
    }
    first = reader.next(token);
  }
  // A cancellation during the first reads ends the import before the drop, so the collection is
  // untouched.
  if (token.is_cancelled()) {
    tally.cancelled = true;
    progress(0, 0, tally.failed);
    return json::value(std::move(tally).to_object());
  }
  if (!first) {
    // The channel closed without a document; the worker's status tells an empty file from one that
    // could not be read. Three bad records and nothing else leave failed at 3, so the import stops
    // before the drop.
    if (Status read = reader.finish(); !read) tally.record(read.error());
    stopped = stopped || tally.failed > 0;
  }
  if (stopped) {
    progress(0, 0, tally.failed);
    return json::value(std::move(tally).to_object());
  }
  if (request.drop_first) {
    if (auto dropped = drop_collection(coll); !dropped) return std::move(dropped).error();
  }

  std::vector<mongo::Bson> batch;
  std::vector<std::uint64_t> batch_index;  // each document's record number in the file
  batch.reserve(kBatch);
  // Inserts the batch; false when the import must end (an ordered import meeting a failure).
  auto insert = [&]() -> Result<bool> {
    std::vector<const bson_t*> docs;
    // The pointers borrow from `batch`, which must stay unchanged until insert_batch returns.
    docs.reserve(batch.size());
    for (const auto& d : batch) docs.push_back(d.get());
    BatchOutcome outcome = insert_batch(coll, docs, request.stop_on_error);
    if (outcome.fatal) return std::move(*outcome.fatal);
    tally.inserted += outcome.inserted;
    for (const auto& w : outcome.write_errors) {
      // The server reports positions within the batch. If record 1 could not be read, batch_index
      // is {0, 2}, and an error at position 1 is reported for record 2.
      const std::uint64_t index = w.index < batch_index.size() ? batch_index[w.index] : w.index;
      tally.record(AppError("import.docFailed").with("index", index).detail(w.message));
    }
    if (outcome.batch_error) tally.record(*outcome.batch_error);
    batch.clear();
    batch_index.clear();
    const bool failed = !outcome.write_errors.empty() || outcome.batch_error;
    return !(request.stop_on_error && failed);
  };

  std::optional<RecordItem> item = std::move(first);
  // The document read before the drop goes through the loop first; after that each pass takes a
  // new item from the reader.
  bool have = item.has_value();
  for (;;) {
    if (!have) {
      item = reader.next(token);
      if (token.is_cancelled()) {
        // Documents still waiting in the batch are not inserted; those of earlier batches stay in
        // the collection.
        tally.cancelled = true;
        break;
      }
    }
    have = false;
    const bool ended = !item;
    if (item) {
      const std::uint64_t index = next_index++;
      if (auto* doc = std::get_if<mongo::Bson>(&*item)) {
        batch.push_back(std::move(*doc));
        batch_index.push_back(index);
      } else {
        tally.record(std::get<AppError>(*item));
        if (request.stop_on_error) break;
      }
    }
    // The end of the file flushes a partial batch: 2500 documents go out as 1000, 1000 and 500.
    if (batch.size() >= kBatch || (ended && !batch.empty())) {
      auto go_on = insert();
      if (!go_on) return std::move(go_on).error();
      if (!*go_on) break;
      progress(tally.inserted, std::nullopt, tally.failed);
    }
    if (ended) break;
  }
  // Also needed after an early break, when the worker may still be waiting to send.
  if (Status read = reader.finish(); !read) tally.record(read.error());
  progress(tally.inserted, tally.inserted, tally.failed);
  return json::value(std::move(tally).to_object());
}

Result<json::value> preview_import(const std::string& path, const ReadOptions& options, std::uint64_t limit) {
  json::array docs, errors;
  auto headers = read_documents(path, options, [&](RecordItem item) {
    if (auto* doc = std::get_if<mongo::Bson>(&item)) docs.push_back(ejson::bson_to_relaxed(**doc));
    else errors.push_back(std::get<AppError>(item).to_value());
    // Errors count towards the limit too: with a limit of 3, two documents and one bad record end
    // the reading. The test comes after the item is added, so a limit of 0 still gives one.
    return docs.size() + errors.size() < limit;
  });
  if (!headers) return std::move(headers).error();
  json::object out;
  json::array names;
  for (auto& h : *headers) names.emplace_back(h);
  out.emplace("headers", std::move(names));
  out.emplace("docs", std::move(docs));
  out.emplace("errors", std::move(errors));
  return json::value(std::move(out));
}

}  // namespace orvendix::commands::import_export
