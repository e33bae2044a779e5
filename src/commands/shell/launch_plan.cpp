/*
 * Rewrites connection strings as text and decides whether a password has to be typed. launch_plan
 * splits off the password, removes options that carry secrets, then sets the database, and judges
 * the need for a password on the finished string. The string functions share cut, which slices the
 * input into views, and join, which puts the pieces back together. A string without "://" passes
 * through the rewriting functions unchanged. Decoded secrets are kept in zeroing buffers or wiped
 * after use.
 */
#include "commands/shell/launch_plan.h"

#include "platform/utf8.h"
#include "store.h"

#include <vector>

namespace orvendix::shell {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" becomes its byte; anything else, "+" and a stray "%" included, stays.
template <class Out>
void percent_decode(std::string_view in, Out& out) {
  for (std::size_t i = 0; i < in.size(); ++i) {
    int hi, lo;
    // The tests run left to right, so both digits exist before they are read. "%41" gives 4 * 16 +
    // 1 = 65, the letter A, while "%4" at the end is copied as it stands. The output type is a
    // template parameter so that a password can be decoded straight into a zeroing buffer.
    if (in[i] == '%' && i + 2 < in.size() && (hi = hex_digit(in[i + 1])) >= 0 && (lo = hex_digit(in[i + 2])) >= 0) {
      out.push_back(char(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
}

// A connection string cut into its parts: prefix (scheme "://" authority), path, parameters.
struct Parts {
  // These views point into the string given to cut, which must outlive them.
  std::string_view scheme, authority, prefix, path;
  std::vector<std::string_view> params;  // the empty ones dropped
};

std::optional<Parts> cut(std::string_view s) {
  const std::size_t sep = s.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  Parts p;
  p.scheme = s.substr(0, sep);
  const std::size_t auth_start = sep + 3;
  std::size_t auth_end = s.find_first_of("/?", auth_start);
  if (auth_end == std::string_view::npos) auth_end = s.size();
  p.authority = s.substr(auth_start, auth_end - auth_start);
  p.prefix = s.substr(0, auth_end);
  std::size_t q = s.find('?', auth_end);
  p.path = s.substr(auth_end, (q == std::string_view::npos ? s.size() : q) - auth_end);
  std::string_view query = q == std::string_view::npos ? std::string_view() : s.substr(q + 1);
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    if (!piece.empty()) p.params.push_back(piece);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return p;
}

std::string_view key_of(std::string_view param) { return param.substr(0, param.find('=')); }
std::string_view value_of(std::string_view param) {
  std::size_t eq = param.find('=');
  return eq == std::string_view::npos ? std::string_view() : param.substr(eq + 1);
}

std::string join(std::string_view head, const std::vector<std::string>& params) {
  std::string out(head);
  for (std::size_t i = 0; i < params.size(); ++i) {
    out += i == 0 ? '?' : '&';
    out += params[i];
  }
  return out;
}

// Whether mongosh asks for a password at start-up, given a string that holds none: when it names
// a user and its first "authMechanism" parameter (the name in any case) is absent, empty or one
// of the mechanisms mongosh asks for, spelled as mongosh spells them. Where it asks for none,
// nothing may be typed: a prompt-like line printed later (by a start-up script) is no prompt.
bool mongosh_asks_password(std::string_view s) {
  auto parts = cut(s);
  if (!parts) return false;
  const std::size_t at = parts->authority.find('@');
  // An "@" at the start, or a ":" before anything else, means that the user name is empty.
  if (at == std::string_view::npos || at == 0 || parts->authority[0] == ':') return false;
  for (const auto& p : parts->params) {
    if (!utf8::ascii_iequals(key_of(p), "authMechanism")) continue;
    std::string mechanism;
    // Decoded before comparing, so "SCRAM%2DSHA-1" matches. An option with no "=" yields an empty
    // value and counts as asked.
    percent_decode(value_of(p), mechanism);
    for (std::string_view asked : {"", "MONGODB-CR", "PLAIN", "SCRAM-SHA-1", "SCRAM-SHA-256"})
      if (mechanism == asked) return true;
    return false;
  }
  return true;
}

}  // namespace

std::string percent_encode(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    // Through unsigned char, because a negative char shifted right would index outside the digit
    // table.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  return out;
}

std::string with_database(std::string_view s, std::string_view db) {
  auto parts = cut(s);
  if (!parts) return std::string(s);
  std::vector<std::string> params(parts->params.begin(), parts->params.end());
  const std::string_view* mechanism = nullptr;
  bool has_source = false;
  for (const auto& p : parts->params) {
    if (!mechanism && utf8::ascii_iequals(key_of(p), "authMechanism")) mechanism = &p;
    if (utf8::ascii_iequals(key_of(p), "authSource")) has_source = true;
  }
  bool scram = true;
  if (mechanism) {
    std::string_view v = value_of(*mechanism);
    std::string upper(v);
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    // Compared in upper case by prefix, so "scram-sha-256" counts as SCRAM too.
    scram = upper.size() >= 5 && upper.starts_with("SCRAM");
  }
  if (parts->authority.find('@') != std::string_view::npos && !utf8::ascii_iequals(parts->scheme, "mongodb+srv") && scram &&
      !has_source) {
    std::string_view path_db = parts->path;
    while (!path_db.empty() && path_db.front() == '/') path_db.remove_prefix(1);
    // The old path is already in its encoded form, so it is copied without a second encoding.
    params.push_back("authSource=" + std::string(path_db.empty() ? "admin" : path_db));
  }
  return join(std::string(parts->prefix) + "/" + percent_encode(db), params);
}

std::string without_secret_options(std::string_view s) {
  auto parts = cut(s);
  if (!parts) return std::string(s);
  std::vector<std::string> kept;
  bool changed = false;
  for (std::string_view p : parts->params) {
    std::string_view key = key_of(p);
    if (!store::secret_option(key).empty()) {
      changed = true;
      continue;
    }
    if (utf8::ascii_iequals(key, "authMechanismProperties")) {
      // "NAME:value,NAME:value", possibly percent-encoded: rebuilt without the session token.
      std::string decoded;
      // Decoded first, so that an encoded comma, colon or token name is recognised as well.
      percent_decode(value_of(p), decoded);
      std::string rebuilt;
      bool dropped = false;
      std::string_view rest = decoded;
      while (!rest.empty()) {
        std::size_t comma = rest.find(',');
        std::string_view entry = rest.substr(0, comma);
        // The name ends at the first colon, so later colons belong to the value.
        std::string_view name = entry.substr(0, entry.find(':'));
        if (utf8::ascii_iequals(name, "AWS_SESSION_TOKEN")) {
          dropped = true;
        } else if (!entry.empty()) {
          if (!rebuilt.empty()) rebuilt += ',';
          std::size_t colon = entry.find(':');
          // Name and value are encoded separately, which leaves the separating colon and commas
          // literal: "A:1,AWS_SESSION_TOKEN:x" is rebuilt as "A:1".
          rebuilt += percent_encode(name);
          if (colon != std::string_view::npos) rebuilt += ":" + percent_encode(entry.substr(colon + 1));
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
      // The decoded text may hold the session token, so it is wiped before leaving this block.
      vault::wipe(decoded);
      if (dropped) {
        changed = true;
        // When the token was the sole entry, the whole option goes. When no token was found, the
        // original spelling is kept further down instead of the rebuilt one.
        if (!rebuilt.empty()) kept.push_back(std::string(key) + "=" + rebuilt);
        continue;
      }
    }
    kept.emplace_back(p);
  }
  // Returns the input byte for byte, since join would lose empty parameters such as the one in
  // "a=1&&b=2".
  if (!changed) return std::string(s);
  return join(std::string(parts->prefix) + std::string(parts->path), kept);
}

LaunchPlan launch_plan(std::string_view connection_string, std::optional<std::string_view> db) {
  auto [without_password, raw] = store::split_password(connection_string);
  std::string bare = without_secret_options(without_password);
  LaunchPlan plan;
  plan.connection_string = db && !db->empty() ? with_database(bare, *db) : std::move(bare);
  // Judged after the rewriting, on the string that mongosh will be started with.
  if (raw && mongosh_asks_password(plan.connection_string)) {
    vault::SecretBytes decoded;
    decoded.reserve(raw->size());  // never outgrown: decoding only shortens
    percent_decode(raw->view(), decoded);
    std::string_view bytes(reinterpret_cast<const char*>(decoded.data()), decoded.size());
    if (!bytes.empty()) {
      // Invalid sequences become U+FFFD, each at most three bytes for one: reserved up front.
      std::vector<char, vault::ZeroingAllocator<char>> text;
      text.reserve(bytes.size() * 3);
      bool control = false;
      utf8::for_each_code_point(bytes, [&](char32_t c) {
        // Checked after decoding, so "%0A" in the password is caught as the line feed it stands
        // for. The partly built text is then dropped and the password stays unset.
        control = control || c <= 0x1F || c == 0x7F;
        utf8::append(text, c);
      });
      if (control) plan.password_untypable = true;
      else plan.password.emplace(std::string_view(text.data(), text.size()));
    }
  }
  return plan;
}

}  // namespace orvendix::shell
