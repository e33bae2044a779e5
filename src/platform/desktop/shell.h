// The desktop shell: one GTK window hosting a WebKit web view that shows the embedded front end,
// the page bridge (calls, channels, events), the built-in operations the page may call, and the
// access checks in front of them.
#pragma once

#include "platform/desktop/app.h"
#include "platform/desktop/assets.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvendix::desktop {

struct WindowSpec {
  std::string label = "main";
  int width = 1440, height = 900;          // initial inner size
  int min_width = 960, min_height = 600;
};

struct ShellConfig {
  Identity identity;
  WindowSpec window;
  const AssetTable* assets = nullptr;
  const unsigned char* icon_rgba = nullptr;  // 32 x 32, 4 bytes a pixel
  bool automation = false;                   // let WebKitWebDriver drive the window
};

// Called once after the window exists and before the page's first call is handled; returns an
// error text to end the start-up.
using SetupHook = std::function<std::optional<std::string>(App&)>;

// Routes an own command: returns false when no command has that name. Called on a worker thread.
using CommandRouter = std::function<bool(const std::string& name, boost::json::object args,
                                         std::shared_ptr<Responder> responder)>;

class Shell {
 public:
  explicit Shell(ShellConfig config);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  App& app();

  // Opens the window and runs the event loop until it closes. Returns the exit status; start-up
  // failures are reported on standard error first.
  int run(SetupHook setup, CommandRouter router);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace orvendix::desktop
