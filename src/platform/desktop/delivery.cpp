#include "platform/desktop/delivery.h"

#include "platform/desktop/bridge.h"

#include <webkit2/webkit2.h>

#include <cstring>

namespace orvendix::desktop {

namespace {

void wipe_and_delete(gpointer p) {
  auto* text = static_cast<std::string*>(p);
  explicit_bzero(text->data(), text->size());
  delete text;
}

}  // namespace

PageMessage page_message(std::string message) {
  auto text = std::make_unique<std::string>(page_text(message));
  explicit_bzero(message.data(), message.size());
  const char* data = text->c_str();
  const gsize size = text->size() + 1;  // a GVariant string ends in its NUL
  return PageMessage(g_bytes_new_with_free_func(data, size, wipe_and_delete, text.release()), g_bytes_unref);
}

void deliver_to_page(WebKitWebView* view, const PageMessage& message) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  // Trusted: page_text is ASCII and ends in its NUL, so GLib need not scan it again.
  g_variant_builder_add(&args, "{sv}", "m", g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, message.get(), TRUE));
  GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
  webkit_web_view_call_async_javascript_function(view, deliver_function, -1, arguments, bridge_world, nullptr, nullptr,
                                                 nullptr, nullptr);
  // WebKit has taken the arguments over, through GLib's flat copy of them: wiped like the text.
  explicit_bzero(const_cast<gpointer>(g_variant_get_data(arguments)), g_variant_get_size(arguments));
  g_variant_unref(arguments);
}

}  // namespace orvendix::desktop
