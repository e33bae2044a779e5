/*
 * Finds out what a path offers for restoring and returns one RestoreEntry per collection or view.
 * inspect_path accepts a single data file, a database folder or a folder of database folders,
 * tried in that order. Folders go through scan_db_dir, which pairs data and metadata files by
 * their decoded collection name; a single file gets its metadata file looked up beside it. Both
 * ways end in make_entry, which reads the metadata to recognise views.
 */
#include "commands/dump/inspect.h"

#include "commands/dump/format.h"

#include <boost/json/object.hpp>

#include <algorithm>
#include <map>

namespace orvendix::commands::dump {

namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

// MongoDB keeps the raw data of a time-series collection "x" in "system.buckets.x".
constexpr std::string_view kBuckets = "system.buckets.";

enum class Kind { none, metadata, data };

// The kind of a dump file by its ending (case counts) and its stem; none for other names.
std::pair<Kind, std::string> classify(const std::string& name) {
  // "shop.metadata.json.gz" gives metadata and "shop". A name that is nothing but an ending, such
  // as ".bson", gives none because the stem must not be empty.
  static const std::pair<std::string_view, Kind> kEndings[] = {
      {".metadata.json.gz", Kind::metadata}, {".metadata.json", Kind::metadata}, {".bson.gz", Kind::data}, {".bson", Kind::data}};
  for (const auto& [ending, kind] : kEndings)
    if (name.size() > ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
      return {kind, name.substr(0, name.size() - ending.size())};
  return {Kind::none, {}};
}

std::string text(const fs::path& p) { return AppError::lossy_utf8(p.native()); }

// The files that belong to one collection name; `buckets` says that the data file holds
// time-series buckets.
struct Found {
  std::optional<fs::path> data, metadata;
  bool buckets = false;
};

RestoreEntry make_entry(const std::string& db, const std::string& coll, const Found& found) {
  RestoreEntry e;
  e.source_db = db;
  e.source_coll = coll;
  if (found.data) e.file = text(*found.data);
  if (found.metadata) {
    e.metadata_file = text(*found.metadata);
    e.has_metadata = true;
    // An unreadable metadata file is no error here: the entry keeps has_metadata and the default
    // for is_view.
    if (auto m = load_metadata(*found.metadata)) e.is_view = m->type == "view";
  }
  if (found.data) {
    std::error_code ec;
    const auto size = fs::file_size(*found.data, ec);
    e.size = ec ? 0 : std::uint64_t(size);
  }
  // The data file decides about gzip; the metadata file counts only when there is no data file.
  if (found.data) e.gzip = is_gz(*found.data);
  else if (found.metadata) e.gzip = is_gz(*found.metadata);
  e.buckets = found.buckets;
  return e;
}

Result<std::vector<RestoreEntry>> scan_db_dir(const fs::path& dir, const std::string& db, bool plus_is_space) {
  // The decoded name is the key, so data and metadata files meet here whatever order the folder
  // lists them in, and the result comes out sorted by name.
  std::map<std::string, Found> names;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return AppError("io").detail(ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) return AppError("io").detail(ec.message());
    const bool regular = it->is_regular_file(ec);
    if (ec) return AppError("io").detail(ec.message());
    if (!regular) continue;
    auto [kind, stem] = classify(it->path().filename().native());
    if (kind == Kind::none) continue;
    std::string name = unescape_name(AppError::lossy_utf8(stem), plus_is_space);
    bool buckets = false;
    // "system.buckets.temps.bson" is filed under "temps", where it meets "temps.metadata.json".
    // This test must come before the one for "system.", which would drop the file.
    if (name.size() >= kBuckets.size() && name.compare(0, kBuckets.size(), kBuckets) == 0) {
      name.erase(0, kBuckets.size());
      buckets = true;
    } else if (name.rfind("system.", 0) == 0) {
      continue;  // system collections are not restored
    }
    Found& f = names[name];
    if (kind == Kind::data) {
      f.data = it->path();
      f.buckets = buckets;
    } else if (!buckets) {
      f.metadata = it->path();
    }
  }
  std::vector<RestoreEntry> out;
  // A metadata file with the buckets prefix is not recorded but has already created its map entry;
  // such empty entries are dropped here.
  for (const auto& [name, found] : names)
    if (found.data || found.metadata) out.push_back(make_entry(db, name, found));
  return out;
}

}  // namespace

