/*
 * Copies a MongoDB database, or one collection of it, into a folder of dump files. A JSON request
 * becomes a DumpRequest; dump_inner then parses the filter, lists the collections and views, adds
 * up an expected total and handles the entries one after another, the metadata file first and then
 * the documents through a Sink. A failed count costs just the total, while a failure during the
 * copying ends the job. The cancellation token is looked at while documents are being copied.
 */
#include "commands/dump/dump.h"

#include "commands/dump/format.h"
#include "commands/request_fields.h"
#include "shell_parser.h"

#include "state.h"
#include <boost/json/object.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace orvendix::commands::dump {

namespace json = boost::json;
namespace fs = std::filesystem;

// The reads are chained without checks in between; f.ok() is asked once at the end, so a
// half-filled r is not returned.
json::result<DumpRequest> tag_invoke(json::try_value_to_tag<DumpRequest>, const json::value& v) {
  DumpRequest r;
  RequestFields f(v);
  f.required("connId", r.conn_id).required("db", r.db).optional("coll", r.coll).optional("filter", r.filter)
      .required("outDir", r.out_dir).optional("gzip", r.gzip).required("jobId", r.job_id);
  if (!f.ok()) return f.error();
  return r;
}

namespace {

// `doc` is an owned copy of the listCollections document, because build_metadata reads it long
// after the cursor is gone.
struct Entry {
  mongo::Bson doc;
  std::string name, kind;
  bool view() const { return kind == "view"; }
};

// Gives "" for a missing or non-string field and also for an empty string, so a caller that must
// tell these apart has to look at the field itself.
std::string utf8_field(const bson_t& doc, const char* key) {
  bson_iter_t it;
  if (!bson_iter_init_find(&it, &doc, key) || !BSON_ITER_HOLDS_UTF8(&it)) return {};
  uint32_t len = 0;
  const char* s = bson_iter_utf8(&it, &len);
  return std::string(s, len);
}


// The collections and views of the database (or the one named), "system." ones left out, sorted
// with the views last and by name within each group.
Result<std::vector<Entry>> list_entries(mongo::ClientPool& pool, const DumpRequest& request) {
  auto lease = pool.lease();
  mongoc_database_t* db = mongoc_client_get_database(lease->get(), request.db.c_str());
  auto opts = mongo::make_bson();
  if (request.coll) {
    bson_t filter;
    BSON_APPEND_DOCUMENT_BEGIN(opts.get(), "filter", &filter);
    bson_append_utf8(&filter, "name", -1, request.coll->data(), int(request.coll->size()));
    bson_append_document_end(opts.get(), &filter);
  }
  mongo::Cursor cursor(lease, mongoc_database_find_collections_with_opts(db, opts.get()));
  mongoc_database_destroy(db);
  std::vector<Entry> entries;
  const bson_t* doc;
  while (cursor.next(&doc)) {
    bson_iter_t it;
    if (!bson_iter_init_find(&it, doc, "name") || !BSON_ITER_HOLDS_UTF8(&it)) continue;
    std::string name = utf8_field(*doc, "name");
    if (name.rfind("system.", 0) == 0) continue;
    std::string kind = utf8_field(*doc, "type");
    bson_iter_t t;
    // utf8_field cannot tell a missing type from an empty one, hence the second look: an entry
    // without a string type counts as a collection.
    if (!bson_iter_init_find(&t, doc, "type") || !BSON_ITER_HOLDS_UTF8(&t)) kind = "collection";
    // The cursor's document is valid only until the next call of next(), so it is copied.
    entries.push_back({mongo::copy_bson(*doc), std::move(name), std::move(kind)});
  }
  bson_error_t error;
  const bson_t* reply = nullptr;
  if (cursor.failed(&error, &reply)) return AppError::from(error, reply);
  // When just one of the two is a view, the other goes first: a view "a" comes after a collection
  // "z".
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.view() != b.view()) return !a.view();
    return a.name < b.name;
  });
  return entries;
}

// The index documents as listIndexes gives them; empty when the command itself fails.
Result<std::vector<mongo::Bson>> list_indexes(mongo::Collection& coll) {
  mongo::Cursor cursor(coll.lease(), mongoc_collection_find_indexes_with_opts(coll.get(), nullptr));
  std::vector<mongo::Bson> out;
  const bson_t* doc;
  while (cursor.next(&doc)) out.push_back(mongo::copy_bson(*doc));
  bson_error_t error;
  const bson_t* reply = nullptr;
  // A failure before the first index counts as "no indexes" and the dump goes on with an empty
  // list. After at least one index the list would be cut short, so the error is returned.
  if (cursor.failed(&error, &reply)) {
    if (out.empty()) return std::vector<mongo::Bson>{};  // the command failed: no index list
    return AppError::from(error, reply);
  }
  return out;
}

// finish() has to run here: the Sink's destructor drops write errors and does not complete a gzip
// stream.
Status write_file(const fs::path& path, bool gzip, std::string_view content) {
  auto sink = Sink::create(path, gzip);
  if (!sink) return std::move(sink).error();
  if (auto s = sink->write_all(content.data(), content.size()); !s) return s;
  return sink->finish();
}

