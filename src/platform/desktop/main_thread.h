// Work for the GTK thread.
#pragma once

#include <functional>

namespace orvendix::desktop {

// Runs f on the GTK thread, after everything already queued there, callable from any thread.
// An idle source rather than g_main_context_invoke: work queued from the GTK thread itself must
// still run after what is queued, so answers keep their order.
void on_main(std::function<void()> f);

}  // namespace orvendix::desktop
