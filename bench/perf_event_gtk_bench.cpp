// The GTK thread's share of "perf-tick" events: with 8 monitors at 250 ms the window receives 32
// events a second, and for each the GTK thread hands one message to the web view
// (everything before that happens on the emitting pool thread, see metrics_bench.cpp). This runs
// a real WebKitGTK view under the display of scripts/test-env and reports the GTK thread's CPU
// time per event (the CPU column); it is skipped without a display.
#include "commands/metrics/tick.h"
#include "platform/desktop/bridge.h"
#include "platform/desktop/delivery.h"
#include "platform/mongo/bson.h"

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace {

using namespace orvendix;
using namespace orvendix::commands::metrics;

mongo::Bson from_json(const std::string& text) {
  bson_error_t error;
  auto d = mongo::bson_from_json(text, &error);
  if (!d) throw std::runtime_error(error.message);
  return d;
}

// Eight monitors' second ticks: header, sample, ten hot collections and 25 operations each.
std::vector<desktop::PageMessage> messages() {
  std::vector<desktop::PageMessage> scripts;
  for (int m = 0; m < 8; ++m) {
    std::string ops, prev_top = R"({"totals": {)", top = prev_top;
    for (int i = 0; i < 25; ++i)
      ops += (i ? "," : "") + std::string(R"({"opid": )") + std::to_string(i) + R"(, "desc": "conn1", "op": "query",
          "ns": "shop.orders", "microsecs_running": )" + std::to_string(i * 100) + R"(, "command": {"find": "orders"}})";
    for (int i = 0; i < 12; ++i) {
      prev_top += (i ? "," : "") + std::string("\"s.c") + std::to_string(i) + R"(": {"total": {"time": 0}})";
      top += (i ? "," : "") + std::string("\"s.c") + std::to_string(i) + R"(": {"total": {"time": )" + std::to_string(i + 1) + "}}";
    }
    auto status = [](int n) {
      return from_json(R"({"host": "db1", "version": "7.0.5", "process": "mongod", "opcounters": {"insert": )" +
                       std::to_string(n * 100) + R"(}, "connections": {"current": 5}})");
    };
    PerfMonitor monitor(PerfConfig{});
    TickState state;
    auto now = std::chrono::steady_clock::now();
    auto ops_doc = from_json(R"({"inprog": [)" + ops + "]}");
    state.finish_tick("conn-" + std::to_string(m), monitor,
                      TickFetches{read_status(*status(1), 1000), read_top(*from_json(prev_top + "}}")),
                                  read_ops(*ops_doc), std::nullopt},
                      now);
    auto payload = state.finish_tick("conn-" + std::to_string(m), monitor,
                                     TickFetches{read_status(*status(2), 1250), read_top(*from_json(top + "}}")),
                                                 read_ops(*ops_doc), std::nullopt},
                                     now + std::chrono::milliseconds(250));
    scripts.push_back(desktop::page_message(desktop::event_message("perf-tick", payload)));
  }
  return scripts;
}

void BM_PerfTickOnGtkThread(benchmark::State& st) {
  if (!gtk_init_check(nullptr, nullptr)) {
    st.SkipWithError("no display (run inside scripts/test-env)");
    return;
  }
  GtkWidget* window = gtk_offscreen_window_new();
  // The page parses each message, as the page's own listener does before handing it on.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* bridge = webkit_user_script_new_for_world(
      "window.__n = 0; window.__orvendixDeliver = m => { JSON.parse(m); window.__n++; };",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, desktop::bridge_world, nullptr,
      nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  g_object_unref(content);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  webkit_web_view_load_html(view, "<p>page</p>", "about:blank");
  while (webkit_web_view_is_loading(view)) g_main_context_iteration(nullptr, TRUE);

  const auto scripts = messages();
  bool done = false;
  auto wait_page = [&] {
    done = false;
    webkit_web_view_evaluate_javascript(
        view, "window.__n", -1, desktop::bridge_world, nullptr, nullptr,
        +[](GObject*, GAsyncResult*, gpointer flag) { *static_cast<bool*>(flag) = true; }, &done);
    while (!done) g_main_context_iteration(nullptr, TRUE);
  };
  std::size_t i = 0;
  for (auto _ : st) {
    desktop::deliver_to_page(view, scripts[i % scripts.size()]);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    // Let the page keep up, as it does at 32 events a second.
    if (++i % 32 == 0) wait_page();
  }
  wait_page();
  st.counters["message_bytes"] = double(g_bytes_get_size(scripts[0].get()) - 1);
  gtk_widget_destroy(window);
}
BENCHMARK(BM_PerfTickOnGtkThread)->Iterations(640);

}  // namespace
