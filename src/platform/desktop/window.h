// The window and its web view: storage under the data folder, the app's scheme, the bridge
// scripts, and the policies that keep the window on the app (no navigation away, no reload or
// history navigation, no WebKit menus, only the clipboard permission).
#pragma once

#include "platform/desktop/assets.h"
#include "platform/desktop/bridge.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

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
};

struct WebWindow {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

// Creates the window and its web view; nothing is shown or loaded yet.
WebWindow create_web_window(const WebWindowConfig& config, WindowEvents* events);
// Loads the app's page and shows the window; the web view joins it once the page has loaded.
void show_app(const WebWindow& w);

}  // namespace orvendix::desktop
