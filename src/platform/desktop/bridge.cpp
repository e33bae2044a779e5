/*
 * Turns the JSON texts a page posts into calls and writes the JSON texts that go back.
 * parse_incoming reads a posted call and, when the text is broken, still tries to save its id so
 * that a rejection can reach the caller; route_call decides from origin, frame and name whether a
 * call may run. Replies, channel messages and events built from a value share envelope, which
 * writes that value between a ready-made head and tail. The two scripts at the end are the page
 * side of the same exchange and rely on the exact text the reply writers produce.
 */
#include "platform/desktop/bridge.h"

#include "platform/desktop/builtins.h"
#include "platform/utf8.h"
#include "platform/heap.h"
#include "platform/json_numbers.h"

#include <boost/json/parse.hpp>
#include <boost/json/parser.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/serializer.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

namespace orvendix::desktop {

namespace json = boost::json;

namespace {

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// The UTF-16 unit of the \uXXXX escape at s[i] (s[i] == '\\'), or -1.
long escape_unit(std::string_view s, std::size_t i) {
  if (i + 6 > s.size() || s[i + 1] != 'u') return -1;
  for (std::size_t k = i + 2; k < i + 6; ++k)
    if (!is_hex(s[k])) return -1;
  return std::stol(std::string(s.substr(i + 2, 4)), nullptr, 16);
}

// Rewrites \uD800-\uDFFF escapes that are not half of a pair as \uFFFD; false when there were none.
bool mend_lone_surrogates(std::string& s) {
  bool changed = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') continue;
    long unit = escape_unit(s, i);
    if (unit < 0) {
      ++i;  // an escaped character: skip it, so an escaped backslash before "u" is no escape
      continue;
    }
    bool high = unit >= 0xD800 && unit <= 0xDBFF, low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high) {
      long next = i + 6 < s.size() && s[i + 6] == '\\' ? escape_unit(s, i + 6) : -1;
      if (next >= 0xDC00 && next <= 0xDFFF) {
        i += 11;
        continue;
      }
    }
    if (high || low) {
      s.replace(i + 2, 4, "FFFD");
      changed = true;
    }
    i += 5;
  }
  return changed;
}

json::value parse_once(std::string_view text, boost::system::error_code& ec) {
  json::parse_options options;
  // Without this Boost.JSON would stop at its default of 32 levels.
  options.max_depth = max_call_depth;
  // The parser's own scratch memory holds pieces of strings too: wiped like the values.
  json::parser parser(heap::wiped_json_storage(), options);
  // The constructor's storage serves the parser's own scratch memory; reset names the storage of
  // the value it builds, and both have to be the wiped one.
  parser.reset(heap::wiped_json_storage());
  parser.write(text, ec);
  return ec ? json::value(nullptr) : parser.release();
}

json::value parse_json(std::string_view text, boost::system::error_code& ec) {
  // The text is parsed as it stands first and a copy is mended only after a failure, so ordinary
  // calls cost one pass. If mending changes nothing, the first error stands.
  json::value v = parse_once(text, ec);
  if (ec) {  // perhaps a lone surrogate: Boost.JSON refuses those outright
    std::string mended(text);
    if (mend_lone_surrogates(mended)) {
      ec = {};
      v = parse_once(mended, ec);
    }
    explicit_bzero(mended.data(), mended.size());
  }
  return v;
}

