/*
 * Runs a find or an aggregation and streams its documents into a file as a JSON array, JSON lines
 * or CSV. open_source validates the request and fetches the first document, so that a refusal by
 * the server surfaces before export_collection creates the output file. write_json or write_csv
 * then pulls documents from the Source until it yields none, fails or sees the cancellation. CSV
 * output goes through flatten, which turns a document into named cells, and cell_text, which
 * renders one value. A failure while writing removes the file again.
 */
#include "commands/import_export/export.h"

#include "commands/aggregation/pipeline.h"
#include "commands/dump/format.h"
#include "commands/import_export/csv.h"
#include "commands/request_fields.h"
#include "ejson.h"
#include "shell_parser.h"
#include "shell_parser/reader.h"

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <unordered_map>

namespace orvendix::commands::import_export {

namespace json = boost::json;

json::result<ExportRequest> tag_invoke(json::try_value_to_tag<ExportRequest>, const json::value& v) {
  ExportRequest r;
  RequestFields f(v);
  f.required("connId", r.conn_id).required("db", r.db).required("coll", r.coll).required("path", r.path)
      .required("format", r.format).optional("query", r.query).optional("pipeline", r.pipeline)
      .optional("fields", r.fields).optional("ejson", r.ejson).required("jobId", r.job_id);
  if (!f.ok()) return f.error();
  return r;
}

namespace {

constexpr std::size_t kWriteBuffer = 8192;
constexpr std::size_t kHeaderSample = 500;

// Gives an ISO 8601 UTC time for the years 0000 to 9999, and the plain millisecond number outside
// them, where a four-digit year no longer fits.
std::string date_text(std::int64_t ms) {
  constexpr std::int64_t kYear0 = -62167219200000, kYear10000 = 253402300800000;
  if (ms < kYear0 || ms >= kYear10000) return std::to_string(ms);
  std::int64_t seconds = ms / 1000, part = ms % 1000;
  // Division truncates towards zero, so times before 1970 with a fraction need a borrow: -1 ms
  // gives 0 s and -1 ms, corrected to -1 s and 999 ms, that is 1969-12-31T23:59:59.999Z.
  if (part < 0) part += 1000, seconds -= 1;
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::size_t n = std::size_t(std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                                            tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec));
  std::string out(buf, n);
  // Trailing zeros are dropped, so 120 ms is written as .12 and a whole second has no fraction at
  // all. As part is not zero here, the trimming stops at a digit before it reaches the point.
  if (part) {
    char frac[8];
    std::snprintf(frac, sizeof frac, ".%03" PRId64, part);
    std::string f(frac);
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  return out + "Z";
}

std::string double_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  // Fixed notation writes out the whole exponent: 1e21 becomes a 1 and 21 zeros, and 3.0 becomes
  // 3. The smallest doubles need over 320 characters, hence the large buffer; the result of
  // to_chars is therefore not checked.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string relaxed_json(const bson_iter_t& it) { return json::serialize(ejson::bson_to_relaxed(it)); }

}  // namespace

std::string cell_text(const bson_iter_t& it) {
  switch (bson_iter_type(&it)) {
    case BSON_TYPE_UTF8: {
      uint32_t len = 0;
      const char* s = bson_iter_utf8(&it, &len);
      return std::string(s, len);
    }
    case BSON_TYPE_INT32: return std::to_string(bson_iter_int32(&it));
    case BSON_TYPE_INT64: return std::to_string(bson_iter_int64(&it));
    case BSON_TYPE_DOUBLE: return double_text(bson_iter_double(&it));
    case BSON_TYPE_BOOL: return bson_iter_bool(&it) ? "true" : "false";
    // Null and undefined give the same empty cell as a field that is absent from the document.
    case BSON_TYPE_NULL:
    case BSON_TYPE_UNDEFINED: return "";
    case BSON_TYPE_OID: {
      char buf[25];
      bson_oid_to_string(bson_iter_oid(&it), buf);
      return buf;
    }
    case BSON_TYPE_DATE_TIME: return date_text(bson_iter_date_time(&it));
    case BSON_TYPE_DECIMAL128: {
      bson_decimal128_t dec;
      bson_iter_decimal128(&it, &dec);
      char buf[BSON_DECIMAL128_STRING];
      bson_decimal128_to_string(&dec, buf);
      return buf;
    }
    // Arrays, empty embedded documents and the remaining types have no plain text form and are
    // written as relaxed Extended JSON.
    default: return relaxed_json(it);
  }
}

// Recurses into embedded documents and appends to `out`, which the caller clears. For {a: {b: 1,
// c: {}}, d: [1, 2]} the names are a.b, a.c and d: an empty document and an array are each one
// cell, so no key disappears from the output.
void flatten(const std::string& prefix, const bson_t& doc, std::vector<std::pair<std::string, std::string>>& out) {
  bson_iter_t it;
  if (!bson_iter_init(&it, &doc)) return;
  while (bson_iter_next(&it)) {
    std::string name(bson_iter_key(&it), bson_iter_key_len(&it));
    if (!prefix.empty()) name = prefix + "." + name;
    if (BSON_ITER_HOLDS_DOCUMENT(&it)) {
      uint32_t len = 0;
      const uint8_t* data = nullptr;
      bson_iter_document(&it, &len, &data);
      bson_t child;
      // The child only views the parent's bytes, so nothing is copied and it must not outlive
      // `doc`.
      if (bson_init_static(&child, data, len) && !bson_empty(&child)) {
        flatten(name, child, out);
        continue;
      }
    }
    out.emplace_back(std::move(name), cell_text(it));
  }
}

namespace {

// The documents to export, from a find or an aggregation; the first one is fetched before the
// output file is opened, so a refused command leaves the path untouched.
class Source {
 public:
  Source(std::unique_ptr<mongo::Cursor> cursor) : cursor_(std::move(cursor)) {}

