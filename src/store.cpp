/*
 * Loads and saves the list of saved connections as a JSON array in the app's data directory, and
 * takes secrets out of connection strings and puts them back. Loading checks UTF-8 and syntax,
 * then builds one record per object; keys it does not know travel along and are written again.
 * merge and touch hold file_mutex() from load to save, while load_all, save_all and find take no
 * lock, so a caller doing its own load, edit and save must hold it. The string functions all build
 * on userinfo_span, and the option functions on one shared walk over the pieces.
 */
#include "store.h"

#include "atomic_write.h"
#include "commands/common.h"
#include "json_check.h"
#include "json_pretty.h"
#include "platform/utf8.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <set>
#include <sstream>
#include <system_error>

namespace orvendix::store {

namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCodeName = "Quendrax";
constexpr std::string_view kBuiltInIdentifier = "com.quendrax.app";

AppError json_error(std::string_view why) { return AppError("json").detail(why); }

// Text counts as valid when the lossy conversion gives it back unchanged.
bool valid_utf8(std::string_view s) { return utf8::lossy(s) == s; }

// The whole file; 0 or the errno of the failure.
int read_whole(const fs::path& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal arrived before any data did; the read is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may set errno itself.
      int err = errno;
      ::close(fd);
      return err;
    }
    // Zero alone means the end of the file; a short read just goes round again.
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return 0;
}

std::string json_quoted(std::string_view s) { return json::serialize(json::string(s)); }

bool is_known_key(std::string_view key) {
  for (std::string_view k : {"id", "name", "uri", "color", "favorite", "lastUsed"})
    if (key == k) return true;
  return false;
}

// `"key": value` at the entries' depth, the value pretty printed as the rest of the file.
std::string unknown_member(std::string_view key, const json::value& value) {
  std::string out = "    " + json_quoted(key) + ": ";
  // Lines after the first get four more spaces, which puts nested values at the member's depth.
  // JSON strings hold line breaks in escaped form, so this touches layout and not content.
  for (char ch : pretty_json(value)) {
    out.push_back(ch);
    if (ch == '\n') out += "    ";
  }
  return out;
}

std::once_flag keyring_once;
std::string keyring_override;  // written once, under keyring_once
// Set after the string is complete, so a reader that sees true also sees the finished string.
std::atomic<bool> keyring_set{false};

}  // namespace

json::value to_value(const SavedConnection& c) {
  json::object o;
  o["id"] = c.id;
  o["name"] = c.name;
  o["uri"] = c.uri;
  o["color"] = c.color ? json::value(*c.color) : json::value(nullptr);
  o["favorite"] = c.favorite;
  o["lastUsed"] = c.last_used ? json::value(*c.last_used) : json::value(nullptr);
  // emplace leaves an existing key alone, so an unknown member cannot overwrite a field set above.
  for (const auto& kv : c.unknown) o.emplace(kv.key(), kv.value());
  return o;
}

Result<SavedConnection> from_value(const json::value& v) {
  if (!v.is_object()) return json_error("a saved connection must be an object");
  const json::object& o = v.get_object();
  SavedConnection c;
  // These three must be present and be strings. The remaining fields may be missing and then keep
  // the defaults of the struct.
  for (auto [key, out] : {std::pair{"id", &c.id}, std::pair{"name", &c.name}, std::pair{"uri", &c.uri}}) {
    const json::value* f = o.if_contains(key);
    if (!f) return json_error(std::string("missing field `") + key + "`");
    if (!f->is_string()) return json_error(std::string("field `") + key + "` must be a string");
    *out = std::string(f->get_string());
  }
  if (const json::value* f = o.if_contains("color"); f && !f->is_null()) {
    if (!f->is_string()) return json_error("field `color` must be a string or null");
    c.color = std::string(f->get_string());
  }
  // Unlike color and lastUsed, a null here is an error.
  if (const json::value* f = o.if_contains("favorite")) {
    if (!f->is_bool()) return json_error("field `favorite` must be a boolean");
    c.favorite = f->get_bool();
  }
  if (const json::value* f = o.if_contains("lastUsed"); f && !f->is_null()) {
    // Numbers such as 1.5 are parsed as doubles and refused. An unsigned value passes when it fits
    // the signed range, so 9223372036854775808, one past the maximum, is refused too.
    if (f->is_int64()) {
      c.last_used = f->get_int64();
    } else if (f->is_uint64() && f->get_uint64() <= std::uint64_t(INT64_MAX)) {
      c.last_used = static_cast<std::int64_t>(f->get_uint64());
    } else {
      return json_error("field `lastUsed` must be a signed 64-bit integer or null");
    }
  }
  // Kept so that the next save writes them back instead of dropping them.
  for (const auto& kv : o)
    if (!is_known_key(kv.key())) c.unknown.emplace(kv.key(), kv.value());
  return c;
}

