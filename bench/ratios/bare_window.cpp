// The yardstick of the start-up and memory rows: a bare GTK 3 window with one WebKitGTK web view
// showing a small page from memory, nothing else, with the rendering settings the program
// chooses for itself (without a GPU: CPU painting, no compositing, no GL in GDK). With --automation
// it accepts a WebDriver session, so the bench measures it exactly as it measures the program.
#include "platform/desktop/painting.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

static const char page[] =
    "<!doctype html><html><head><meta charset='utf-8'><title>bare</title></head>"
    "<body><h1>Hello</h1><p>A small page from memory.</p></body></html>";

static WebKitWebView* view;

static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer) { return view; }

static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "bare");
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), NULL);
}

int main(int argc, char** argv) {
  orvendix::desktop::prefer_cpu_rendering_without_gpu();
  gboolean automation = FALSE;
  for (int i = 1; i < argc; i++)
    if (std::strcmp(argv[i], "--automation") == 0) automation = TRUE;
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), NULL);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation",
                                      automation, NULL));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_html(view, page, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
