#include "platform/desktop/bridge.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <array>

namespace orvendix::desktop {

namespace json = boost::json;

namespace {

// The built-in operations that the page's own code and the shell's page script call; nothing else.
constexpr std::array<std::string_view, 9> granted_builtins = {
    "plugin:app|version",    "plugin:clipboard|write_text", "plugin:clipboard|read_text",
    "plugin:dialog|open",    "plugin:dialog|save",          "plugin:dialog|message",
    "plugin:opener|open_url", "plugin:event|listen",        "plugin:event|unlisten",
};

}  // namespace

std::optional<IncomingCall> parse_incoming(std::string_view text) {
  boost::system::error_code ec;
  json::value outer = json::parse(text, ec);
  if (ec || !outer.is_object()) return std::nullopt;
  const auto& o = outer.get_object();
  const json::value* origin = o.if_contains("origin");
  const json::value* top = o.if_contains("top");
  const json::value* message = o.if_contains("message");
  if (!origin || !origin->is_string() || !top || !top->is_bool() || !message || !message->is_string())
    return std::nullopt;
  json::value inner = json::parse(message->get_string(), ec);
  if (ec || !inner.is_object()) return std::nullopt;
  auto& m = inner.get_object();
  json::value* id = m.if_contains("id");
  json::value* cmd = m.if_contains("cmd");
  json::value* args = m.if_contains("args");
  if (!id || !(id->is_number() || id->is_string()) || !cmd || !cmd->is_string()) return std::nullopt;
  if (args && !args->is_object() && !args->is_null()) return std::nullopt;
  IncomingCall call;
  call.origin = std::string(origin->get_string());
  call.top_frame = top->get_bool();
  call.id = std::move(*id);
  call.cmd = std::string(cmd->get_string());
  if (args && args->is_object()) call.args = std::move(args->get_object());
  return call;
}

Route route_call(std::string_view origin, bool top_frame, std::string_view cmd) {
  if (origin != app_origin || !top_frame) return Route::refused;
  if (cmd.substr(0, 7) != "plugin:") return Route::command;
  for (auto granted : granted_builtins)
    if (granted == cmd) return Route::builtin;
  return Route::refused;
}

std::string refusal_text(std::string_view cmd) { return std::string(cmd) + " not allowed"; }

std::string reply_message(const json::value& id, bool ok, const json::value& value) {
  json::object m;
  m.emplace("kind", "reply");
  m.emplace("id", id);
  m.emplace("ok", ok);
  m.emplace("value", value);
  return json::serialize(m);
}

std::string channel_message(std::string_view channel, std::uint64_t seq, const json::value& message) {
  json::object m;
  m.emplace("kind", "channel");
  m.emplace("channel", channel);
  m.emplace("seq", seq);
  m.emplace("message", message);
  return json::serialize(m);
}

std::string channel_end_message(std::string_view channel, std::uint64_t seq) {
  json::object m;
  m.emplace("kind", "channel");
  m.emplace("channel", channel);
  m.emplace("seq", seq);
  m.emplace("end", true);
  return json::serialize(m);
}

std::string event_message(std::string_view event, const json::value& payload) {
  json::object m;
  m.emplace("kind", "event");
  m.emplace("event", event);
  m.emplace("payload", payload);
  return json::serialize(m);
}

std::string delivery_script(std::string_view message) {
  // The message travels as a JS string literal; JSON string escaping is valid JS.
  return "window.__orvendixDeliver(" + json::serialize(json::string(message)) + ")";
}

void PageChannel::send(json::value message) {
  std::uint64_t seq;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    seq = seq_++;
  }
  // The page puts messages back in order by their numbers, so they may travel unordered.
  deliver_(channel_message(id_, seq, message));
}

void PageChannel::close() {
  std::uint64_t seq;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    seq = seq_++;
  }
  deliver_(channel_end_message(id_, seq));
}

std::optional<std::string> channel_reference(const json::value& v) {
  if (!v.is_object()) return std::nullopt;
  const auto& o = v.get_object();
  const json::value* id = o.if_contains("__channel");
  if (o.size() != 1 || !id || !id->is_string() || id->get_string().empty()) return std::nullopt;
  return std::string(id->get_string());
}

bool url_allowed(std::string_view url) {
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"})
    if (url.substr(0, prefix.size()) == prefix) return true;
  return false;
}

const char* const bridge_script = R"JS((() => {
  const post = (message) => window.webkit.messageHandlers.orvendix.postMessage(
    JSON.stringify({ origin: location.origin, top: window === window.top, message }));
  window.addEventListener("orvendix:call", (e) => {
    if (typeof e.detail === "string") post(e.detail);
  });
  window.__orvendixDeliver = (text) => {
    window.dispatchEvent(new CustomEvent("orvendix:message", { detail: text }));
  };
})();)JS";

const char* const page_script = R"JS((() => {
  let next = 0;
  const pending = new Map();
  window.addEventListener("orvendix:message", (e) => {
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
