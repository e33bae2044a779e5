/*
 * Describes servers and compares connection strings without any network traffic of its own.
 * server_info turns a hello and a buildInfo reply into a ServerInfo, which to_value writes out as
 * JSON. default_name cuts a label out of a connection string by plain text search, while
 * same_login has the driver parse both strings and compares the parts. The functions share no
 * state; the helpers in the unnamed namespace deal with absent values, letter case and UTF-8.
 */
#include "commands/connection/server_info.h"

#include "hex.h"
#include "platform/mongo/init.h"
#include "store.h"
#include "vault/format.h"
#include "vault/secure.h"

#include <mongoc/mongoc.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <set>

namespace orvendix::commands::connection {

namespace json = boost::json;

namespace {

// A missing key and a value of another type both give nullopt, so callers need no type check of
// their own. The copy uses the stored length and does not depend on the document afterwards.
std::optional<std::string> text_field(const bson_t& doc, const char* key) {
  bson_iter_t it;
  if (bson_iter_init_find(&it, &doc, key) && BSON_ITER_HOLDS_UTF8(&it)) {
    std::uint32_t len = 0;
    const char* s = bson_iter_utf8(&it, &len);
    return std::string(s, len);
  }
  return std::nullopt;
}

// Next code point of UTF-8 text (U+FFFD for a bad byte); advances `i`.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  auto c = static_cast<unsigned char>(s[i++]);
  if (c < 0x80) return c;
  int n = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  if (n == 0) return 0xFFFD;
  // The lead byte keeps 5, 4 or 3 payload bits for n = 1, 2 or 3, and each following byte adds
  // six. For E2 80 83, n is 2 and the value goes 0x2, 0x80, 0x2003, which is_white_space accepts.
  char32_t cp = c & (0x3F >> n);
  for (int k = 0; k < n && i < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  return cp;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

struct UriDeleter {
  void operator()(mongoc_uri_t* u) const { mongoc_uri_destroy(u); }
};
using Uri = std::unique_ptr<mongoc_uri_t, UriDeleter>;

// The lambda takes unsigned char because std::tolower is undefined for the negative values that
// bytes above 0x7F have where char is signed.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// The driver's getters return null for a part the string lacks, and a std::string must not be
// built from null. Two absent parts compare equal as "".
std::string opt(const char* s) { return s ? s : ""; }

// A set makes order and repeats irrelevant: "B:27017,a:27017" and "a:27017,b:27017" give the same
// result.
std::set<std::string> hosts_of(const mongoc_uri_t* uri) {
  std::set<std::string> out;
  for (const mongoc_host_list_t* h = mongoc_uri_get_hosts(uri); h; h = h->next) out.insert(lower(h->host_and_port));
  return out;
}

}  // namespace

json::value ServerInfo::to_value() const {
  json::object o;
  o["version"] = version;
  o["topology"] = topology;
  json::array h;
  for (const auto& host : hosts) h.push_back(json::string(host));
  o["hosts"] = std::move(h);
  o["setName"] = set_name ? json::value(*set_name) : json::value(nullptr);
  return o;
}

// set_name is filled first because the topology choice reads it. A hello without a hosts array
// leaves the list empty.
ServerInfo server_info(const bson_t& hello, const bson_t& build_info) {
  ServerInfo info;
  info.set_name = text_field(hello, "setName");
  if (text_field(hello, "msg") == std::optional<std::string>("isdbgrid"))
    info.topology = "Sharded";
  else
    info.topology = info.set_name ? "ReplicaSet" : "Standalone";
  bson_iter_t it, child;
  if (bson_iter_init_find(&it, &hello, "hosts") && BSON_ITER_HOLDS_ARRAY(&it) && bson_iter_recurse(&it, &child)) {
    while (bson_iter_next(&child)) {
      if (!BSON_ITER_HOLDS_UTF8(&child)) continue;
      std::uint32_t len = 0;
      const char* s = bson_iter_utf8(&child, &len);
      info.hosts.emplace_back(s, len);
    }
  }
  info.version = text_field(build_info, "version").value_or("?");
  return info;
}

std::string default_name(std::string_view uri) {
  auto [bare, password] = store::split_password(uri);
  std::string_view s = bare;
  if (std::size_t p = s.find("://"); p != std::string_view::npos) {
    s = s.substr(p + 3);
    if (std::size_t q = s.find("://"); q != std::string_view::npos) s = s.substr(0, q);
  }
  // The user information ends at the last "@" before the first "/", as the driver reads it: an
  // "@" among the options (appName=me@laptop) is no part of it.
  if (std::size_t slash = s.find('/'); slash != std::string_view::npos) s = s.substr(0, slash);
  if (std::size_t at = s.rfind('@'); at != std::string_view::npos) s = s.substr(at + 1);
  // Needed for options that follow the hosts without a "/": "h1?tls=true" becomes "h1".
  if (std::size_t end = s.find('?'); end != std::string_view::npos) s = s.substr(0, end);
  return std::string(s);
}

// A malformed byte decodes to U+FFFD, which is not white space, so it counts as visible. An empty
// name gives false.
bool has_visible_char(std::string_view name) {
  for (std::size_t i = 0; i < name.size();)
    if (!is_white_space(next_code_point(name, i))) return true;
  return false;
}

bool same_login(std::string_view typed, std::string_view saved) {
  // The driver has to be initialised before it parses anything.
  mongo::init();
  bson_error_t error;
  Uri a(mongoc_uri_new_with_error(std::string(typed).c_str(), &error));
  Uri b(mongoc_uri_new_with_error(std::string(saved).c_str(), &error));
  if (!a || !b) return false;
  auto mechanism = [](const mongoc_uri_t* u) { return lower(opt(mongoc_uri_get_auth_mechanism(u))); };
  // A string that keeps TLS but trusts any certificate or host name would let whoever sits on
  // the way read the password: that is not the login the password was saved for.
  auto unchecked = [](const mongoc_uri_t* u) {
    bool any = false;
    for (const char* option : {MONGOC_URI_TLSINSECURE, MONGOC_URI_TLSALLOWINVALIDCERTIFICATES,
                               MONGOC_URI_TLSALLOWINVALIDHOSTNAMES})
      any = any || mongoc_uri_get_option_as_bool(u, option, false);
    return any;
  };
  // False in one case only: `saved` uses TLS and `typed` does not. Adding TLS is accepted.
  const bool tls_kept = mongoc_uri_get_tls(a.get()) || !mongoc_uri_get_tls(b.get());
  const bool checks_kept = !mongoc_uri_get_tls(a.get()) || !unchecked(a.get()) || unchecked(b.get());
  return lower(opt(mongoc_uri_get_srv_hostname(a.get()))) == lower(opt(mongoc_uri_get_srv_hostname(b.get()))) &&
         hosts_of(a.get()) == hosts_of(b.get()) &&
         opt(mongoc_uri_get_username(a.get())) == opt(mongoc_uri_get_username(b.get())) &&
         opt(mongoc_uri_get_auth_source(a.get())) == opt(mongoc_uri_get_auth_source(b.get())) &&
         mechanism(a.get()) == mechanism(b.get()) && tls_kept && checks_kept;
}

std::string new_uuid() {
  std::array<std::uint8_t, 16> b;
  vault::random_bytes(b);
  // The high four bits of byte 6 become the version and the top two bits of byte 8 the variant:
  // 0xFF turns into 0x4F and 0xBF.
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  std::string h = hex(b);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

}  // namespace orvendix::commands::connection
