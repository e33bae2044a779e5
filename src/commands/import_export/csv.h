// CSV records read from a file, with the physical line each record begins on; and the CSV field
// writer of the export. Records end at "\n", "\r" or "\r\n" outside quotes; quoted fields may hold
// delimiters and line breaks, "" standing for one quote; blank lines are no records.
#pragma once

#include "error.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace orvendix::commands::import_export {

class CsvReader {
 public:
  // Takes over an open file.
  CsvReader(std::FILE* file, char delimiter);
  ~CsvReader();
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;

  enum class Next { record, end, failed };
  // The next record's fields (raw bytes) and the 1-based line it starts on; `failed` with
  // `error` set when the file cannot be read.
  Next next(std::vector<std::string>& fields, std::uint64_t& line, AppError& error);

 private:
  int get();  // the next byte, or -1 at the end (or on failure, then failed_ is set)
  std::FILE* file_;
  char delimiter_;
  std::unique_ptr<char[]> buffer_;
  std::size_t pos_ = 0, end_ = 0;
  std::uint64_t line_ = 1;
  int pending_ = -2;  // a byte read ahead
  bool failed_ = false;
  int errno_ = 0;
};

// Appends one field: enclosed in double quotes (each inner one doubled) only when it holds a
// comma, a double quote, a carriage return or a line feed.
void append_csv_field(std::string& out, std::string_view field);

}  // namespace orvendix::commands::import_export
