// Dump inspection: what a data file, a database folder or a folder of database folders holds,
// as restorable entries. Reads listings, sizes and metadata files only; never a data file.
// Blocking: run it on the blocking pool.
#pragma once

#include "error.h"

#include <boost/json/value.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvendix::commands::dump {

struct RestoreEntry {
  std::string source_db, source_coll;
  std::optional<std::string> file, metadata_file;
  std::uint64_t size = 0;
  bool gzip = false, has_metadata = false, is_view = false, buckets = false;

  boost::json::value to_value() const;
};

// The entries at `path`, in the order a restore lists them; "tools.pathNotFound",
// "tools.notBson", "tools.noDumpFound" or "io".
Result<std::vector<RestoreEntry>> inspect_path(const std::string& path);

}  // namespace orvendix::commands::dump
