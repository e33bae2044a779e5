/*
 * Turns the feed's JSON text into plain structs, then chooses one download from them.
 * parse_metadata parses the text and walks the tree through small typed readers, which throw Fail
 * at the first mismatch; it catches that itself and hands back an empty result with the message.
 * pick_release works on the finished Metadata and relies on stable_version both to pass over
 * versions that are not three plain numbers and to order the rest.
 */
#include "commands/shell/release_feed.h"

#include "json_check.h"

#include <boost/json/parse.hpp>

#include <charconv>

namespace orvendix::shell {

namespace json = boost::json;

namespace {

struct Fail {
  std::string message;
};

const json::object& as_object(const json::value& v, std::string_view what) {
  if (!v.is_object()) throw Fail{"invalid type: expected an object for " + std::string(what)};
  return v.get_object();
}

// A listed text key: absent (or null where allowed) gives nothing.
std::optional<std::string> text(const json::object& o, std::string_view key, bool nullable) {
  const json::value* v = o.if_contains(key);
  if (!v || (nullable && v->is_null())) return std::nullopt;
  if (!v->is_string()) throw Fail{"invalid type: expected a string for key `" + std::string(key) + "`"};
  return std::string(v->get_string());
}

// An absent key gives null, but a JSON null is an error here. The pointer leads into the parsed
// tree, so it is valid only while that tree lives.
const json::array* array(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  if (!v) return nullptr;
  if (!v->is_array()) throw Fail{"invalid type: expected a sequence for key `" + std::string(key) + "`"};
  return &v->get_array();
}

// One malformed entry rejects the whole feed. A missing distro or arch is tolerated and becomes an
// empty string; an empty distro matches no platform in pick_release.
Metadata read(const json::value& root) {
  const json::object& o = as_object(root, "the feed");
  const json::array* versions = array(o, "versions");
  if (!versions) throw Fail{"missing field `versions`"};
  Metadata m;
  for (const json::value& vv : *versions) {
    const json::object& vo = as_object(vv, "a version");
    MetaVersion version;
    auto name = text(vo, "version", false);
    if (!name) throw Fail{"missing field `version`"};
    version.version = std::move(*name);
    if (const json::array* downloads = array(vo, "downloads")) {
      for (const json::value& dv : *downloads) {
        const json::object& d = as_object(dv, "a download");
        MetaDownload download;
        download.arch = text(d, "arch", false).value_or("");
        download.distro = text(d, "distro", false).value_or("");
        // Only the presence of the key is kept, not its text; null counts as absent.
        download.shared_openssl = text(d, "sharedOpenssl", true).has_value();
        const json::value* a = d.if_contains("archive");
        if (a && !a->is_null()) {
          const json::object& ao = as_object(*a, "key `archive`");
          download.archive = MetaArchive{text(ao, "type", false).value_or(""), text(ao, "url", false).value_or(""),
                                         text(ao, "sha256", true)};
        }
        version.downloads.push_back(std::move(download));
      }
    }
    m.versions.push_back(std::move(version));
  }
  return m;
}

}  // namespace

std::optional<Metadata> parse_metadata(std::string_view body, std::string* error) {
  auto fail = [&](std::string message) -> std::optional<Metadata> {
    if (error) *error = std::move(message);
    return std::nullopt;
  };
  json::error_code ec;
  json::value root = json::parse(body, ec);  // also refuses text after the document
  if (ec) return fail(ec.message());
  // Boost.JSON keeps just the last of two equal keys, so a repeated key no longer shows in the
  // tree and must be looked for in the raw text.
  if (auto why = json_check::check_syntax(body)) return fail(*why);
  try {
    return read(root);
  } catch (const Fail& f) {
    return fail(f.message);
  }
}

std::optional<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> stable_version(std::string_view text) {
  std::uint64_t parts[3];
  std::size_t count = 0;
  while (true) {
    const std::size_t dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    if (count == 3) return std::nullopt;
    // from_chars accepts no leading plus, so one is removed; in "++1" the second remains and fails
    // the digit check.
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    if (part.empty()) return std::nullopt;
    for (char c : part)
      if (c < '0' || c > '9') return std::nullopt;
    // The digits are already checked, so what fails here is a number too large for 64 bits.
    auto r = std::from_chars(part.data(), part.data() + part.size(), parts[count]);
    if (r.ec != std::errc() || r.ptr != part.data() + part.size()) return std::nullopt;
    ++count;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  if (count != 3) return std::nullopt;
  return std::tuple{parts[0], parts[1], parts[2]};
}

std::optional<Release> pick_release(const Metadata& feed, std::string_view os, std::string_view arch) {
  std::string_view distro, type;
  std::string feed_arch = arch == "aarch64" ? "arm64" : std::string(arch);
  bool is_tgz = false;
  // Sets the feed's own names for the platform. Windows takes the x86_64 build whatever arch was
  // passed.
  if (os == "linux") distro = "linux", type = "tgz", is_tgz = true;
  else if (os == "macos") distro = "darwin", type = "zip";
  else if (os == "windows") distro = "win32", type = "zip", feed_arch = "x86_64";
  else return std::nullopt;

  std::optional<Release> best;
  std::tuple<std::uint64_t, std::uint64_t, std::uint64_t> best_version;
  for (const MetaVersion& v : feed.versions) {
    auto number = stable_version(v.version);
    if (!number) continue;
    for (const MetaDownload& d : v.downloads) {
      if (!d.archive || d.distro != distro || d.arch != feed_arch || d.archive->type != type ||
          d.archive->url.empty() || d.shared_openssl)
        continue;
      // Tuples compare number by number, so 2.10.0 beats 2.9.1, which a text comparison would
      // reverse.
      if (!best || *number >= best_version) {
        best = Release{v.version, d.archive->url, d.archive->sha256, is_tgz};
        best_version = *number;
      }
      break;
    }
  }
  return best;
}

}  // namespace orvendix::shell
