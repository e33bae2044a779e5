// The wire form of the page bridge (see docs/bridge.md): parsing what the bridge script posts and
// writing what goes back to the page, plus the access decision for every call.
#pragma once

#include "platform/desktop/app.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace orvendix::desktop {

// The app's origin; the page is served only there.
inline constexpr std::string_view app_scheme = "orvendix";
inline constexpr std::string_view app_host = "app";
inline constexpr std::string_view app_origin = "orvendix://app";

// One call as the bridge script delivers it, stamped with the calling frame's origin.
struct IncomingCall {
  std::string origin;
  bool top_frame = false;
  boost::json::value id;       // echoed in the reply
  std::string cmd;
  boost::json::object args;
};

// A call whose text could not be read (nested too deep, not JSON, a member of the wrong type)
// but whose id could be recovered: it is rejected with `reason`, so the page never waits for ever.
struct UnreadableCall {
  boost::json::value id;
  std::string reason;
};

// Arguments may nest this deep: well above what the query parser accepts, so a document it can
// read always reaches it.
inline constexpr std::size_t max_call_depth = 1000;

// A call's text where the web view's library put it (C heap, g_malloc): taken over without a
// copy, zero-filled and freed with it. Move-only.
class CallText {
 public:
  CallText() = default;
  // Takes over `bytes` (valid UTF-8, `size` long), which `release` frees.
  CallText(char* bytes, std::size_t size, void (*release)(void*)) : bytes_(bytes), size_(size), release_(release) {}
  // A copy of `text` (tests, and callers that have no buffer of their own).
  explicit CallText(std::string_view text);
  CallText(CallText&& o) noexcept { swap(o); }
  CallText& operator=(CallText&& o) noexcept {
    CallText(std::move(o)).swap(*this);
    return *this;
  }
  ~CallText();

  std::string_view view() const { return {bytes_, size_}; }

 private:
  void swap(CallText& o) noexcept {
    std::swap(bytes_, o.bytes_);
    std::swap(size_, o.size_);
    std::swap(release_, o.release_);
  }
  char* bytes_ = nullptr;
  std::size_t size_ = 0;
  void (*release_)(void*) = nullptr;
};

// One call as the bridge script posts it: the calling frame's origin and whether it is the top
// frame, both stamped by the bridge, and the call's JSON text, `{id, cmd, args}`.
struct PostedCall {
  std::string origin;
  bool top_frame = false;
  CallText text;
  std::uint64_t page = 0;  // the page that posted it (the shell numbers each page it loads)
};

// What the bridge delivered: a call, a call that can only be refused, or nothing to answer
// (no recoverable id). Lone UTF-16 surrogate escapes (JSON.stringify writes them for broken
// strings) are read as U+FFFD. The arguments live in wiped storage (platform/heap.h): whatever
// secret they carry is zero-filled when they are released. The posted text is left as it is.
using Incoming = std::variant<std::monostate, IncomingCall, UnreadableCall>;
Incoming parse_incoming(const PostedCall& posted);

enum class Route { command, builtin, refused };

// Own commands and the granted built-in operations pass only from the top frame of the app's
// origin; every other built-in operation is refused.
Route route_call(std::string_view origin, bool top_frame, std::string_view cmd);
std::string refusal_text(std::string_view cmd);

// The text of a message as it reaches the page: ASCII, every other character as a JSON escape
// and bytes that are not UTF-8 as U+FFFD (WebKit would drop a message that is not UTF-8, and the
// call would never settle). WebKit and JavaScriptCore keep an ASCII text at one byte a
// character and take it over without a conversion.
std::string page_text(std::string_view message);

// Messages to the page, each a JSON text. A number that is not finite (NaN, an infinity) is
// written as null: JSON has no spelling for it.
std::string reply_message(const boost::json::value& id, bool ok, const boost::json::value& value);
// A resolving reply whose value is `value_text`, a JSON text written by the command: spliced in
// as it is, neither parsed nor serialised again.
std::string reply_text_message(const boost::json::value& id, std::string_view value_text);
std::string channel_message(std::string_view channel, std::uint64_t seq, const boost::json::value& message);
std::string channel_end_message(std::string_view channel, std::uint64_t seq);
std::string event_message(std::string_view event, const boost::json::value& payload);
// Zero-fills every string inside `v` (arguments and answers may hold passwords).
void wipe_strings(boost::json::value& v);
// The function the shell calls in the bridge's world with one message, as the string argument
// `m`: the message travels as data, never as script text to be lexed.
inline constexpr const char* deliver_function = "window.__orvendixDeliver(m)";

// The native end of one page channel: numbers its messages and ends it exactly once (at the
// latest when the last owner lets go). `deliver` hands a message to the page, from any thread.
class PageChannel : public ChannelSender {
 public:
  // `deliver` answers whether the message was handed on (false once the window is gone).
  PageChannel(std::string id, std::function<bool(std::string)> deliver)
      : id_(std::move(id)), deliver_(std::move(deliver)) {}
  ~PageChannel() override { close(); }
  bool send(boost::json::value message) override;
  void close() override;

 private:
  std::mutex mutex_;
  std::string id_;
  std::uint64_t seq_ = 0;
  bool closed_ = false;
  std::function<bool(std::string)> deliver_;
};

// The channel id of a channel reference argument ({"__channel": "<id>"}), or nullopt.
std::optional<std::string> channel_reference(const boost::json::value& v);

// Whether the opener may open this URL: mailto:*, tel:*, http://*, https://*.
bool url_allowed(std::string_view url);
// The URL handed to the system: a mailto: link keeps only its subject, body, cc and bcc fields
// (a mail client would otherwise attach files named by the link); others pass unchanged.
std::string safe_external_url(std::string_view url);

// The scripts the shell injects: the bridge (isolated world) and the page helpers (page world:
// link interception, alert/confirm replacement).
extern const char* const bridge_script;
extern const char* const page_script;
inline constexpr const char* bridge_world = "orvendix-bridge";
inline constexpr const char* bridge_handler = "orvendix";

}  // namespace orvendix::desktop