Result<std::vector<SavedConnection>> parse_list(std::string_view text) {
  if (auto why = json_check::check_syntax(text)) return json_error(*why);
  json::error_code ec;
  json::value v = json::parse(json::string_view(text.data(), text.size()), ec);
  if (ec) return json_error(ec.message());
  if (!v.is_array()) return json_error("expected an array of saved connections");
  std::vector<SavedConnection> list;
  for (const json::value& e : v.get_array()) {
    auto c = from_value(e);
    // One bad entry fails the whole list, so merge and touch stop before they would rewrite the
    // file without it.
    if (!c) return std::move(c).error();
    list.push_back(std::move(*c));
  }
  return list;
}

std::string format_list(const std::vector<SavedConnection>& list) {
  if (list.empty()) return "[]";
  std::string out = "[\n";
  for (std::size_t i = 0; i < list.size(); ++i) {
    const SavedConnection& c = list[i];
    out += "  {\n";
    out += "    \"id\": " + json_quoted(c.id) + ",\n";
    out += "    \"name\": " + json_quoted(c.name) + ",\n";
    out += "    \"uri\": " + json_quoted(c.uri) + ",\n";
    out += "    \"color\": " + (c.color ? json_quoted(*c.color) : std::string("null")) + ",\n";
    out += std::string("    \"favorite\": ") + (c.favorite ? "true" : "false") + ",\n";
    out += "    \"lastUsed\": " + (c.last_used ? std::to_string(*c.last_used) : std::string("null"));
    // lastUsed ends without a comma, and each unknown member brings the one before it, so the
    // object closes correctly with or without them.
    for (const auto& kv : c.unknown) out += ",\n" + unknown_member(kv.key(), kv.value());
    out += "\n";
    out += i + 1 < list.size() ? "  },\n" : "  }\n";
  }
  out += "]";
  return out;
}

Result<fs::path> store_path(const desktop::App& app) {
  std::string why;
  auto dir = app.data_dir(&why);
  if (!dir) return AppError("other").detail(why);
  std::error_code ec;
  // An existing directory is not an error here. Since loading also asks for the path, a first read
  // creates the directory.
  fs::create_directories(*dir, ec);
  if (ec) return AppError("io").detail(ec.message());
  return *dir / "connections.json";
}

Result<std::vector<SavedConnection>> load_all(const desktop::App& app) {
  auto path = store_path(app);
  if (!path) return std::move(path).error();
  struct stat st;
  // A failed stat, as when nothing has been saved yet, gives an empty list and not an error.
  if (::stat(path->c_str(), &st) != 0) return std::vector<SavedConnection>{};
  std::string text;
  if (auto err = read_whole(*path, text)) return AppError("io").detail(std::system_category().message(err));
  if (!valid_utf8(text)) return AppError("io").detail("stream did not contain valid UTF-8");
  return parse_list(text);
}

Status save_all(const desktop::App& app, const std::vector<SavedConnection>& list) {
  auto path = store_path(app);
  if (!path) return std::move(path).error();
  auto written = write_atomic(*path, format_list(list));
  if (!written) return AppError("io").detail(written.error().detail_text().value_or(""));
  return ok_status();
}

Result<SavedConnection> find(const desktop::App& app, std::string_view id) {
  auto list = load_all(app);
  if (!list) return std::move(list).error();
  for (auto& c : *list)
    if (c.id == id) return std::move(c);
  return AppError("conn.savedNotFound");
}

