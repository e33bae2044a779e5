/*
 * Restores chosen dump entries into target collections in two passes. restore_inner turns each
 * item into a checked Target, then walks items and targets in step: drop, create, load, index. For
 * a data file, restore_file starts a blocking-pool task that parses documents with read_bson_doc
 * and hands them over a bounded channel, while the calling thread groups them into batches and
 * inserts them. One RestoreTally runs through the job: refused documents and indexes are kept
 * there and the work goes on, whereas a returned error ends the job. Both ends of the channel
 * watch the same cancellation token.
 */
#include "commands/dump/restore.h"

#include "commands/bulk_load.h"
#include "commands/request_fields.h"
#include "commands/common.h"
#include "platform/mongo/names.h"
#include "platform/runtime/channel.h"
#include "platform/runtime/runtime.h"
#include "shell_parser/reader.h"

#include "state.h"
#include <boost/json/object.hpp>

#include <algorithm>
#include <cstring>
#include <exception>
#include <future>
#include <set>

namespace orvendix::commands::dump {

namespace json = boost::json;
namespace fs = std::filesystem;

json::result<RestoreItem> tag_invoke(json::try_value_to_tag<RestoreItem>, const json::value& v) {
  RestoreItem r;
  RequestFields f(v);
  f.required("sourceDb", r.entry.source_db).required("sourceColl", r.entry.source_coll)
      .optional("file", r.entry.file).optional("metadataFile", r.entry.metadata_file).required("size", r.entry.size)
      .required("gzip", r.entry.gzip).required("hasMetadata", r.entry.has_metadata).required("isView", r.entry.is_view)
      .optional("buckets", r.entry.buckets).required("targetDb", r.target_db).required("targetColl", r.target_coll);
  if (!f.ok()) return f.error();
  return r;
}

json::result<RestoreRequest> tag_invoke(json::try_value_to_tag<RestoreRequest>, const json::value& v) {
  RestoreRequest r;
  RequestFields f(v);
  // dropFirst and restoreIndexes may be left out; the struct starts them at false and true.
  f.required("connId", r.conn_id).required("items", r.items).optional("dropFirst", r.drop_first)
      .optional("restoreIndexes", r.restore_indexes).required("jobId", r.job_id);
  if (!f.ok()) return f.error();
  return r;
}

namespace {

constexpr std::size_t kChannel = 2000;
constexpr std::size_t kBatchDocs = 1000;
constexpr std::size_t kBatchBytes = 16777215;

std::string trim(std::string_view s) { return std::string(shell_parser::detail::trim_ws(s)); }

// The job's tally and one entry per collection handled.
struct RestoreTally : JobTally {
  json::array collections;

