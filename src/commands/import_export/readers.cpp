/*
 * Turns a JSON or CSV file into a sequence of records, each a BSON document or the error that
 * record gave, and passes them to a sink that can stop the reading by returning false.
 * read_documents opens the file and hands it to read_json or read_csv, which then own it. JSON
 * text is cut into values by value_end and converted by json_record; CSV rows come from CsvReader
 * and are converted cell by cell with the column types of the header. Problems found before the
 * first record are returned as the result's error, while later ones go to the sink.
 */
#include "commands/import_export/readers.h"

#include "commands/import_export/cells.h"
#include "commands/import_export/csv.h"
#include "commands/request_fields.h"
#include "platform/utf8.h"
#include "shell_parser.h"

#include <boost/json/parse.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace orvendix::commands::import_export {

namespace json = boost::json;

json::result<ReadOptions> tag_invoke(json::try_value_to_tag<ReadOptions>, const json::value& v) {
  ReadOptions o;
  RequestFields f(v);
  f.required("format", o.format).optional("delimiter", o.delimiter).optional("fieldTypes", o.field_types);
  // ignoreEmpty: null is refused, absent is false.
  if (f.ok()) {
    if (const json::value* e = v.as_object().if_contains("ignoreEmpty")) {
      if (!e->is_bool()) return make_error_code(json::error::not_bool);
      o.ignore_empty = e->get_bool();
    }
  }
  if (!f.ok()) return f.error();
  return o;
}

namespace {

constexpr int kMaxDepth = 127;
constexpr std::size_t kChunk = 8192;

AppError io_error(int err) { return AppError("io").detail(std::system_category().message(err)); }

// The reason `text` is not JSON, or none.
std::optional<std::string> json_syntax_error(std::string_view text) {
  json::parse_options opts;
  opts.max_depth = kMaxDepth;
  boost::system::error_code ec;
  json::parse(text, ec, {}, opts);
  if (ec) return ec.message();
  return std::nullopt;
}

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Where the JSON value starting at `pos` ends: the index past it, or npos when the text ends
// first (an unfinished value). Syntax inside the value is left to the parser.
std::size_t value_end(std::string_view text, std::size_t pos) {
  // Strings are skipped whole, so brackets inside them do not count: for {"a":"}"} the result is
  // 9, past the last brace. Both bracket kinds share one depth counter, as a mismatch is the
  // parser's to refuse.
  const char c = text[pos];
  if (c == '"') {
    for (std::size_t i = pos + 1; i < text.size(); ++i) {
      if (text[i] == '\\') ++i;
      else if (text[i] == '"') return i + 1;
    }
    return std::string_view::npos;
  }
  if (c == '{' || c == '[') {
    int depth = 0;
    for (std::size_t i = pos; i < text.size(); ++i) {
      const char d = text[i];
      if (d == '"') {
        for (++i; i < text.size() && text[i] != '"'; ++i)
          if (text[i] == '\\') ++i;
        if (i >= text.size()) return std::string_view::npos;
      } else if (d == '{' || d == '[') {
        ++depth;
      } else if (d == '}' || d == ']') {
        if (--depth == 0) return i + 1;
      }
    }
    return std::string_view::npos;
  }
  std::size_t i = pos;
  while (i < text.size() && !space(text[i]) && !std::strchr("{}[],\"", text[i])) ++i;
  if (i == pos) return pos + 1;  // a stray delimiter: one byte, which the parser refuses
  // A number or word that touches the end of the text may continue in the next chunk: "12" could
  // be the start of "123". Only a following space or delimiter proves it complete.
  return i == text.size() ? std::string_view::npos : i;
}

// Whether an object text's first key begins with "$" (a type wrapper such as {"$oid": ...}).
bool wrapper_object(std::string_view text) {
  std::size_t i = 1;
  while (i < text.size() && space(text[i])) ++i;
  return i + 1 < text.size() && text[i] == '"' && text[i + 1] == '$';
}

// Looks for the better explanation of a refusal: a syntax error if the text is not JSON, otherwise
// the driver's message, as for valid JSON that does not convert to BSON.
RecordItem refused(std::string_view text, const bson_error_t& error) {
  if (auto syntax = json_syntax_error(text)) return AppError("json").detail(*syntax);
  return AppError("other").detail(error.message);
}

}  // namespace