// The id of a call whose text is not readable as a whole: the page's client writes it first.
json::value recover_id(std::string_view text) {
  // Reads no further than the first member, and only if that is named id: from {"id":7,"cmd": it
  // takes 7 and parses just that. Any other start, such as cmd coming first, gives null.
  std::size_t i = text.find_first_not_of(" \t\r\n");
  if (i == std::string_view::npos || text[i] != '{') return nullptr;
  i = text.find_first_not_of(" \t\r\n", i + 1);
  if (i == std::string_view::npos || text.substr(i, 4) != "\"id\"") return nullptr;
  i = text.find_first_not_of(" \t\r\n", i + 4);
  if (i == std::string_view::npos || text[i] != ':') return nullptr;
  i = text.find_first_not_of(" \t\r\n", i + 1);
  if (i == std::string_view::npos) return nullptr;
  std::size_t end = i;
  if (text[i] == '"') {
    // An escaped character is stepped over, so a quote inside the id does not end it. If the
    // closing quote is missing, end passes text.size() and the test below gives null.
    for (end = i + 1; end < text.size() && text[end] != '"'; ++end)
      if (text[end] == '\\') ++end;
    ++end;
  } else {
    while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '-' ||
                                 text[end] == '.' || text[end] == 'e' || text[end] == 'E' || text[end] == '+'))
      ++end;
  }
  if (end > text.size()) return nullptr;
  boost::system::error_code ec;
  json::value id = parse_json(text.substr(i, end - i), ec);
  return !ec && (id.is_number() || id.is_string()) ? id : json::value(nullptr);
}

}  // namespace

CallText::CallText(std::string_view text)
    : bytes_(static_cast<char*>(std::malloc(text.size() + 1))), size_(text.size()), release_(std::free) {
  if (!bytes_) throw std::bad_alloc();
  std::memcpy(bytes_, text.data(), text.size());
  bytes_[size_] = '\0';
}

CallText::~CallText() {
  if (!bytes_) return;
  explicit_bzero(bytes_, size_);  // may hold a password
  release_(bytes_);
}

Incoming parse_incoming(const PostedCall& posted) {
  boost::system::error_code ec;
  json::value parsed = parse_json(posted.text.view(), ec);
  if (ec) {
    json::value id = recover_id(posted.text.view());
    // Without an id no reply could be matched to the call, so it is dropped rather than rejected.
    if (id.is_null()) return std::monostate{};
    return UnreadableCall{std::move(id), "the call could not be read: " + ec.message()};
  }
  if (!parsed.is_object()) return std::monostate{};
  auto& m = parsed.get_object();
  json::value* id = m.if_contains("id");
  json::value* cmd = m.if_contains("cmd");
  json::value* args = m.if_contains("args");
  if (!id || !(id->is_number() || id->is_string())) return std::monostate{};
  // The id is copied into default storage, so the copy kept for the reply does not depend on the
  // wiped storage of the arguments.
  json::value call_id(*id, json::storage_ptr());
  if (!cmd || !cmd->is_string()) return UnreadableCall{std::move(call_id), "the call names no command"};
  if (args && !args->is_object() && !args->is_null())
    return UnreadableCall{std::move(call_id), "the arguments of " + std::string(cmd->get_string()) + " are not an object"};
  // Moved, not assigned: an object assigned across storages is copied into the default one.
  return IncomingCall{posted.origin, posted.top_frame, std::move(call_id), std::string(cmd->get_string()),
                      args && args->is_object() ? json::object(std::move(args->get_object()))
                                                : json::object(heap::wiped_json_storage())};
}

Route route_call(std::string_view origin, bool top_frame, std::string_view cmd) {
  if (origin != app_origin || !top_frame) return Route::refused;
  // A name without the prefix passes as the app's own command, whether or not such a command
  // exists; a prefixed one must be in the Builtins table.
  if (cmd.substr(0, 7) != "plugin:") return Route::command;
  return Builtins::granted(cmd) ? Route::builtin : Route::refused;
}

std::string refusal_text(std::string_view cmd) { return std::string(cmd) + " not allowed"; }

std::string page_text(std::string_view message) { return utf8::json_ascii(message); }

