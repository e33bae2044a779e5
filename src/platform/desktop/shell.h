// The desktop shell: one GTK window hosting the web view that shows the embedded front end, and
// the application handle that command bodies use (events, channels, managed state, the data
// folder). The pieces: window.h (window, web view, policies), asset_scheme.h (the embedded
// front end), intake.h (reading and routing page calls), builtins.h (the built-in operations).
#pragma once

#include "platform/desktop/app.h"
#include "platform/desktop/assets.h"
#include "platform/desktop/intake.h"
#include "platform/desktop/window.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvendix::desktop {

struct ShellConfig {
  Identity identity;
  WindowSpec window;
  const AssetTable* assets = nullptr;
  const unsigned char* icon_rgba = nullptr;  // 32 x 32, 4 bytes a pixel
  bool automation = false;                   // let WebKitWebDriver drive the window
};

// Called once on the GTK thread after the window exists and before the page loads; returns an
// error text to end the start-up.
using SetupHook = std::function<std::optional<std::string>(App&)>;

class Shell {
 public:
  explicit Shell(ShellConfig config);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // The application handle; tasks keep it alive as long as they run, also after the window
  // has closed (events and answers then go nowhere).
  std::shared_ptr<App> app();

  // Called on the GTK thread when the page's web process has ended (a crash, the system's
  // memory limit): for what the back end kept for that page alone (its terminals). The window
  // then loads the page again; its calls, channels and event subscriptions are gone with it.
  // Set before run.
  void on_page_gone(std::function<void()> f);

  // Opens the window and runs the event loop until it closes, then stops taking page calls.
  // Returns the exit status; a start-up failure is reported on standard error first (the only
  // console output). The router must not hold the application handle strongly.
  int run(SetupHook setup, CommandRouter router);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace orvendix::desktop