// Converts the text of one value. A plain object is parsed directly; the holder is for scalars,
// arrays and type wrappers, which are refused with the name of the type found.
RecordItem json_record(std::string_view text) {
  bson_error_t error;
  if (!text.empty() && text[0] == '{' && !wrapper_object(text)) {
    auto doc = mongo::bson_from_json(text, &error);
    if (doc) return std::move(doc);
    return refused(text, error);
  }
  // Any other value is read inside a holder document to learn its type.
  std::string holder = "{\"v\":";
  // The text 5 becomes {"v":5}, whose field then has a BSON type to report.
  holder.append(text).append("}");
  auto doc = mongo::bson_from_json(holder, &error);
  if (!doc) return refused(text, error);
  bson_iter_t it;
  if (!bson_iter_init_find(&it, doc.get(), "v")) return AppError("other").detail("no value");
  if (BSON_ITER_HOLDS_DOCUMENT(&it)) {
    uint32_t len = 0;
    const uint8_t* data = nullptr;
    bson_iter_document(&it, &len, &data);
    // Copies the bytes, because they belong to the holder document, which is freed on return.
    return mongo::Bson(bson_new_from_data(data, len));
  }
  return AppError("import.notObject").with("found", shell_parser::type_name(bson_iter_type(&it)));
}

