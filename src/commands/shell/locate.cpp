/*
 * Finds usable mongosh programs and keeps the user's chosen path in a settings file. located lists
 * existing files in order of preference, and first_working runs them in that order with
 * "--version" until one answers properly. Successful probes are remembered for the life of the
 * process under the program's path, together with the file's identity, so that a replaced file is
 * probed again. The mutex guards that table and is not held while a program runs.
 */
#include "commands/shell/locate.h"

#include "atomic_write.h"
#include "json_check.h"
#include "platform/process/run.h"
#include "platform/utf8.h"

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace orvendix::shell {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {


bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);  // follows links
}

// What tells one program file from another at a path (links followed).
struct Identity {
  dev_t dev;
  ino_t ino;
  off_t size;
  // An install can restore the archive's modification time, so two copies may agree in size and
  // mtime. The inode and the change time still help to tell them apart.
  timespec mtime, ctime;
  bool operator==(const Identity& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

// None when the file can't be examined; first_working then probes it and remembers nothing.
std::optional<Identity> file_identity(const fs::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return Identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// Programs that passed their probe, by path: a handful of entries at most.
struct Passed {
  Identity identity;
  std::string version;
};
std::mutex passed_mutex;
std::map<std::string, Passed> passed;

std::optional<std::string> passed_before(const fs::path& p, const Identity& identity) {
  std::lock_guard lock(passed_mutex);
  auto it = passed.find(p.native());
  // A stale entry is ignored rather than erased; the next successful probe of that path overwrites
  // it.
  if (it == passed.end() || !(it->second.identity == identity)) return std::nullopt;
  return it->second.version;
}

void remember_passed(const fs::path& p, const Identity& identity, const std::string& version) {
  std::lock_guard lock(passed_mutex);
  passed.insert_or_assign(p.native(), Passed{identity, version});
}

}  // namespace

std::string_view to_string(Source source) {
  switch (source) {
    case Source::custom: return "custom";
    case Source::bundled: return "bundled";
    case Source::path: return "path";
    case Source::system: return "system";
  }
  return "";
}

json::value MongoshInfo::to_value() const {
  json::object o;
  o.emplace("path", path);
  o.emplace("version", version);
  o.emplace("source", to_string(source));
  return o;
}

fs::path bundled_exe(const fs::path& tools) { return tools / "mongosh" / "bin" / "mongosh"; }

// A missing or unusable file reads as empty settings, so callers fall back to the other places
// without seeing an error.
ShellSettings read_settings(const fs::path& data_dir) {
  std::ifstream in(data_dir / kSettingsFile, std::ios::binary);
  if (!in) return {};
  std::stringstream text;
  text << in.rdbuf();
  std::string body = text.str();
  json::error_code ec;
  json::value v = json::parse(body, ec);
  if (ec || !v.is_object()) return {};
  // A key given twice makes the file unreadable, as does any value but a string or null.
  if (json_check::check_syntax(body)) return {};
  const json::value* p = v.get_object().if_contains("mongoshPath");
  if (!p || !p->is_string()) return {};
  return ShellSettings{std::string(p->get_string())};
}

Status write_settings(const fs::path& data_dir, const ShellSettings& settings) {
  std::string text = "{\n  \"mongoshPath\": ";
  // Serialized as JSON, so quotes and backslashes in the path are escaped. No path is written as
  // null, which read_settings turns back into none.
  text += settings.mongosh_path ? json::serialize(json::value(*settings.mongosh_path)) : "null";
  text += "\n}";
  return write_atomic(data_dir / kSettingsFile, text);
}

// The order is the preference: the user's own path, the managed copy, PATH from left to right,
// then fixed places. The environment values are parameters, and a null one skips its part.
std::vector<Candidate> located(const fs::path& data_dir, const char* path_env, const char* home) {
  std::vector<Candidate> all;
  if (auto custom = read_settings(data_dir).mongosh_path; custom && !custom->empty())
    all.push_back({*custom, Source::custom});
  all.push_back({bundled_exe(data_dir / "tools"), Source::bundled});
  if (path_env) {
    std::string_view rest(path_env);
    while (true) {
      const std::size_t colon = rest.find(':');
      fs::path dir(rest.substr(0, colon));
      // Empty and relative elements are skipped, so the current folder is not searched:
      // "/a::bin:/b" adds "/a/mongosh" and "/b/mongosh".
      if (dir.is_absolute()) all.push_back({dir / "mongosh", Source::path});
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* p : {"/usr/local/bin/mongosh", "/usr/bin/mongosh", "/snap/bin/mongosh"})
    all.push_back({p, Source::system});
  if (home) all.push_back({fs::path(home) / ".local/bin/mongosh", Source::system});
  // Filtered at the end with the order kept. Repeats stay, for example when PATH also holds
  // "/usr/bin".
  std::vector<Candidate> out;
  for (auto& c : all)
    if (regular_file(c.path)) out.push_back(std::move(c));
  return out;
}

std::vector<Candidate> located(const fs::path& data_dir) {
  return located(data_dir, std::getenv("PATH"), std::getenv("HOME"));
}

// Takes the first line that starts with a digit, so notices printed before it do no harm:
// "note\n2.1.0\n" gives "2.1.0". The result is a copy because the caller passes a view of a
// temporary.
std::optional<std::string> parse_version(std::string_view out) {
  while (!out.empty()) {
    const std::size_t nl = out.find('\n');
    std::string_view line = utf8::trim(out.substr(0, nl));
    if (!line.empty() && line.front() >= '0' && line.front() <= '9') return std::string(line);
    if (nl == std::string_view::npos) break;
    out.remove_prefix(nl + 1);
  }
  return std::nullopt;
}

Result<std::string> mongosh_version(const fs::path& path, std::chrono::milliseconds limit) {
  auto invalid = [&](std::string_view detail) {
    return AppError("shell.invalidMongosh").with("path", path).detail(detail);
  };
  process::Captured run = process::run_captured(path, {"--version"}, limit);
  // A failed start and a timeout are reported first, before the exit status and output are
  // considered.
  if (run.start_error) return invalid(*run.start_error);
  if (run.timed_out) return invalid("timeout");
  auto version = parse_version(AppError::lossy_utf8(run.out));
  // Both are required: a version line from a program that then fails does not count.
  if (run.exit_status == 0 && version) return std::move(*version);
  return invalid(utf8::trim(AppError::lossy_utf8(run.err)));
}

std::optional<Working> first_working(const fs::path& data_dir, Probing probing, std::chrono::milliseconds limit) {
  for (Candidate& c : located(data_dir)) {
    const auto identity = file_identity(c.path);
    std::optional<std::string> version;
    // A fresh search skips this lookup but still records its successes below, so a later reusing
    // search can profit from them.
    if (probing == Probing::reuse && identity) version = passed_before(c.path, *identity);
    if (!version) {
      auto probed = mongosh_version(c.path, limit);
      // A candidate that fails is passed over for the next one. Failures are not remembered, so a
      // repaired program is tried again on the next search.
      if (!probed) continue;
      version = std::move(*probed);
      // Taken before the run: a file replaced meanwhile does not inherit this verdict.
      if (identity) remember_passed(c.path, *identity, *version);
    }
    return Working{std::move(c), std::move(*version)};
  }
  return std::nullopt;
}

std::optional<MongoshInfo> find_mongosh(const fs::path& data_dir, std::chrono::milliseconds limit) {
  auto found = first_working(data_dir, Probing::fresh, limit);
  if (!found) return std::nullopt;
  // File names may hold arbitrary bytes, so the path is converted to valid UTF-8 for the JSON
  // value; the converted text may differ from the name on disk.
  return MongoshInfo{AppError::lossy_utf8(found->candidate.path.native()), std::move(found->version),
                     found->candidate.source};
}

}  // namespace orvendix::shell
