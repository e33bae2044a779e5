// How a message reaches the page: its text made ready on any thread, then handed to the web
// view on the GTK thread as the string argument of the bridge's delivery function (data, never
// script text to be lexed). Messages handed over in order reach the page in that order.
#pragma once

#include <glib.h>

#include <memory>
#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace orvendix::desktop {

// The page text (page_text) of one message, in a buffer zero-filled when the last holder lets
// go: a reply may hold a secret. `message` is zero-filled too. Any thread.
using PageMessage = std::shared_ptr<GBytes>;
PageMessage page_message(std::string message);

// Hands the message to the bridge's world of `view`. GTK thread only.
void deliver_to_page(WebKitWebView* view, const PageMessage& message);

}  // namespace orvendix::desktop