namespace {

struct File {
  std::FILE* f;
  ~File() {
    if (f) std::fclose(f);
  }
};

// JSON: one array of values read whole, or a stream of values read one at a time.
Result<std::vector<std::string>> read_json(std::FILE* file, const RecordSink& sink) {
  // Closes the file on each return path below.
  File owner{file};
  std::string buf;
  std::size_t pos = 0;
  bool eof = false;
  // Reads up to `want` more bytes.
  auto more = [&](std::size_t want = kChunk) -> Status {
    if (eof) return ok_status();
    // Drops the consumed front only when it is over 1 MiB and more than half of the buffer, so the
    // moving of bytes stays cheap relative to the reading. This shifts the text: positions and
    // views into `buf` do not survive a call of more().
    if (pos > (1u << 20) && pos * 2 > buf.size()) {
      buf.erase(0, pos);
      pos = 0;
    }
    const std::size_t old = buf.size();
    buf.resize(old + want);
    const std::size_t n = std::fread(buf.data() + old, 1, want, file);
    buf.resize(old + n);
    // A short read is not the end; only a read of no bytes is, unless the stream reports an error.
    if (n == 0) {
      if (std::ferror(file)) return io_error(errno);
      eof = true;
    }
    return ok_status();
  };
  // Moves pos past whitespace and byte order mark bytes, reading on as needed. On success pos is
  // at the start of a value, or at buf.size() when the file has ended.
  auto skip_lead = [&]() -> Status {
    for (;;) {
      while (pos < buf.size() && (space(buf[pos]) || buf[pos] == '\xEF' || buf[pos] == '\xBB' || buf[pos] == '\xBF')) ++pos;
      if (pos < buf.size() || eof) return ok_status();
      if (auto s = more(); !s) return s;
    }
  };
  if (auto s = skip_lead(); !s) return std::move(s).error();
  if (pos == buf.size()) return std::vector<std::string>{};

  if (buf[pos] == '[') {
    // An array is checked as a whole before any element reaches the sink, so one with a syntax
    // error yields no records. It therefore has to fit in memory, unlike a stream of values.
    while (!eof)
      if (auto s = more(); !s) return std::move(s).error();
    const std::string_view text = std::string_view(buf).substr(pos);
    if (!utf8::valid(text)) return AppError("io").detail("stream did not contain valid UTF-8");
    if (auto syntax = json_syntax_error(text)) return AppError("json").detail(*syntax);
    // Valid JSON: the elements are found by their extents.
    std::size_t i = 1;
    for (;;) {
      while (space(text[i])) ++i;
      if (text[i] == ']') break;
      const std::size_t end = value_end(text, i);
      if (!sink(json_record(text.substr(i, end - i)))) break;
      i = end;
      while (space(text[i])) ++i;
      if (text[i] == ',') ++i;
    }
    return std::vector<std::string>{};
  }

  for (;;) {
    if (auto s = skip_lead(); !s) {
      // Earlier values have already been delivered, so a read error goes to the sink as one more
      // failed record.
      sink(AppError("json").detail(s.error().detail_text().value_or("")));
      break;
    }
    if (pos == buf.size()) break;
    std::size_t end;
    // An unfinished value is scanned again from its start after each read: each read doubles
    // what is held of it, so a value of many megabytes is scanned a few times, not once per chunk.
    while ((end = value_end(buf, pos)) == std::string_view::npos && !eof)
      if (auto s = more(std::max(kChunk, buf.size() - pos)); !s) {
        sink(AppError("json").detail(s.error().detail_text().value_or("")));
        return std::vector<std::string>{};
      }
    // At the end of the file the rest is taken as the last value: a final number is complete, and
    // a cut-off object is refused by the parser.
    if (end == std::string_view::npos) end = buf.size();
    RecordItem item = json_record(std::string_view(buf).substr(pos, end - pos));
    pos = end;
    const bool failed = std::holds_alternative<AppError>(item);
    // The first failed value ends a stream, even one that is valid JSON but no object; in an array
    // the remaining elements are still read.
    if (!sink(std::move(item)) || failed) break;
  }
  return std::vector<std::string>{};
}

Result<std::vector<std::string>> read_csv(std::FILE* file, const ReadOptions& options, const RecordSink& sink) {
  // An absent or empty delimiter means a comma; of a longer one only the first byte is used.
  const char delimiter = options.delimiter && !options.delimiter->empty() ? (*options.delimiter)[0] : ',';
  // The reader takes over the file and closes it, so no File owner is needed here.
  CsvReader reader(file, delimiter);
  std::vector<std::string> fields;
  std::uint64_t line = 0;
  AppError error("csv");
  switch (reader.next(fields, line, error)) {
    case CsvReader::Next::end: return std::vector<std::string>{};
    case CsvReader::Next::failed: return error;
    case CsvReader::Next::record: break;
  }
  struct Column {
    std::string name, type;
  };
  std::vector<Column> columns;
  std::vector<std::string> names;
  for (const std::string& raw : fields) {
    if (!utf8::valid(raw)) return AppError("csv").detail("invalid UTF-8 in the header row");
    std::string_view h = raw;
    while (h.substr(0, 3) == "\xEF\xBB\xBF") h.remove_prefix(3);
    auto [name, suffix] = split_header_type(h);
    std::string type = "auto";
    // An entry in fieldTypes, looked up by the name without its suffix, wins over the type suffix
    // in the header, which wins over "auto".
    if (options.field_types) {
      if (auto it = options.field_types->find(name); it != options.field_types->end()) type = it->second;
      else if (suffix) type = *suffix;
    } else if (suffix) {
      type = *suffix;
    }
    // The name is copied here before the next line moves it away.
    names.push_back(name);
    columns.push_back({std::move(name), lower(type)});
  }

  for (;;) {
    const auto next = reader.next(fields, line, error);
    if (next == CsvReader::Next::end) break;
    if (next == CsvReader::Next::failed) {
      sink(std::move(error));
      break;
    }
    bool valid = true;
    for (const auto& f : fields) valid = valid && utf8::valid(f);
    // Bad bytes cost only this record, and reading goes on; in the header row they fail the whole
    // file.
    if (!valid) {
      if (!sink(AppError("csv").detail("invalid UTF-8 in the record on line " + std::to_string(line)))) break;
      continue;
    }
    DocBuilder doc;
    std::optional<AppError> failure;
    // Stops at the shorter of the two: with three columns, the record 1,2 leaves the third field
    // unset, and a fourth cell is ignored.
    for (std::size_t i = 0; i < fields.size() && i < columns.size(); ++i) {
      if (options.ignore_empty && fields[i].empty()) continue;
      Cell cell = convert_cell(columns[i].type, fields[i]);
      // The first cell that cannot be converted fails the whole record, so no partly filled
      // document is passed on.
      if (auto* e = std::get_if<AppError>(&cell)) {
        failure = std::move(*e).with("line", line).with("column", columns[i].name);
        break;
      }
      if (auto* v = std::get_if<mongo::BsonValue>(&cell)) doc.set_path(columns[i].name, std::move(*v));
    }
    RecordItem item = failure ? RecordItem(std::move(*failure)) : RecordItem(doc.build());
    if (!sink(std::move(item))) break;
  }
  return names;
}

}  // namespace

// Any format other than "csv" is read as JSON, and its list of header names is empty.
Result<std::vector<std::string>> read_documents(const std::string& path, const ReadOptions& options, const RecordSink& sink) {
  std::FILE* file = std::fopen(path.c_str(), "rbe");
  if (!file) return io_error(errno);
  if (options.format == "csv") return read_csv(file, options, sink);
  return read_json(file, sink);
}

}  // namespace orvendix::commands::import_export
