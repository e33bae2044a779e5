// The window and its web view: storage under the data folder, the app's scheme, the bridge
// scripts, and the policies that keep the window on the app (no navigation away, no reload or
// history navigation, no WebKit menus, only the clipboard permission). A page whose web process
// ends is loaded again by the window itself.
#pragma once

#include "platform/desktop/assets.h"
#include "platform/desktop/bridge.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace orvendix::desktop {

struct Identity;

struct WindowSpec {
  std::string label = "main";
  int width = 1440, height = 900;          // initial inner size
  int min_width = 960, min_height = 600;
};

// The theme's background, shown from the very first frame so the window never flashes light.
inline constexpr const char* window_background = "#0e1318";

struct WebWindowConfig {
  std::string title;
  std::string product_name;                  // reported to WebDriver
  WindowSpec spec;
  const AssetTable* assets = nullptr;
  const unsigned char* icon_rgba = nullptr;  // 32 x 32, 4 bytes a pixel
  bool automation = false;
  std::optional<std::filesystem::path> data_dir;  // web storage lives here; ephemeral without
  std::string font_rule;                          // the page's installed fonts (page_font_rule)
};

// Called on the GTK thread; must outlive the window.
struct WindowEvents {
  std::function<void(PostedCall call)> call;  // a call the bridge posted
  std::function<void()> destroyed;
  // The page's web process has ended; `why` says how ("crashed", ...). The window then loads
  // the page again, or shows why it does not.
  std::function<void(const char* why)> page_gone;
};

// How often a page that dies is loaded again: at most `limit` times within `window_us`; past
// that the window shows a notice instead (a page that dies as it starts would loop for ever).
class ReloadGuard {
 public:
  explicit ReloadGuard(int limit = 3, std::int64_t window_us = 60'000'000) : limit_(limit), window_us_(window_us) {}
  // Whether a page that died at `now_us` (a monotonic clock) may be loaded again; counts it.
  bool allow(std::int64_t now_us);
  // The user asked for the page again: the count starts over.
  void reset() { times_.clear(); }

 private:
  int limit_;
  std::int64_t window_us_;
  std::vector<std::int64_t> times_;
};

struct WebWindow {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

// Creates the window and its web view; nothing is shown or loaded yet.
WebWindow create_web_window(const WebWindowConfig& config, WindowEvents* events);
// Loads the app's page and shows the window; the web view joins it once the page has loaded.
// A page whose web process ends is loaded again (ReloadGuard), after `events->page_gone`.
void show_app(const WebWindow& w, WindowEvents* events);

}  // namespace orvendix::desktop
