/*
 * Asks the update feed for the published version and reports whether it is newer than the running
 * one. check() joins two halves: fetch_latest gets the body and has decode_feed pull the "version"
 * string out of it, then status() parses both versions and compares them as numbers. decode_feed
 * drives FeedHandler, which builds no JSON tree and notes faults in a flag that is read after the
 * parse. Failures come back as AppError "update.check" with a detail text.
 */
#include "commands/update.h"

#include "platform/utf8.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/object.hpp>

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace orvendix::commands::update {

namespace {

// Decodes one UTF-8 character at `s[i]`; returns its length (0 when invalid).
std::size_t utf8_char(std::string_view s, std::size_t i, char32_t& cp) {
  // Trace for the bytes C3 A9: C3 >> 5 is 6, so len is 2; the lead byte gives 3, the next one
  // 0x29, and (3 << 6) | 0x29 is 0xE9. The caller must pass i < s.size(). After a return of 0, cp
  // may be unset or half built and must not be used.
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  return len;
}

// The lossy conversion replaces what is not UTF-8, so text that comes back unchanged was valid.
bool valid_utf8(std::string_view s) {
  return AppError::lossy_utf8(s) == s;
}

// Characters written as escapes in a quoted text: controls and invisible format characters.
bool needs_escape(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x61C || c == 0x180E ||
         (c >= 0x200B && c <= 0x200F) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
}

// The text between double quotes with \" \\ \n \r \t \0 and \u{hex} escapes.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    char32_t c;
    std::size_t len = utf8_char(s, i, c);
    if (len == 0) {  // not UTF-8: show the byte
      len = 1;
      // utf8_char leaves no usable character when it returns 0, so c is set here before the switch
      // reads it; len is 1 so that the loop moves on.
      c = static_cast<unsigned char>(s[i]);
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (needs_escape(c)) {
          // The longest result is the three opening characters, eight hex digits, the closing
          // brace and the final zero: 13 bytes, so 16 are enough.
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", unsigned(c));
          out += buf;
        } else {
          out.append(s.substr(i, len));
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

// Reads the feed's "version" straight from the JSON events: the document must be an object with
// exactly one "version" member holding a string; other members are skipped whatever they hold.
class FeedHandler {
 public:
  // basic_parser takes these limits from its handler. The largest size_t means no limit here, so
  // the size of a feed is bounded by the client's max_body instead.
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  std::optional<std::string> version;
  // A fault is noted here and the parse goes on, since the callbacks all return true; decode_feed
  // must therefore test this flag as well as the parser's error code.
  bool bad = false;

  bool on_document_begin(boost::json::error_code&) { return true; }
  bool on_document_end(boost::json::error_code&) { return true; }
  bool on_object_begin(boost::json::error_code&) { return begin_container(true); }
  bool on_object_end(std::size_t, boost::json::error_code&) { --depth_; return true; }
  bool on_array_begin(boost::json::error_code&) { return begin_container(false); }
  bool on_array_end(std::size_t, boost::json::error_code&) { --depth_; return true; }
  bool on_key_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    key_.append(s.data(), s.size());
    return true;
  }
  // A key can arrive in pieces, so the comparison waits for the last one. Depth 1 is the top
  // object: in {"a":{"version":"9"},"version":"1.2"} the inner key is passed over at depth 2 and
  // the outer one sets pending_.
  bool on_key(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    key_.append(s.data(), s.size());
    if (depth_ == 1 && key_ == "version") {
      if (seen_) bad = true;  // a second "version"
      seen_ = true;
      pending_ = true;
    }
    // Cleared after each whole key; otherwise the next key would be appended to this one and
    // "version" would not be recognised.
    key_.clear();
    return true;
  }
  bool on_string_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    if (pending_ && depth_ == 1) text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    if (depth_ == 0) bad = true;
    if (pending_ && depth_ == 1) {
      text_.append(s.data(), s.size());
      version = std::move(text_);
      text_.clear();
      pending_ = false;
    }
    return true;
  }
  bool on_number_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_int64(std::int64_t, boost::json::string_view, boost::json::error_code&) { return scalar(); }
  bool on_uint64(std::uint64_t, boost::json::string_view, boost::json::error_code&) { return scalar(); }
  bool on_double(double, boost::json::string_view, boost::json::error_code&) { return scalar(); }
  bool on_bool(bool, boost::json::error_code&) { return scalar(); }
  bool on_null(boost::json::error_code&) { return scalar(); }
  bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }

 private:
  bool begin_container(bool object) {
    // Both tests come before ++depth_, so depth_ is still that of the enclosing container. In
    // {"version":["1.0"]} the array begins at depth 1 with pending_ set, which marks the feed bad;
    // the string inside is at depth 2 and is not taken.
    if (depth_ == 0 && !object) bad = true;
    if (pending_ && depth_ == 1) bad = true;  // "version" is no text
    ++depth_;
    return true;
  }
  bool scalar() {
    if (depth_ == 0) bad = true;
    if (pending_ && depth_ == 1) bad = true;
    return true;
  }

  std::size_t depth_ = 0;
  bool seen_ = false;
  // True from a top-level "version" key until its string ends. A value of another kind leaves it
  // set, but by then bad is true and the result is refused anyway.
  bool pending_ = false;
  std::string key_, text_;
};

std::optional<std::string> decode_feed(std::string_view body) {
  // Members other than "version" are skipped however deep they nest; the body size is capped.
  boost::json::parse_options options;
  options.max_depth = std::size_t(-1);
  boost::json::basic_parser<FeedHandler> parser(options);
  boost::json::error_code ec;
  // false says that no more input follows, so a document cut short is an error rather than a wait
  // for more. Text after the document leaves n smaller than the body size, which the next line
  // refuses.
  std::size_t n = parser.write_some(false, body.data(), body.size(), ec);
  if (ec || n != body.size() || !parser.done()) return std::nullopt;
  FeedHandler& h = parser.handler();
  if (h.bad || !h.version) return std::nullopt;
  return std::move(h.version);
}

AppError check_error(std::string detail) { return AppError("update.check").detail(detail); }

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  std::string_view s = utf8::trim(text);
  while (!s.empty() && (s.front() == 'v' || s.front() == 'V')) s.remove_prefix(1);
  // The suffix goes before the split at dots, or the dot in "1.4.2-beta.3" would count as a fourth
  // part. Absent parts stay 0: "v1.4" gives {1, 4, 0}.
  s = s.substr(0, s.find_first_of("-+"));
  std::uint64_t parts[3] = {0, 0, 0};
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    const std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // A fourth part is refused before it could be written past the end of parts. An empty part
    // covers "", "v", "1." and "1..2".
    if (count == 3 || part.empty()) return std::nullopt;
    for (char c : part)
      if (c < '0' || c > '9') return std::nullopt;
    auto r = std::from_chars(part.data(), part.data() + part.size(), parts[count]);
    // A number above 18446744073709551615 passes the digit test but is out of range for
    // from_chars, so the version is refused rather than wrapped.
    if (r.ec != std::errc() || r.ptr != part.data() + part.size()) return std::nullopt;
    ++count;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return Version{parts[0], parts[1], parts[2]};
}