// Streams the matching documents of one collection into its data file; `on_doc` gets the
// collection's running count.
Status dump_collection(mongo::Collection& coll, const bson_t& filter, const fs::path& path, bool gzip,
                       const runtime::CancellationToken& token, const std::function<void(std::uint64_t)>& on_doc) {
  mongo::Cursor cursor(coll.lease(), mongoc_collection_find_with_opts(coll.get(), &filter, nullptr, nullptr));
  // The find is sent before the file is created: a refused find leaves no file behind.
  const bson_t* doc;
  // The first next() sends the find; `have` carries its result into the loop so that the first
  // document is not lost. No document and no error means an empty result, which still gets a data
  // file.
  bool have = cursor.next(&doc);
  bson_error_t error;
  const bson_t* reply = nullptr;
  if (!have && cursor.failed(&error, &reply)) return AppError::from(error, reply);
  auto sink = Sink::create(path, gzip);
  if (!sink) return std::move(sink).error();
  std::uint64_t count = 0;
  for (; have; have = cursor.next(&doc)) {
    if (token.is_cancelled()) return AppError("job.cancelled");
    if (auto s = sink->write_all(bson_get_data(doc), doc->len); !s) return s;
    on_doc(++count);
  }
  // next() returns false at the end and on an error alike; without this check a broken cursor
  // would pass for a complete dump.
  if (cursor.failed(&error, &reply)) return AppError::from(error, reply);
  // A cancel that comes after the last document still fails the job, and dump_inner then removes
  // the file.
  if (token.is_cancelled()) return AppError("job.cancelled");
  return sink->finish();
}

}  // namespace

Result<json::value> dump_inner(mongo::ClientPool& pool, const DumpRequest& request, const runtime::CancellationToken& token,
                               const DumpProgress& progress) {
  auto filter = mongo::make_bson();
  // A filter without a collection is ignored: the empty document made above then applies to every
  // collection.
  if (request.coll && request.filter) {
    auto parsed = shell_parser::parse_document(*request.filter);  // blank text: the empty document
    if (!parsed) return std::move(parsed).error();
    filter = std::move(*parsed);
  }
  auto entries = list_entries(pool, request);
  if (!entries) return std::move(entries).error();
  // An empty list is an error only when a collection was named; an empty database gives a dump
  // without collections. A named "system." collection ends here too, since list_entries leaves it
  // out.
  if (request.coll && entries->empty()) return AppError("tools.collNotFound").with("ns", request.db + "." + *request.coll);

  // Starts as a known 0 and loses its value at the first failed count. Later counts cannot bring
  // it back: 300, a failure, then 200 gives no total, not 200 or 500.
  std::optional<std::uint64_t> total = 0;
  for (const Entry& e : *entries) {
    if (e.view()) continue;
    auto checked = orvendix::collection(pool, request.db, e.name);
    if (!checked) {
      total.reset();
      continue;
    }
    mongo::Collection& coll = *checked;
    bson_error_t error;
    // The estimate is quick but takes no filter, so a filter with content needs the real count.
    // Both return a negative number on failure.
    const std::int64_t n = bson_empty(filter.get())
                               ? mongoc_collection_estimated_document_count(coll.get(), nullptr, nullptr, nullptr, &error)
                               : mongoc_collection_count_documents(coll.get(), filter.get(), nullptr, nullptr, nullptr, &error);
    if (n < 0) total.reset();
    else if (total) *total += std::uint64_t(n);
  }

  const fs::path folder = fs::path(request.out_dir) / escape_name(request.db);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return AppError("io").detail(ec.message());
  const std::string suffix = request.gzip ? ".gz" : "";
  progress(0, total);

  std::uint64_t total_docs = 0;
  json::array collections;
  for (const Entry& e : *entries) {
    const std::string escaped = escape_name(e.name);
    auto checked = orvendix::collection(pool, request.db, e.name);
    if (!checked) return std::move(checked).error();
    mongo::Collection& coll = *checked;
    std::vector<mongo::Bson> indexes;
    if (!e.view()) {
      auto listed = list_indexes(coll);
      if (!listed) return std::move(listed).error();
      indexes = std::move(*listed);
    }
    // Files of an earlier dump into this folder with the other compression would be read
    // beside (or instead of) the ones written now.
    const std::string other = request.gzip ? "" : ".gz";
    // A gzip dump of "orders" removes "orders.metadata.json" and "orders.bson". A file that is not
    // there is no error, and `ec` is not looked at.
    for (const char* kind : {".metadata.json", ".bson"}) fs::remove(folder / (escaped + kind + other), ec);
    auto metadata = build_metadata(*e.doc, indexes);
    if (auto s = write_file(folder / (escaped + ".metadata.json" + suffix), request.gzip, metadata_json(*metadata)); !s)
      return std::move(s).error();
    json::object done;
    done.emplace("name", e.name);
    done.emplace("kind", e.kind);
    if (e.view()) {
      done.emplace("count", 0);
      done.emplace("bytes", 0);
      collections.push_back(std::move(done));
      continue;
    }
    const fs::path data = folder / (escaped + ".bson" + suffix);
    std::uint64_t count = 0;
    // The thousands are counted over the whole job: with 2400 documents done before, the 600th of
    // this collection reports 3000. `count` keeps the last number for the result.
    auto status = dump_collection(coll, *filter, data, request.gzip, token, [&](std::uint64_t n) {
      count = n;
      if ((total_docs + n) % 1000 == 0) progress(total_docs + n, total);
    });
    if (!status) {
      // The Sink inside dump_collection is already destroyed, its last flush included, so nothing
      // writes to the file after this.
      fs::remove(data, ec);
      return std::move(status).error();
    }
    total_docs += count;
    // This is the size on disk, so the compressed one for gzip; 0 when it cannot be read.
    const auto size = fs::file_size(data, ec);
    done.emplace("count", count);
    done.emplace("bytes", ec ? 0 : std::uint64_t(size));
    collections.push_back(std::move(done));
  }
  // The total may have been unknown or an estimate, so the last report gives the copied number for
  // both values.
  progress(total_docs, total_docs);
  json::object out;
  out.emplace("path", AppError::lossy_utf8(folder.native()));
  out.emplace("collections", std::move(collections));
  out.emplace("totalDocs", total_docs);
  return json::value(std::move(out));
}

}  // namespace orvendix::commands::dump