Result<std::size_t> merge(const desktop::App& app, const std::vector<SavedConnection>& records) {
  // Held until the save is done, or a touch in between could write back a list read before this
  // merge. The mutex is not recursive, so the caller must not hold it already.
  std::lock_guard lock(file_mutex());
  auto list = load_all(app);
  if (!list) return std::move(list).error();
  merge_into(*list, records);
  if (auto s = save_all(app, *list); !s) return std::move(s).error();
  // Counts the records given, not the entries added: two records with the same id count as two but
  // leave one entry.
  return records.size();
}

void merge_into(std::vector<SavedConnection>& list, const std::vector<SavedConnection>& records) {
  // Applied in order, so among records with the same id the last one wins.
  for (const auto& r : records) put(list, r);
}

void put(std::vector<SavedConnection>& list, const SavedConnection& record) {
  // A match is replaced whole, unknown members included, and keeps its place in the list; a new id
  // goes to the end.
  auto it = std::find_if(list.begin(), list.end(), [&](const SavedConnection& c) { return c.id == record.id; });
  if (it != list.end())
    *it = record;
  else
    list.push_back(record);
}

Status touch(const desktop::App& app, std::string_view id) {
  std::lock_guard lock(file_mutex());
  auto list = load_all(app);
  if (!list) return std::move(list).error();
  for (auto& c : *list) {
    if (c.id == id) {
      c.last_used = commands::now_ms();
      return save_all(app, *list);
    }
  }
  // An id that is not in the list is no error, and the file is left unwritten.
  return ok_status();
}

std::mutex& file_mutex() {
  static std::mutex m;
  return m;
}

std::optional<std::pair<std::size_t, std::size_t>> userinfo_span(std::string_view uri) {
  std::size_t scheme = uri.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  std::size_t start = scheme + 3;
  // The authority ends at the first "/", as the driver reads it: a "?" before it that an "@"
  // follows is part of a password written without its escape, which must not stay in the string.
  std::size_t end = uri.find('/', start);
  if (end == std::string_view::npos) end = uri.size();
  std::string_view authority = uri.substr(start, end - start);
  // The last "@" counts, so a password holding an unescaped one still lies wholly inside the span.
  std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair{start, start + at};
}

bool has_user(std::string_view uri) {
  auto span = userinfo_span(uri);
  // A bare "@" right after the scheme gives an empty span, which is no user.
  return span && span->second > span->first;
}

namespace {
// Where the password lies in the string, colon excluded: nothing without user information or ":".
std::optional<std::pair<std::size_t, std::size_t>> password_span(std::string_view uri) {
  auto span = userinfo_span(uri);
  if (!span) return std::nullopt;
  // The first colon separates, so in "u:a:b" the password is "a:b".
  std::size_t colon = uri.substr(span->first, span->second - span->first).find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return std::pair{span->first + colon + 1, span->second};
}
}  // namespace

std::pair<std::string, std::optional<vault::SecretString>> split_password(std::string_view uri) {
  auto span = password_span(uri);
  if (!span) return {std::string(uri), std::nullopt};
  std::string out;
  out.reserve(uri.size());
  out.append(uri.substr(0, span->first - 1));
  out.append(uri.substr(span->second));
  // For "u:@h" the colon is still removed, but an empty password is reported as none.
  if (span->first == span->second) return {std::move(out), std::nullopt};
  return {std::move(out), vault::SecretString(uri.substr(span->first, span->second - span->first))};
}

bool has_password(std::string_view uri) {
  auto span = password_span(uri);
  return span && span->second > span->first;
}

std::string insert_password(std::string_view uri, std::string_view password) {
  auto span = userinfo_span(uri);
  if (!span) return std::string(uri);
  std::string_view info = uri.substr(span->first, span->second - span->first);
  // A colon means a password part is already there, even if empty, and the string is returned
  // unchanged.
  if (info.find(':') != std::string_view::npos) return std::string(uri);
  std::string out;
  out.reserve(uri.size() + password.size() + 1);
  out.append(uri.substr(0, span->second));
  out.push_back(':');
  // Goes in byte for byte, so it must already be escaped as the string needs it; split_password
  // likewise hands out the raw text.
  out.append(password);
  out.append(uri.substr(span->second));
  return out;
}