boost::json::value UpdateStatus::to_value() const {
  boost::json::object o;
  o.emplace("current", current);
  o.emplace("latest", latest);
  o.emplace("available", available);
  return o;
}

Result<UpdateStatus> status(std::string_view current, std::string_view latest) {
  auto latest_version = parse_version(latest);
  if (!latest_version) return check_error("versão inválida no feed: " + quoted(latest));
  auto current_version = parse_version(current);
  // Parts compare as numbers, major first: "1.10.0" is newer than "1.9.3". With suffixes dropped,
  // "1.4.2-beta.3" equals "1.4.2" and is not offered.
  return UpdateStatus{std::string(current), std::string(utf8::trim(latest)),
                      current_version && *latest_version > *current_version};
}

std::string feed_url_from(const char* env_value) {
  if (env_value) {
    std::string_view value(env_value);
    if (valid_utf8(value)) {
      std::string_view trimmed = utf8::trim(value);
      if (trimmed.starts_with("https://")) return std::string(trimmed);
    }
  }
  return std::string(kFeedUrl);
}

std::string feed_url() { return feed_url_from(std::getenv("ORVENDIX_UPDATE_FEED")); }

const http::Client& http_client() {
  // Built once; concurrent first calls wait.
  static const http::Client client{http::Options{.max_body = kMaxFeedBytes}};
  return client;
}

Result<std::string> fetch_latest(const http::Client& client, const std::string& url) {
  http::Outcome out = client.get(url);
  const long code = out.response.status;
  // The status is tested before out.error, so an outcome that carries both reports the HTTP
  // status.
  if (code >= 400 && code <= 599) {
    std::string detail = code < 500 ? "HTTP status client error (" : "HTTP status server error (";
    detail += std::to_string(code);
    detail += ' ';
    detail += http::reason_phrase(code);
    detail += ") for url (" + url + ")";
    return check_error(std::move(detail));
  }
  if (out.error) return check_error(out.error->message());
  auto version = decode_feed(out.response.body);
  if (!version) return check_error("error decoding response body for url (" + url + ")");
  return std::move(*version);
}

Result<UpdateStatus> check(const http::Client& client, const std::string& url, std::string_view current) {
  auto latest = fetch_latest(client, url);
  if (!latest) return std::move(latest).error();
  return status(current, *latest);
}

void register_update_commands(CommandTable& table) {
  table.add("update_check", Runs::blocking, [](Invocation&) -> Reply {
    // http_client() and the request can both wait, hence Runs::blocking. The feed address is
    // worked out again for each call, while the client is kept.
    auto result = check(http_client(), feed_url(), ORVENDIX_VERSION);
    if (!result) return std::move(result).error();
    return result->to_value();
  });
}

}  // namespace orvendix::commands::update
