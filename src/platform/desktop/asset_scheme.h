// The app's own URL scheme: every request of the web view is answered from the embedded asset
// table, decompressed on the compute pool (never on the GTK thread, never behind blocking work),
// with the content security policy on every response.
#pragma once

#include "platform/desktop/assets.h"
#include "platform/runtime/runtime.h"

#include <functional>
#include <string>
#include <string_view>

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

// Registers the scheme on `context`; `assets` must outlive it.
void register_app_scheme(WebKitWebContext* context, const AssetTable* assets);

}  // namespace orvendix::desktop