namespace {

// Each "key=value" piece of the options as [key begin, "=" or end, piece end): the options start
// at the first "?" after the user information, which may hold one unescaped.
template <class F>
void for_each_option(std::string_view uri, F&& f) {
  std::size_t scheme = uri.find("://");
  if (scheme == std::string_view::npos) return;
  auto span = userinfo_span(uri);
  std::size_t q = uri.find('?', span ? span->second : scheme + 3);
  if (q == std::string_view::npos) return;
  // begin may equal the size: after a trailing "?" or "&" the callback gets one last empty piece,
  // and the next step ends the loop.
  for (std::size_t begin = q + 1; begin <= uri.size();) {
    std::size_t end = uri.find('&', begin);
    if (end == std::string_view::npos) end = uri.size();
    std::size_t eq = uri.find('=', begin);
    // The "=" found may belong to a later piece, or there may be none. For "a&b=1" the first piece
    // has its end at 1 and the "=" at 3, so the end is passed instead.
    f(begin, eq < end ? eq : end, end);
    begin = end + 1;
  }
}

}  // namespace

std::string option_secret_name(std::string_view id, std::string_view option) {
  return std::string(id) + ":" + std::string(option);
}

std::string_view secret_option(std::string_view key) {
  // Matches in any ASCII case but returns the spelling of the list, so names built from it do not
  // vary with how the string was typed.
  for (std::string_view option : kSecretOptions)
    if (utf8::ascii_iequals(key, option)) return option;
  return {};
}

std::pair<std::string, std::vector<OptionSecret>> split_option_secrets(std::string_view uri) {
  std::string out;
  std::vector<OptionSecret> found;
  // Everything before this offset is already in the output. Pieces left alone need no copying of
  // their own, as the next append or the tail picks them up.
  std::size_t copied = 0;
  for_each_option(uri, [&](std::size_t begin, std::size_t eq, std::size_t end) {
    std::string_view option = secret_option(uri.substr(begin, eq - begin));
    // Without a "=", eq equals end; with an empty value, eq + 1 does. Neither has anything to take
    // out.
    if (option.empty() || eq + 1 >= end) return;
    std::string_view value = uri.substr(eq + 1, end - eq - 1);
    // The value was taken out earlier, so the option is reported without one and its text stays as
    // it is.
    if (value == kSecretPlaceholder) {
      found.push_back({option, std::nullopt});
      return;
    }
    found.push_back({option, vault::SecretString(value)});
    // Copies up to and including the "=". For a piece with its "=" at 21 and its end at 25, the
    // value at 22 to 24 is replaced and copying resumes at 25.
    out.append(uri.substr(copied, eq + 1 - copied));
    out.append(kSecretPlaceholder);
    copied = end;
  });
  out.append(uri.substr(copied));
  return {std::move(out), std::move(found)};
}

std::string insert_option_secret(std::string_view uri, std::string_view option, std::string_view value) {
  std::string out;
  std::size_t copied = 0;
  for_each_option(uri, [&](std::size_t begin, std::size_t eq, std::size_t end) {
    // The option is compared exactly, so it must be spelled as secret_option returns it. The eq
    // test has to come before the last substr, whose start could otherwise lie past the end of the
    // string. A value other than the placeholder is left alone.
    if (secret_option(uri.substr(begin, eq - begin)) != option || eq >= end ||
        uri.substr(eq + 1, end - eq - 1) != kSecretPlaceholder)
      return;
    out.append(uri.substr(copied, eq + 1 - copied));
    out.append(value);
    copied = end;
  });
  out.append(uri.substr(copied));
  return out;
}

void init_keyring_service(std::string_view identifier) {
  // Returns without using up the once flag, so a later call with another identifier can still set
  // the name.
  if (identifier == kBuiltInIdentifier) return;
  std::call_once(keyring_once, [&] {
    // The identifier "org.example" gives "Quendrax:org.example"; later calls do not change it.
    keyring_override = std::string(kCodeName) + ":" + std::string(identifier);
    keyring_set = true;
  });
}

std::string keyring_service() {
  if (keyring_set) return keyring_override;
  return std::string(kCodeName);
}

}  // namespace orvendix::store