  // Starts the cursor; the server's refusal.
  Status start() {
    // The first document is held in doc_ until next() hands it out; the cursor must not be
    // advanced in between, as the pointer is valid only until then.
    have_ = cursor_->next(&doc_);
    started_ = true;
    return check();
  }
  // The next document (valid until the next call), none at the end; "job.cancelled" or the
  // cursor's failure.
  Result<const bson_t*> next(const runtime::CancellationToken& token) {
    if (token.is_cancelled()) return AppError("job.cancelled");
    // The first call returns what start() fetched. Setting ended_ when there was nothing keeps an
    // exhausted cursor from being asked again.
    if (started_) {
      started_ = false;
      ended_ = !have_;
      return have_ ? doc_ : nullptr;
    }
    if (ended_) return static_cast<const bson_t*>(nullptr);
    // The cursor gives false both at the end and on failure; check() tells the two apart, so a
    // broken cursor is not taken for a complete export.
    if (!cursor_->next(&doc_)) {
      ended_ = true;
      if (auto s = check(); !s) return std::move(s).error();
      return static_cast<const bson_t*>(nullptr);
    }
    return doc_;
  }

 private:
  Status check() {
    bson_error_t error;
    const bson_t* reply = nullptr;
    if (cursor_->failed(&error, &reply)) return AppError::from(error, reply);
    return ok_status();
  }
  std::unique_ptr<mongo::Cursor> cursor_;
  const bson_t* doc_ = nullptr;
  bool have_ = false, started_ = false, ended_ = false;
};

// The total is only for progress reports. It stays empty for a pipeline, and also when the count
// fails, which does not stop the export.
struct Opened {
  std::unique_ptr<Source> source;
  std::optional<std::uint64_t> total;
};

Result<Opened> open_source(const AppState& state, const ExportRequest& request) {
  auto pool = state.client(request.conn_id);
  if (!pool) return std::move(pool).error();
  auto checked = collection(**pool, request.db, request.coll);
  if (!checked) return std::move(checked).error();
  mongo::Collection& coll = *checked;
  Opened out;
  // A pipeline takes precedence over the query; one that is only whitespace counts as absent.
  if (request.pipeline && !shell_parser::detail::trim_ws(*request.pipeline).empty()) {
    auto stages = shell_parser::parse_pipeline(*request.pipeline);
    if (!stages) return std::move(stages).error();
    // An export reads; a writing stage is refused before anything is sent.
    for (const auto& stage : *stages)
      if (aggregation::is_write_stage(*stage)) return AppError("agg.writeNotAllowed");
    auto pipeline = mongo::make_bson();
    auto array = aggregation::to_array(*stages);
    BSON_APPEND_ARRAY(pipeline.get(), "pipeline", array.get());
    auto opts = mongo::make_bson();
    // Lets the server spill large sorts and groups to disk instead of failing at its memory limit.
    BSON_APPEND_BOOL(opts.get(), "allowDiskUse", true);
    out.source = std::make_unique<Source>(std::make_unique<mongo::Cursor>(
        coll.lease(), mongoc_collection_aggregate(coll.get(), MONGOC_QUERY_NONE, pipeline.get(), opts.get(), nullptr)));
  } else {
    auto parsed = documents::parse(request.query.value_or(documents::FindQuery{}));
    if (!parsed) return std::move(parsed).error();
    auto collation = parsed->driver_collation();
    if (!collation) return std::move(collation).error();
    bson_error_t error;
    // Without a filter the collection's metadata gives a quick estimate; with one the server has
    // to count the matches. The estimate may differ from what is finally written.
    const std::int64_t n = bson_empty(parsed->filter.get())
                               ? mongoc_collection_estimated_document_count(coll.get(), nullptr, nullptr, nullptr, &error)
                               : mongoc_collection_count_documents(coll.get(), parsed->filter.get(), nullptr, nullptr, nullptr, &error);
    if (n >= 0) {
      out.total = std::uint64_t(n);
      // The limit caps the total: 1200 matches with a limit of 500 report 500.
      if (parsed->limit) out.total = std::min<std::uint64_t>(*out.total, std::uint64_t(*parsed->limit));
    }
    auto opts = mongo::make_bson();
    if (parsed->projection) BSON_APPEND_DOCUMENT(opts.get(), "projection", parsed->projection->get());
    if (parsed->sort) BSON_APPEND_DOCUMENT(opts.get(), "sort", parsed->sort->get());
    // BSON has only signed 64-bit integers, so a larger skip is clamped instead of turning
    // negative.
    if (parsed->skip) BSON_APPEND_INT64(opts.get(), "skip", std::int64_t(std::min<std::uint64_t>(*parsed->skip, INT64_MAX)));
    if (parsed->limit) BSON_APPEND_INT64(opts.get(), "limit", *parsed->limit);
    if (*collation) BSON_APPEND_DOCUMENT(opts.get(), "collation", (*collation)->get());
    out.source = std::make_unique<Source>(std::make_unique<mongo::Cursor>(
        coll.lease(), mongoc_collection_find_with_opts(coll.get(), parsed->filter.get(), opts.get(), nullptr)));
  }
  // The driver sends the command on the first fetch, so a bad filter, sort or stage shows up here
  // and not when the cursor is created.
  if (auto s = out.source->start(); !s) return std::move(s).error();
  return out;
}

// Writes the documents; the count.
Result<std::uint64_t> write_json(dump::Sink& sink, Source& source, bool array, bool canonical,
                                 const runtime::CancellationToken& token, const std::function<void(std::uint64_t)>& counted) {
  std::uint64_t count = 0;
  std::string text;
  if (array)
    if (auto s = sink.write_all("[", 1); !s) return std::move(s).error();
  for (;;) {
    auto doc = source.next(token);
    if (!doc) return std::move(doc).error();
    if (!*doc) break;
    text.clear();
    // The separator goes before each document, so no comma has to be taken back at the end. Two
    // documents give "[", a line for each with a comma after the first, then "]"; none gives "["
    // and "]" on two lines.
    if (array) text += count == 0 ? "\n" : ",\n";
    if (canonical) ejson::append_canonical(**doc, text);
    else ejson::append_relaxed(**doc, text);
    if (!array) text += '\n';
    if (auto s = sink.write_all(text.data(), text.size()); !s) return AppError("json").detail(s.error().detail_text().value_or(""));
    counted(++count);
  }
  if (array)
    if (auto s = sink.write_all("\n]\n", 3); !s) return std::move(s).error();
  return count;
}

// Writes a header row, then one row per document. The columns are the requested fields, or else
// the names found in the first 500 documents in order of first appearance. Those documents are
// consumed from the source to build the header, so they are kept and written before the rest. A
// field that first appears after the sample gets no column.
Result<std::uint64_t> write_csv(dump::Sink& sink, Source& source, const std::optional<std::vector<std::string>>& fields,
                                const runtime::CancellationToken& token, const std::function<void(std::uint64_t)>& counted) {
  std::vector<std::string> header;
  std::vector<mongo::Bson> sample;
  if (fields && !fields->empty()) {
    header = *fields;
  } else {
    std::unordered_map<std::string, bool> seen;
    std::vector<std::pair<std::string, std::string>> pairs;
    while (sample.size() < kHeaderSample) {
      auto doc = source.next(token);
      if (!doc) return std::move(doc).error();
      if (!*doc) break;
      // The source's pointer is valid only until its next call, so the sample needs its own
      // copies.
      sample.push_back(mongo::copy_bson(**doc));
      pairs.clear();
      flatten("", **doc, pairs);
      for (auto& [name, _] : pairs)
        if (seen.emplace(name, true).second) header.push_back(name);
    }
  }
  std::string line;
  auto record = [&](const std::vector<const std::string*>& cells) -> Status {
    line.clear();
    bool wrote = false;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i) line += ',';
      if (cells[i] && !cells[i]->empty()) {
        append_csv_field(line, *cells[i]);
        wrote = true;
      }
    }
    // A lone empty cell would come out as a blank line, which CSV readers such as CsvReader skip;
    // a quoted empty field keeps the row. With two or more columns the commas already do that.
    if (!wrote && cells.size() <= 1) line = "\"\"";
    line += '\n';
    if (auto s = sink.write_all(line.data(), line.size()); !s) return AppError("csv").detail(s.error().detail_text().value_or(""));
    return ok_status();
  };
  {
    std::vector<const std::string*> cells;
    for (const auto& h : header) cells.push_back(&h);
    if (auto s = record(cells); !s) return std::move(s).error();
  }
  std::uint64_t count = 0;
  std::vector<std::pair<std::string, std::string>> pairs;
  // Keys and values point into the strings of `pairs`, so the map is filled only after flatten has
  // finished, when the vector no longer grows and moves them.
  std::unordered_map<std::string_view, const std::string*> by_name;
  std::vector<const std::string*> cells(header.size());
  auto row = [&](const bson_t& doc) -> Status {
    pairs.clear();
    by_name.clear();
    flatten("", doc, pairs);
    for (const auto& [name, text] : pairs) by_name[name] = &text;  // a later pair of the same name wins
    for (std::size_t i = 0; i < header.size(); ++i) {
      auto it = by_name.find(header[i]);
      // A column the document lacks gets a null pointer, which record() writes as an empty cell.
      // This also clears the pointer left by the previous row.
      cells[i] = it == by_name.end() ? nullptr : it->second;
    }
    if (auto s = record(cells); !s) return s;
    counted(++count);
    return ok_status();
  };
  for (const auto& doc : sample)
    if (auto s = row(*doc); !s) return std::move(s).error();
  for (;;) {
    auto doc = source.next(token);
    if (!doc) return std::move(doc).error();
    if (!*doc) break;
    if (auto s = row(**doc); !s) return std::move(s).error();
  }
  return count;
}

}  // namespace

