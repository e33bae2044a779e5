/*
 * Passes a C++ callable through GLib's C callback interface as a heap copy owned by the idle
 * source.
 */
#include "platform/desktop/main_thread.h"

#include <glib.h>

namespace orvendix::desktop {

void on_main(std::function<void()> f) {
  auto* boxed = new std::function<void()>(std::move(f));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        // Nothing may unwind into GLib's C frames.
        try {
          (*static_cast<std::function<void()>*>(data))();
        } catch (...) {
        }
        // Runs once: removing the source triggers its destroy notify, which frees the callable.
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace orvendix::desktop
