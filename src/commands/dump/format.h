// The dump tree on disk: one folder per database, per collection a metadata file
// (`<name>.metadata.json`, canonical Extended JSON) and a data file (`<name>.bson`, the raw
// documents one after another), both optionally gzip-compressed (".gz"). The names in file names
// are escaped so that the tree reads the same in the MongoDB database tools (docs/decisions.md).
// Blocking file work: run it on the blocking pool. No shared state.
#pragma once

#include "error.h"
#include "platform/mongo/bson.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvendix::commands::dump {

inline constexpr std::size_t kFileBuffer = 1 << 20;

// `"%*/:<>?\|` and "+" become "%" and two lower-case hex digits; everything else stays.
std::string escape_name(std::string_view name);
// Every "%" followed by two hex digits (either case) becomes that byte; with `plus_is_space`, a
// "+" becomes a space (trees the database tools wrote); the bytes are then read as UTF-8 with
// invalid sequences replaced. Never fails.
std::string unescape_name(std::string_view text, bool plus_is_space = false);
// The database named by a folder, the last component of `path` (a trailing slash ignored);
// "" for "/" or "..". This program escapes the name; the database tools write it as it is
// (`by_tools`), so their folder names are read unchanged.
std::string dir_name(const std::filesystem::path& path, bool by_tools = false);
// Whether the database folder `db_dir` was written by the database tools: they leave a
// prelude.json in it (a dump of one database) or beside it (a dump of all).
bool written_by_tools(const std::filesystem::path& db_dir);

// The metadata document of a listCollections entry and its index documents:
// {options?, indexes, uuid?, collectionName, type}.
mongo::Bson build_metadata(const bson_t& entry, const std::vector<mongo::Bson>& indexes);
// Canonical Extended JSON, compact.
std::string metadata_json(const bson_t& metadata);

struct Metadata {
  mongo::Bson options = mongo::make_bson();
  std::vector<mongo::Bson> indexes;
  std::string type = "collection";
};
// Reads a metadata file (gzip when its name ends in ".gz", any case); every failure is
// "tools.badMetadata" with `file` and the cause as detail.
Result<Metadata> load_metadata(const std::filesystem::path& path);

// A byte source over a dump file.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Up to `n` bytes; 0 at the end of the data; "io" with the system's or the decoder's text.
  virtual Result<std::size_t> read(char* out, std::size_t n) = 0;
};
// Opens a dump file for reading through a 1 MiB buffer, decompressing gzip (several members
// read as one stream) when the extension is "gz" in any case; "io" when it cannot be opened.
Result<std::unique_ptr<ByteReader>> open_reader(const std::filesystem::path& path);
// Fills `out` unless the data ends first; the number of bytes read.
Result<std::size_t> read_full(ByteReader& reader, char* out, std::size_t n);

// The writer of one output file: created or truncated (0666 before the umask), buffered (1 MiB
// for dump files),
// gzip level 6 with a bare header (no name, time 0, OS 255) when asked. Failures are "io".
class Sink {
 public:
  static Result<Sink> create(const std::filesystem::path& path, bool gzip, std::size_t buffer = kFileBuffer);
  Sink(Sink&&) noexcept;
  Sink& operator=(Sink&&) = delete;
  // Closes without finishing; errors are ignored.
  ~Sink();

  Status write_all(const void* data, std::size_t n);
  // Completes the gzip stream, flushes and closes.
  Status finish();

 private:
  struct Impl;
  explicit Sink(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The extension after the last dot of the final component (a leading dot starts none).
std::string extension(const std::filesystem::path& path);
bool is_gz(const std::filesystem::path& path);

}  // namespace orvendix::commands::dump
