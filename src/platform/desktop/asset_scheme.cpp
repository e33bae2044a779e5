/*
 * Answers the web view's requests for the program's own scheme from the embedded asset table.
 * Registration starts preparing the page and the files it names on the runtime's pool; a request
 * takes a prepared response if there is one, else the pool serves it and the answer returns to the
 * main thread. A mutex guards the prepared responses, which the pool fills while requests take
 * them.
 */
#include "platform/desktop/asset_scheme.h"

#include "platform/desktop/bridge.h"
#include "platform/desktop/main_thread.h"
#include "platform/runtime/runtime.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <memory>
#include <string>

namespace orvendix::desktop {

// The character after the origin must be '/', so a longer host name that merely begins with the
// origin does not match.
bool is_app_uri(std::string_view uri) {
  return uri == app_origin ||
         (uri.substr(0, app_origin.size()) == app_origin && uri.size() > app_origin.size() && uri[app_origin.size()] == '/');
}

namespace {

// Consumes both arguments: the body is moved out of the response, and the reference that
// on_request took on the request is released.
void finish_request(WebKitURISchemeRequest* request, AssetResponse& response) {
  auto* body = new std::string(std::move(response.body));
  // The bytes point into the heap string without a copy; the callback deletes it when their last
  // reference goes.
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(bytes)));
  // The stream holds its own reference to the bytes, and the response one to the stream, so both
  // local ones can go.
  g_object_unref(stream);
  g_bytes_unref(bytes);
  webkit_uri_scheme_response_set_status(r, guint(response.status), nullptr);
  webkit_uri_scheme_response_set_content_type(r, response.content_type.c_str());
  // These headers replace the response's own, so the content type goes in them as well.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_set_content_type(headers, response.content_type.c_str(), nullptr);
  soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(r, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, r);
  g_object_unref(r);
  g_object_unref(request);
}

struct Scheme {
  const AssetTable* assets;
  std::shared_ptr<StartupAssets> startup;
};

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* scheme = static_cast<const Scheme*>(data);
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  std::string path = is_app_uri(uri) ? webkit_uri_scheme_request_get_path(request) : "";
  // Keeps the request alive after this handler returns, while the pool works; finish_request gives
  // the reference back on either path.
  g_object_ref(request);
  // Ready at once: answered here, with no trip through the pool and back behind the window's
  // own work on this thread.
  if (auto ready = scheme->startup->take(path)) return finish_request(request, *ready);
  serve_asset_async(runtime::Runtime::get(), *scheme->assets, std::move(path), [request](AssetResponse response) {
    // finish_request moves the body out, which a value captured by a non-mutable lambda would not
    // allow; through the pointer it can.
    auto shared = std::make_shared<AssetResponse>(std::move(response));
    on_main([request, shared] { finish_request(request, *shared); });
  });
}

}  // namespace

void serve_asset_async(runtime::Runtime& runtime, const AssetTable& assets, std::string path,
                       std::function<void(AssetResponse)> done) {
  // The table is captured by reference and must outlive the task; done runs on the pool's thread.
  runtime.spawn([&assets, path = std::move(path), done = std::move(done)] { done(serve_asset(assets, path)); });
}

std::shared_ptr<StartupAssets> StartupAssets::prepare(runtime::Runtime& runtime, const AssetTable& assets) {
  auto startup = std::make_shared<StartupAssets>();
  runtime.spawn([startup, assets] {  // the table is a few pointers: copied
    Responses responses;
    const std::string page = "/index.html";
    AssetResponse response = serve_asset(assets, page);
    // Publishing nothing still marks the preparation as over, so take stops recording the paths it
    // misses.
    if (response.status != 200) return startup->publish({});
    // The files the page loads as it starts are the ones it names: src="/assets/index-XXXXXXXX.js".
    for (std::size_t i = 0; i < assets.count; ++i) {
      std::string_view file = assets.entries[i].path;
      // With the quotes included, "/assets/a.js" is not found inside "/assets/a.js.map".
      if (file != page && response.body.find("\"" + std::string(file) + "\"") != std::string::npos)
        responses.emplace_back(file, serve_asset(assets, file));
    }
    // Added last, because the loop searches this body and the move empties it.
    responses.emplace_back(page, std::move(response));
    startup->publish(std::move(responses));
  });
  return startup;
}

void StartupAssets::publish(Responses responses) {
  std::lock_guard lock(mutex_);
  published_ = true;
  // A path asked for before this point is already being served by the pool, so its prepared copy
  // is dropped instead of waiting unused.
  for (auto& r : responses)
    if (std::find(asked_.begin(), asked_.end(), r.first) == asked_.end()) ready_.push_back(std::move(r));
  asked_.clear();
}

// Gives each prepared response out once; a later request for the same path, as on a reload, gets
// nothing here and goes through the pool.
std::optional<AssetResponse> StartupAssets::take(std::string_view path) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(ready_.begin(), ready_.end(), [&](const auto& r) { return r.first == path; });
  if (it == ready_.end()) {
    if (!published_) asked_.emplace_back(path);
    return std::nullopt;
  }
  AssetResponse response = std::move(it->second);
  ready_.erase(it);
  return response;
}

void register_app_scheme(WebKitWebContext* context, const AssetTable* assets) {
  const std::string scheme(app_scheme);
  // The context owns this object and deletes it through the callback below; the table is only
  // pointed to and has to stay valid.
  auto* data = new Scheme{assets, StartupAssets::prepare(runtime::Runtime::get(), *assets)};
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request, data,
                                         [](gpointer data) { delete static_cast<Scheme*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Pages of the scheme count as a secure context, and the next call lets it take part in
  // cross-origin requests.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace orvendix::desktop