  json::value to_value() && {
    // The move reaches only the JobTally base, so `collections` is still whole for the next line.
    json::object o = std::move(*this).to_object();
    o.emplace("collections", std::move(collections));
    return o;
  }
};

using Item = std::variant<RawDoc, AppError>;

// Reads the documents of one data file into the channel; stops at the first bad document.
Status read_worker(const fs::path& path, const runtime::CancellationToken& token, runtime::BoundedChannel<Item>& channel) {
  auto reader = open_reader(path);
  if (!reader) return std::move(reader).error();
  std::uint64_t offset = 0;
  while (!token.is_cancelled()) {
    auto next = read_bson_doc(**reader, offset);
    if (auto* doc = std::get_if<RawDoc>(&next)) {
      if (!channel.send(std::move(*doc))) break;
    } else if (auto* error = std::get_if<AppError>(&next)) {
      channel.send(std::move(*error));
      break;
    } else {
      break;
    }
  }
  return ok_status();
}

struct Target {
  std::string db, coll, ns;
  Metadata metadata;
  bool view = false;
  // A data file whose first document could not be read: its target is neither dropped nor filled.
  std::optional<AppError> unreadable;
};

// Streams one data file into `coll`; an error ends the job.
Status restore_file(const mongo::Collection& coll, const fs::path& path, const runtime::CancellationToken& token,
                    RestoreTally& result, const std::string& ns, const RestoreProgress& progress) {
  // Shared with the task because it still calls close_sender after fulfilling the promise, when
  // this function may already have returned.
  auto channel = std::make_shared<runtime::BoundedChannel<Item>>(kChannel);
  auto done = std::make_shared<std::promise<Status>>();
  auto finished = done->get_future();
  runtime::Runtime::get().spawn_blocking([channel, done, path, token] {
    try {
      done->set_value(read_worker(path, token, *channel));
    } catch (const std::exception& e) {
      done->set_value(AppError("other").detail(e.what()));
    }
    // Reached after a caught exception too; without it the consumer would wait in receive for
    // items that never come.
    channel->close_sender();
  });
  const std::string file = AppError::lossy_utf8(path.native());
  // Closing the receiver first frees a reader held up in send by a full channel; waiting first
  // could block forever. The future can be read once, so each return path calls this a single
  // time.
  auto end_reader = [&] {
    channel->close_receiver();
    return finished.get();
  };

  std::vector<RawDoc> batch;
  std::vector<bson_t> views;
  std::size_t bytes = 0;
  auto send = [&]() -> Status {
    // Each view points into a batch buffer without copying, so the batch is cleared only after
    // insert_batch returns. `views` gets its full size before addresses into it are taken.
    views.resize(batch.size());
    std::vector<const bson_t*> ptrs(batch.size());
    for (std::size_t i = 0; i < batch.size(); ++i) {
      bson_init_static(&views[i], batch[i].data.get(), batch[i].len);
      ptrs[i] = &views[i];
    }
    BatchOutcome outcome = insert_batch(coll, ptrs, false);
    batch.clear();
    bytes = 0;
    if (outcome.fatal) return std::move(*outcome.fatal);
    result.inserted += outcome.inserted;
    result.failed += outcome.write_errors.size();
    for (const auto& w : outcome.write_errors) result.keep(AppError("tools.docFailed").with("ns", ns).detail(w.message));
    if (outcome.batch_error) result.keep(std::move(*outcome.batch_error).with("ns", ns));
    progress(result.inserted, result.failed);
    return ok_status();
  };

  for (;;) {
    std::optional<Item> item = token.is_cancelled() ? std::nullopt : channel->receive(token);
    // The token is looked at again because receive can come back empty through cancellation, which
    // would otherwise pass for the end of the file and send the pending batch.
    if (token.is_cancelled()) {
      result.cancelled = true;
      break;
    }
    const bool ended = !item;
    if (item) {
      if (auto* doc = std::get_if<RawDoc>(&*item)) {
        bytes += doc->len;
        batch.push_back(std::move(*doc));
      } else {
        result.keep(std::move(std::get<AppError>(*item)).with("file", file));
      }
    }
    // The size test comes after the push, so a batch can pass the limit by its last document: with
    // documents of 2,000,000 bytes, eight make 16,000,000 and wait, the ninth makes 18,000,000 and
    // all nine go.
    if (batch.size() >= kBatchDocs || bytes > kBatchBytes || (ended && !batch.empty())) {
      if (auto s = send(); !s) {
        (void)end_reader();
        return s;
      }
    }
    if (ended) break;
  }
  Status worker = end_reader();
  if (!worker) result.keep(std::move(worker).error().with("file", file));
  return ok_status();
}

// The domain is tested first, since a driver error could carry the same number with another
// meaning.
bool holds_code(const CommandOutcome& outcome, int code) { return outcome.server_error() && int(outcome.error.code) == code; }

}  // namespace

std::variant<RawDoc, EndOfData, AppError> read_bson_doc(ByteReader& reader, std::uint64_t& offset) {
  char head[4];
  auto got = read_full(reader, head, 4);
  if (!got) return std::move(got).error();
  // No bytes at a document boundary is the normal end of the file; one to three bytes is a cut-off
  // length.
  if (*got == 0) return EndOfData{};
  if (*got < 4) return AppError("tools.truncatedBson").with("offset", offset);
  std::int32_t declared;
  std::memcpy(&declared, head, 4);
  declared = std::int32_t(BSON_UINT32_FROM_LE(std::uint32_t(declared)));
  // Read as signed, a length of 2^31 or more is negative and fails the lower bound. Five bytes is
  // the smallest document: the length itself and a closing zero. Testing before the allocation
  // keeps a corrupt length from asking for gigabytes.
  if (declared < 5 || declared > kMaxDocument)
    return AppError("tools.badBson").with("offset", offset).detail("length " + std::to_string(declared));
  RawDoc doc{std::unique_ptr<std::uint8_t[]>(new std::uint8_t[std::size_t(declared)]), std::uint32_t(declared)};
  std::memcpy(doc.data.get(), head, 4);
  got = read_full(reader, reinterpret_cast<char*>(doc.data.get()) + 4, std::size_t(declared) - 4);
  if (!got) return std::move(got).error();
  if (*got < std::size_t(declared) - 4) return AppError("tools.truncatedBson").with("offset", offset);
  bson_t check;
  if (!bson_init_static(&check, doc.data.get(), doc.len))
    return AppError("tools.badBson").with("offset", offset).detail("invalid document framing");
  // Moved only on success, so an error reports where the bad document starts: after documents of
  // 22 and 30 bytes, that is 52.
  offset += std::uint64_t(declared);
  return doc;
}

mongo::Bson create_command(std::string_view name, const Metadata& metadata) {
  auto cmd = mongo::make_bson();
  // The server takes a command's first field as its name, so `create` goes in before the options.
  // Name logs with {capped: true, size: 4096, temp: true} gives {create: "logs", capped: true,
  // size: 4096}.
  bson_append_utf8(cmd.get(), "create", -1, name.data(), int(name.size()));
  bson_iter_t it;
  if (bson_iter_init(&it, metadata.options.get())) {
    while (bson_iter_next(&it)) {
      const char* key = bson_iter_key(&it);
      if (!std::strcmp(key, "temp") || !std::strcmp(key, "flags") || !std::strcmp(key, "create") || !std::strcmp(key, "autoIndexId"))
        continue;
      bson_append_iter(cmd.get(), key, int(bson_iter_key_len(&it)), &it);
    }
  }
  return cmd;
}

std::optional<mongo::Bson> index_spec(const bson_t& index) {
  bson_iter_t it;
  if (bson_iter_init_find(&it, &index, "name") && BSON_ITER_HOLDS_UTF8(&it) && !std::strcmp(bson_iter_utf8(&it, nullptr), "_id_"))
    return std::nullopt;
  if (bson_iter_init_find(&it, &index, "clustered") && BSON_ITER_HOLDS_BOOL(&it) && bson_iter_bool(&it)) return std::nullopt;
  auto out = mongo::make_bson();
  bson_copy_to_excluding_noinit(&index, out.get(), "ns", nullptr);
  return out;
}

Result<json::value> restore_inner(mongo::ClientPool& pool, RestoreRequest request, const runtime::CancellationToken& token,
                                  const RestoreProgress& progress) {
  // Views go last so that restored collections they read from are already there. This must come
  // before the targets are built, as targets[i] is paired with items[i] by position.
  std::stable_sort(request.items.begin(), request.items.end(),
                   [](const RestoreItem& a, const RestoreItem& b) { return !a.entry.is_view && b.entry.is_view; });

  // Everything that can be checked without the server is checked before the first server call:
  // a bad target or metadata file ends the job before anything is dropped or written.
  std::vector<Target> targets;
  for (const RestoreItem& item : request.items) {
    Target t;
    t.db = trim(item.target_db);
    t.coll = trim(item.target_coll);
    if (t.db.empty() || t.coll.empty())
      return AppError("tools.badTarget").with("ns", item.entry.source_db + "." + item.entry.source_coll);
    t.ns = t.db + "." + t.coll;
    // A name the driver cannot take would fail only when its turn comes, after earlier drops.
    bson_error_t name_error;
    if (!mongo::database_name_ok(t.db, &name_error) || !mongo::collection_name_ok(t.coll, &name_error))
      return AppError::from(name_error);
    if (item.entry.metadata_file) {
      auto m = load_metadata(*item.entry.metadata_file);
      if (!m) return std::move(m).error();
      t.metadata = std::move(*m);
    } else {
      // An empty type leaves the entry's own flag as the only thing that can make this a view.
      t.metadata.type.clear();
    }
    t.view = item.entry.is_view || t.metadata.type == "view";
    if (item.entry.file && !t.view) {
      const std::string& file = *item.entry.file;
      auto reader = open_reader(file);
      std::uint64_t offset = 0;
      // Only the first document is probed; restore_file opens the file again from the start. An
      // empty file gives EndOfData and counts as readable, and a bad second document is found only
      // during the load.
      if (!reader) t.unreadable = std::move(reader).error().with("file", file);
      else if (auto first = read_bson_doc(**reader, offset); auto* e = std::get_if<AppError>(&first))
        t.unreadable = std::move(*e).with("file", file);
    }
    targets.push_back(std::move(t));
  }

  RestoreTally result;
  progress(0, 0);
  // Each target is replaced once: a later entry into the same target adds to what the earlier
  // ones restored.
  std::set<std::pair<std::string, std::string>> dropped;
  for (std::size_t i = 0; i < request.items.size(); ++i) {
    if (token.is_cancelled()) {
      result.cancelled = true;
      break;
    }
    const RestoreItem& item = request.items[i];
    Target& t = targets[i];
    // The order of the tests matters: an unreadable item never enters `dropped`, so a later
    // readable item for the same target still drops it.
    if (request.drop_first && !t.unreadable && dropped.emplace(t.db, t.coll).second) {
      auto coll = orvendix::collection(pool, t.db, t.coll);
      if (!coll) return std::move(coll).error();
      if (auto dropped = drop_collection(*coll); !dropped) return std::move(dropped).error();
    }
    if (t.view || !bson_empty(t.metadata.options.get()) || item.entry.buckets) {
      auto outcome = run_command(pool, t.db, *create_command(t.coll, t.metadata));
      // Code 48 is the server's NamespaceExists: the existing collection is used as it stands.
      // Other refusals are kept as errors.
      if (!outcome.ok && !holds_code(outcome, 48)) {
        result.keep(outcome.app_error().with("ns", t.ns));
        // A write-concern error: the collection was made, only less durably than asked.
        if (outcome.error.domain != MONGOC_ERROR_WRITE_CONCERN) continue;
      }
    }
    std::uint64_t inserted = 0, failed = 0;
    if (!t.view && item.entry.file && !t.unreadable) {
      // Bucket documents go into the collection behind the time series, while the create and the
      // indexes name the series itself: target temps is filled through system.buckets.temps.
      const std::string coll_name = item.entry.buckets ? "system.buckets." + t.coll : t.coll;
      auto coll = orvendix::collection(pool, t.db, coll_name);
      if (!coll) return std::move(coll).error();
      // The tally runs across items, so this item's share is a difference: 500 before and 740
      // after gives 240.
      const std::uint64_t before_inserted = result.inserted, before_failed = result.failed;
      if (auto s = restore_file(*coll, *item.entry.file, token, result, t.ns, progress); !s) return std::move(s).error();
      inserted = result.inserted - before_inserted;
      failed = result.failed - before_failed;
    } else if (!t.view) {
      if (t.unreadable) result.keep(*t.unreadable);
      // With options present the create above has already dealt with the collection; this one
      // covers an item without options, which has no insert to bring it into being.
      if (bson_empty(t.metadata.options.get())) {
        auto cmd = mongo::make_bson();
        bson_append_utf8(cmd.get(), "create", -1, t.coll.data(), int(t.coll.size()));
        auto outcome = run_command(pool, t.db, *cmd);
        if (!outcome.ok && !holds_code(outcome, 48)) result.keep(outcome.app_error().with("ns", t.ns));
      }
    }
    std::uint64_t index_count = 0;
    if (!t.view && !result.cancelled && request.restore_indexes) {
      auto specs = mongo::make_bson();
      std::uint32_t n = 0;
      for (const auto& index : t.metadata.indexes) {
        auto spec = index_spec(*index);
        if (!spec) continue;
        // A BSON array is a document keyed "0", "1" and so on. `n` counts only the specs sent, so
        // a skipped one leaves no gap: _id_, a_1 and b_1 give "0" for a_1 and "1" for b_1.
        const std::string key = std::to_string(n++);
        BSON_APPEND_DOCUMENT(specs.get(), key.c_str(), spec->get());
      }
      if (n > 0) {
        auto cmd = mongo::make_bson();
        bson_append_utf8(cmd.get(), "createIndexes", -1, t.coll.data(), int(t.coll.size()));
        BSON_APPEND_ARRAY(cmd.get(), "indexes", specs.get());
        auto outcome = run_command(pool, t.db, *cmd);
        // One command carries all the specs, so the count is `n` or stays 0.
        if (outcome.ok) index_count = n;
        else result.keep(AppError("tools.indexFailed").with("ns", t.ns).detail(outcome.app_error()));
      }
    }
    json::object done;
    done.emplace("targetDb", t.db);
    done.emplace("targetColl", t.coll);
    done.emplace("inserted", inserted);
    done.emplace("failed", failed);
    done.emplace("indexes", index_count);
    done.emplace("isView", t.view);
    result.collections.push_back(std::move(done));
    // Tested after the push, so a file cut short by cancellation still has its partial counts
    // recorded.
    if (result.cancelled) break;
  }
  progress(result.inserted, result.failed);
  return std::move(result).to_value();
}

}  // namespace orvendix::commands::dump
