// The app's own URL scheme: every request of the web view is answered from the embedded asset
// table, decompressed on the compute pool (never on the GTK thread, never behind blocking work),
// with the content security policy on every response. The page and its start-up files are
// decompressed as soon as the scheme is registered, so their requests are answered on the spot.
#pragma once

#include "platform/desktop/assets.h"
#include "platform/runtime/runtime.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

typedef struct _WebKitWebContext WebKitWebContext;

namespace orvendix::desktop {

inline constexpr const char* content_security_policy =
    "default-src 'none'; script-src 'self'; worker-src 'self'; style-src 'self' 'unsafe-inline'; "
    "font-src 'self'; img-src 'self' data:; connect-src 'self'; frame-src 'none'; object-src 'none'; "
    "base-uri 'none'; form-action 'none'";

// Whether `uri` is on the app's origin.
bool is_app_uri(std::string_view uri);

// Answers one request on the compute pool of `runtime`; `done` runs there.
void serve_asset_async(runtime::Runtime& runtime, const AssetTable& assets, std::string path,
                       std::function<void(AssetResponse)> done);

// The page ("/index.html") and the files it loads at start, decompressed ahead on the compute
// pool. Each is handed out once, to its first request; later ones are served as any other file.
class StartupAssets {
 public:
  // Starts the work on `runtime`; the files of `assets` must outlive it.
  static std::shared_ptr<StartupAssets> prepare(runtime::Runtime& runtime, const AssetTable& assets);

  // The response for the request path `path` when it is ready; never waits.
  std::optional<AssetResponse> take(std::string_view path);

 private:
  using Responses = std::vector<std::pair<std::string, AssetResponse>>;
  void publish(Responses responses);

  std::mutex mutex_;
  bool published_ = false;
  Responses ready_;
  std::vector<std::string> asked_;  // asked for before they were ready: not kept then
};

// Registers the scheme on `context`; `assets` must outlive it.
void register_app_scheme(WebKitWebContext* context, const AssetTable* assets);

}  // namespace orvendix::desktop