namespace {

// `head`, the JSON text of `value`, then `tail`: the value is written where it goes, never
// copied into a message tree first. Room for a short message is taken at once, so a small
// secret does not leave copies in buffers given up while the text grows.
std::string write_envelope(std::string head, const json::value& value, std::string_view tail) {
  head.reserve(256);
  json::serializer sr;
  sr.reset(&value);
  char buf[4096];
  // The largest part written to buf so far. A later, shorter part leaves the tail of an earlier
  // one behind, so wiping only the last size would not be enough.
  std::size_t used = 0;
  while (!sr.done()) {
    const std::string_view part = sr.read(buf, sizeof buf);
    used = std::max(used, part.size());
    head += part;
  }
  explicit_bzero(buf, used);
  head += tail;
  return head;
}

// Every message built from a value is written here; the value is copied only in the rare case
// that it holds a non-finite number, which travels as null (the page's JSON.parse would refuse
// it and the call never settle). Documents never hold one here: the Extended JSON writers spell
// such a double {"$numberDouble": "NaN"}.
std::string envelope(std::string head, const json::value& value, std::string_view tail) {
  if (!make_numbers_finite(value)) return write_envelope(std::move(head), value, tail);
  json::value finite = value;
  make_numbers_finite(finite);
  std::string text = write_envelope(std::move(head), finite, tail);
  wipe_strings(finite);
  return text;
}

std::string quoted(std::string_view text) { return json::serialize(json::string(text)); }

}  // namespace

std::string reply_message(const json::value& id, bool ok, const json::value& value) {
  // page_script recognises its replies by the opening characters of this text, so kind, id and
  // their spacing must stay first and unchanged, here and in reply_text_message.
  return envelope("{\"kind\":\"reply\",\"id\":" + json::serialize(id) + ",\"ok\":" + (ok ? "true" : "false") +
                      ",\"value\":",
                  value, "}");
}

std::string reply_text_message(const json::value& id, std::string_view value_text) {
  std::string m = "{\"kind\":\"reply\",\"id\":";
  m += json::serialize(id);
  m += ",\"ok\":true,\"value\":";
  // Makes room for the value and the closing brace at once, so appending a large value does not
  // move the text again. value_text must be one complete JSON value, since nothing checks it here.
  m.reserve(m.size() + value_text.size() + 1);
  m += value_text;
  m += '}';
  return m;
}

std::string channel_message(std::string_view channel, std::uint64_t seq, const json::value& message) {
  return envelope("{\"kind\":\"channel\",\"channel\":" + quoted(channel) + ",\"seq\":" + std::to_string(seq) +
                      ",\"message\":",
                  message, "}");
}

std::string channel_end_message(std::string_view channel, std::uint64_t seq) {
  return "{\"kind\":\"channel\",\"channel\":" + quoted(channel) + ",\"seq\":" + std::to_string(seq) + ",\"end\":true}";
}

std::string event_message(std::string_view event, const json::value& payload) {
  return envelope("{\"kind\":\"event\",\"event\":" + quoted(event) + ",\"payload\":", payload, "}");
}

void wipe_strings(json::value& v) {
  switch (v.kind()) {
    case json::kind::string: explicit_bzero(v.get_string().data(), v.get_string().size()); break;
    case json::kind::array:
      for (auto& e : v.get_array()) wipe_strings(e);
      break;
    case json::kind::object:
      for (auto& m : v.get_object()) wipe_strings(m.value());
      break;
    default: break;
  }
}

bool PageChannel::send(json::value message) {
  std::uint64_t seq;
  {
    // The lock covers the closed test and the number together, so no message can take a number
    // after the closing one. deliver_ runs outside it: a slow or re-entrant delivery does not
    // block other senders.
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    seq = seq_++;
  }
  // The page puts messages back in order by their numbers, so they may travel unordered.
  return deliver_(channel_message(id_, seq, message));
}

void PageChannel::close() {
  std::uint64_t seq;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    // The end message takes the next number: after messages 0, 1 and 2 it is 3, which tells the
    // page how many came before even if it arrives early.
    seq = seq_++;
  }
  deliver_(channel_end_message(id_, seq));
}

