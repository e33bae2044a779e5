/*
 * Splits a byte stream into CSV records and quotes fields for writing. next() pulls bytes one at a
 * time from get(), which hands back the byte parked in pending_ first and otherwise refills a
 * fixed buffer from the file. The line counter also advances on breaks inside quotes, so the line
 * reported for a record stays right after multi-line fields. A read failure is latched in failed_
 * and errno_, which is how next() tells it from a plain end of file.
 */
#include "commands/import_export/csv.h"

#include <cerrno>
#include <system_error>

namespace orvendix::commands::import_export {

namespace {
constexpr std::size_t kBuffer = 8192;
}

CsvReader::CsvReader(std::FILE* file, char delimiter) : file_(file), delimiter_(delimiter), buffer_(new char[kBuffer]) {}

CsvReader::~CsvReader() {
  if (file_) std::fclose(file_);
}

int CsvReader::get() {
  // -2 stands for "nothing read ahead"; it has to differ from -1, because an end of file can be
  // pushed back too.
  if (pending_ != -2) {
    const int c = pending_;
    pending_ = -2;
    return c;
  }
  if (pos_ == end_) {
    if (failed_) return -1;
    end_ = std::fread(buffer_.get(), 1, kBuffer, file_);
    pos_ = 0;
    if (end_ == 0) {
      if (std::ferror(file_)) {
        failed_ = true;
        errno_ = errno;
      }
      return -1;
    }
  }
  return static_cast<unsigned char>(buffer_[pos_++]);
}

CsvReader::Next CsvReader::next(std::vector<std::string>& fields, std::uint64_t& line, AppError& error) {
  fields.clear();
  for (;;) {
    int c = get();
    // Blank lines are skipped.
    while (c == '\n' || c == '\r') {
      if (c == '\r') {
        const int d = get();
        if (d != '\n') pending_ = d;
      }
      ++line_;
      c = get();
    }
    if (c < 0) {
      if (failed_) {
        error = AppError("csv").detail(std::system_category().message(errno_));
        return Next::failed;
      }
      return Next::end;
    }
    line = line_;
    std::string field;
    bool quoted = false, in_quotes = false, at_start = true;
    for (;; c = get()) {
      if (c < 0) {
        if (failed_) {
          error = AppError("csv").detail(std::system_category().message(errno_));
          return Next::failed;
        }
        // A last record without a line break still counts; the following call then finds no bytes
        // and reports the end.
        fields.push_back(std::move(field));
        return Next::record;
      }
      if (in_quotes) {
        if (c == '"') {
          const int d = get();
          // A doubled quote stands for one: "a""b" reads as a"b. After a closing quote the byte
          // goes back and is handled as unquoted text, so "a"b reads as ab.
          if (d == '"') {
            field += '"';
          } else {
            in_quotes = false;
            pending_ = d;
          }
          continue;
        }
        if (c == '\n' || (c == '\r')) {
          if (c == '\r') {
            const int d = get();
            // A "\r\n" inside quotes is kept as both bytes but counts as one line.
            if (d == '\n') field += '\r', c = '\n';
            else pending_ = d;
          }
          ++line_;
        }
        field += char(c);
        continue;
      }
      if (at_start && c == '"' && !quoted) {
        quoted = in_quotes = true;
        at_start = false;
        continue;
      }
      at_start = false;
      if (c == static_cast<unsigned char>(delimiter_)) {
        fields.push_back(std::move(field));
        field.clear();
        quoted = false;
        at_start = true;
        continue;
      }
      if (c == '\n' || c == '\r') {
        if (c == '\r') {
          const int d = get();
          if (d != '\n') pending_ = d;
        }
        ++line_;
        fields.push_back(std::move(field));
        return Next::record;
      }
      field += char(c);
    }
  }
}

void append_csv_field(std::string& out, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace orvendix::commands::import_export
