// The built-in operations the page may call (application version, clipboard text, native
// dialogs, the system browser, event subscriptions). One table both grants and serves them, so
// what is allowed and what exists cannot drift apart. See docs/bridge.md for their arguments.
#pragma once

#include "platform/desktop/app.h"

#include <boost/json/object.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

struct _GtkWindow;

namespace orvendix::desktop {

// The page's event subscriptions: an event goes to the page only while someone listens to it.
class EventListeners {
 public:
  std::uint64_t listen(std::string event);
  void unlisten(std::string_view event, std::uint64_t id);
  bool listening(std::string_view event) const;
  // Drops every subscription (their page has gone).
  void clear();

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::set<std::uint64_t>, std::less<>> listeners_;
  std::uint64_t next_ = 1;
};

class Builtins : public std::enable_shared_from_this<Builtins> {
 public:
  // `window` gives the parent of native dialogs; it is asked on the GTK thread and may be null.
  // Under automation, file dialogs answer the path in ORVENDIX_AUTOMATION_DIALOG_PATH when it
  // is set, without showing (WebDriver cannot reach native dialogs).
  Builtins(Identity identity, std::function<_GtkWindow*()> window, bool automation = false)
      : identity_(std::move(identity)), window_(std::move(window)), automation_(automation) {}

  // Whether the page may call `name`.
  static bool granted(std::string_view name);

  // Serves one granted operation: decodes its arguments strictly, then answers exactly once,
  // from the thread the operation needs (GTK for the clipboard, dialogs and the browser).
  // Called on the intake thread; never throws.
  void serve(std::string_view name, const boost::json::object& args, std::shared_ptr<Responder> responder);

  EventListeners& listeners() { return listeners_; }

 private:
  struct Args;
  struct Entry;
  static const Entry* find(std::string_view name);

  void version(Args& a, std::shared_ptr<Responder> r);
  void listen(Args& a, std::shared_ptr<Responder> r);
  void unlisten(Args& a, std::shared_ptr<Responder> r);
  void open_url(Args& a, std::shared_ptr<Responder> r);
  void write_text(Args& a, std::shared_ptr<Responder> r);
  void read_text(Args& a, std::shared_ptr<Responder> r);
  void message(Args& a, std::shared_ptr<Responder> r);
  void open_dialog(Args& a, std::shared_ptr<Responder> r);
  void save_dialog(Args& a, std::shared_ptr<Responder> r);
  bool answered_by_automation(bool multiple, const std::shared_ptr<Responder>& r) const;

  Identity identity_;
  std::function<_GtkWindow*()> window_;
  bool automation_;
  EventListeners listeners_;
};

// Hands a URL to the system's handler for it (GTK thread). The URL must pass url_allowed.
void open_in_browser(const std::string& url, const std::shared_ptr<Responder>& responder);

}  // namespace orvendix::desktop