std::optional<std::string> channel_reference(const json::value& v) {
  if (!v.is_object()) return std::nullopt;
  const auto& o = v.get_object();
  const json::value* id = o.if_contains("__channel");
  // The object must have this one member and nothing else, so an ordinary document that happens to
  // contain __channel is not taken for a reference.
  if (o.size() != 1 || !id || !id->is_string() || id->get_string().empty()) return std::nullopt;
  return std::string(id->get_string());
}

bool url_allowed(std::string_view url) {
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"})
    if (url.substr(0, prefix.size()) == prefix) return true;
  return false;
}

std::string safe_external_url(std::string_view url) {
  if (url.substr(0, 7) != "mailto:") return std::string(url);
  std::size_t q = url.find('?');
  if (q == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, q));
  char sep = '?';
  std::string_view query = url.substr(q + 1);
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view field = query.substr(0, amp);
    // The name is lowercased only for the comparison; the field is copied as it came. The query
    // attach=/f&Subject=Hi&body=Yo becomes ?Subject=Hi&body=Yo, with sep switching from ? to &
    // after the first kept field.
    std::string key(field.substr(0, field.find('=')));
    for (auto& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (key == "subject" || key == "body" || key == "cc" || key == "bcc") {
      out += sep;
      out += field;
      sep = '&';
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

// Origin and frame are read here, not taken from the message, since route_call decides by them.
// Calls and answers cross between the two script worlds as strings in DOM events.
const char* const bridge_script = R"JS((() => {
  const post = (message) => window.webkit.messageHandlers.orvendix.postMessage(
    { origin: location.origin, top: window === window.top, message });
  window.addEventListener("orvendix:call", (e) => {
    if (typeof e.detail === "string") post(e.detail);
  });
  window.__orvendixDeliver = (text) => {
    window.dispatchEvent(new CustomEvent("orvendix:message", { detail: text }));
  };
})();)JS";

// Each call gets an id such as shell-0 and waits in pending until its reply settles the promise.
// The replaced confirm therefore returns a promise, which is truthy in itself, so its caller must
// await it. A click is taken over only when the link would open elsewhere (target _blank, Ctrl or
// Shift) and has one of the four listed schemes; other clicks navigate as usual.
const char* const page_script = R"JS((() => {
  let next = 0;
  const pending = new Map();
  // Every message passes here; only the replies to these helpers' own calls are read, so a large
  // answer meant for the page is not parsed twice.
  const mine = '{"kind":"reply","id":"shell-';
  window.addEventListener("orvendix:message", (e) => {
    if (typeof e.detail !== "string" || !e.detail.startsWith(mine)) return;
    let m;
    try { m = JSON.parse(e.detail); } catch { return; }
    if (m.kind !== "reply" || typeof m.id !== "string" || !pending.has(m.id)) return;
    const settle = pending.get(m.id);
    pending.delete(m.id);
    settle(m.ok, m.value);
  });
  const call = (cmd, args) => new Promise((resolve, reject) => {
    const id = "shell-" + (next++);
    pending.set(id, (ok, value) => (ok ? resolve(value) : reject(value)));
    window.dispatchEvent(new CustomEvent("orvendix:call", { detail: JSON.stringify({ id, cmd, args }) }));
  });
  window.alert = (message) => { call("plugin:dialog|message", { message: String(message ?? "") }).catch(() => {}); };
  window.confirm = (message) =>
    call("plugin:dialog|message", { message: String(message ?? ""), okCancel: true }).then((ok) => ok === true, () => false);
  document.addEventListener("click", (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const a = e.composedPath().find((el) => el instanceof HTMLAnchorElement);
    if (!a || !a.href) return;
    if (a.target !== "_blank" && !e.ctrlKey && !e.shiftKey) return;
    if (!["http:", "https:", "mailto:", "tel:"].includes(new URL(a.href).protocol)) return;
    e.preventDefault();
    call("plugin:opener|open_url", { url: a.href }).catch(() => {});
  });
})();)JS";

}  // namespace orvendix::desktop