// Absent files become null, so the keys are the same for each entry.
json::value RestoreEntry::to_value() const {
  json::object o;
  o.emplace("sourceDb", source_db);
  o.emplace("sourceColl", source_coll);
  o.emplace("file", file ? json::value(*file) : json::value(nullptr));
  o.emplace("metadataFile", metadata_file ? json::value(*metadata_file) : json::value(nullptr));
  o.emplace("size", size);
  o.emplace("gzip", gzip);
  o.emplace("hasMetadata", has_metadata);
  o.emplace("isView", is_view);
  o.emplace("buckets", buckets);
  return o;
}

Result<std::vector<RestoreEntry>> inspect_path(const std::string& path_text) {
  fs::path path(path_text);
  // "/d/shop/" becomes "/d/shop", while "/" stays because it has no relative part.
  // written_by_tools and the file name tests rely on this.
  if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();  // a trailing slash
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return AppError("tools.pathNotFound").with("path", path_text);

  if (fs::is_regular_file(status)) {
    auto [kind, stem] = classify(path.filename().native());
    if (kind != Kind::data) return AppError("tools.notBson").with("path", path_text);
    const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const bool plus = written_by_tools(parent);
    std::string name = unescape_name(AppError::lossy_utf8(stem), plus);
    Found found;
    found.data = path;
    if (name.size() >= kBuckets.size() && name.compare(0, kBuckets.size(), kBuckets) == 0) {
      name.erase(0, kBuckets.size());
      found.buckets = true;
    }
    // The metadata file beside it, under either escaping of the name.
    std::vector<std::string> stems = {escape_name(name)};
    // The stem as it stands on disk, without the prefix, since metadata files are named after the
    // collection itself. It matters when escape_name spells the name differently: "a+b" read as "a
    // b" is found only through the stem.
    if (found.buckets) stems.push_back(stem.substr(kBuckets.size()));
    else stems.push_back(stem);
    for (const auto& s : stems) {
      if (found.metadata) break;
      for (const char* ending : {".metadata.json", ".metadata.json.gz"}) {
        const fs::path candidate = parent / (s + ending);
        if (fs::is_regular_file(candidate, ec)) {
          found.metadata = candidate;
          break;
        }
      }
    }
    return std::vector<RestoreEntry>{make_entry(dir_name(parent, plus), name, found)};
  }

  // The path is first taken as a database folder. If that gives entries, subfolders are not looked
  // at.
  const bool by_tools = written_by_tools(path);
  auto direct = scan_db_dir(path, dir_name(path, by_tools), by_tools);
  if (!direct) return direct;
  if (!direct->empty()) return direct;

  std::vector<fs::path> subdirs;
  fs::directory_iterator it(path, ec), end;
  if (ec) return AppError("io").detail(ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    if (it->is_directory(entry_ec) && !entry_ec) subdirs.push_back(it->path());
  }
  // Directory iteration has no defined order; sorting makes the result repeatable.
  std::sort(subdirs.begin(), subdirs.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().native() < b.filename().native();
  });
  std::vector<RestoreEntry> out;
  for (const auto& sub : subdirs) {
    // Asked per folder, because prelude.json may lie in the database folder itself or in its
    // parent.
    const bool sub_by_tools = written_by_tools(sub);
    auto entries = scan_db_dir(sub, dir_name(sub, sub_by_tools), sub_by_tools);
    if (!entries) return entries;
    std::move(entries->begin(), entries->end(), std::back_inserter(out));
  }
  if (out.empty()) return AppError("tools.noDumpFound").with("path", path_text);
  return out;
}

}  // namespace orvendix::commands::dump