Result<json::value> export_collection(const AppState& state, const ExportRequest& request,
                                      const runtime::CancellationToken& token, const ExportProgress& progress) {
  auto opened = open_source(state, request);
  if (!opened) return std::move(opened).error();
  // Checked before the file is opened, which would truncate what is at the path.
  if (request.format != "json" && request.format != "jsonl" && request.format != "csv")
    return AppError("export.unknownFormat").with("format", request.format);
  auto sink = dump::Sink::create(request.path, false, kWriteBuffer);
  if (!sink) return std::move(sink).error();

  const std::optional<std::uint64_t> total = opened->total;
  auto counted = [&](std::uint64_t count) {
    if (count % 1000 == 0) progress(count, total);
  };
  // Only "canonical" selects canonical Extended JSON; any other value, or none, gives relaxed. The
  // setting has no effect on CSV.
  Result<std::uint64_t> count =
      request.format == "csv"
          ? write_csv(*sink, *opened->source, request.fields, token, counted)
          : write_json(*sink, *opened->source, request.format == "json", request.ejson && *request.ejson == "canonical", token, counted);
  // Finishing the sink can fail as well, and such a file is discarded like one whose writing
  // failed. After a write error finish() is not called, so the first error is the one returned.
  Status finished = count ? sink->finish() : Status(ok_status());
  if (!count || !finished) {
    std::error_code ec;
    { auto closed = std::move(*sink); }  // the file is closed before its name is removed
    std::filesystem::remove(request.path, ec);
    return count ? std::move(finished).error() : std::move(count).error();
  }
  // The last report uses the real count as the total, replacing an estimate that may have been off
  // or missing.
  progress(*count, *count);
  json::object out;
  out.emplace("count", *count);
  out.emplace("path", request.path);
  return json::value(std::move(out));
}

}  // namespace orvendix::commands::import_export
