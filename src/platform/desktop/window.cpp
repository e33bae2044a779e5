#include "platform/desktop/window.h"

#include "platform/desktop/asset_scheme.h"
#include "platform/desktop/bridge.h"
#include "platform/desktop/builtins.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <sys/stat.h>
#include <vector>

namespace orvendix::desktop {

namespace {

struct NullResponder : Responder {
  void resolve(boost::json::value) override {}
  void reject(boost::json::value) override {}
};

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  WebKitNavigationType how = webkit_navigation_action_get_navigation_type(action);
  // A reload or a step through history would restart the front end and lose everything open.
  bool restarts = how == WEBKIT_NAVIGATION_TYPE_RELOAD || how == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(uri) && !restarts) return FALSE;
  // Leaving the app's origin would hand the trusted window to another page; a link the user
  // chose goes to the system browser instead.
  if (webkit_navigation_action_is_user_gesture(action) && (uri.rfind("http://", 0) == 0 || uri.rfind("https://", 0) == 0))
    open_in_browser(uri, std::make_shared<NullResponder>());
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  // The page may read the clipboard (the terminal's paste); nothing else.
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request))
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

// WebKit's own menu offers Back, Forward, Stop and Reload; the page shows its own menus (with
// cut, copy and paste in text fields, in the user's language) instead.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) { return TRUE; }

// The bridge posts {origin, top, message}: an object, so the call's text arrives as it was
// written, without the escaped copy a JSON envelope would make.
void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_object(value)) return;
  JSCValue* origin = jsc_value_object_get_property(value, "origin");
  JSCValue* top = jsc_value_object_get_property(value, "top");
  JSCValue* message = jsc_value_object_get_property(value, "message");
  if (jsc_value_is_string(origin) && jsc_value_is_boolean(top) && jsc_value_is_string(message)) {
    gchar* origin_text = jsc_value_to_string(origin);
    gchar* text = jsc_value_to_string(message);  // taken over as it is: no second copy
    PostedCall posted{origin_text, jsc_value_to_boolean(top) != FALSE, CallText(text, std::strlen(text), g_free)};
    g_free(origin_text);
    static_cast<WindowEvents*>(data)->call(std::move(posted));
  }
  g_object_unref(message);
  g_object_unref(top);
  g_object_unref(origin);
}

// The page picks its language from navigator.languages: hand it the user's languages as the
// environment names them (LANGUAGE, LC_ALL, LC_MESSAGES, LANG), also when that locale is not
// generated on the machine; English when it names none.
void set_preferred_languages(WebKitWebContext* context) {
  std::vector<std::string> tags;
  for (const gchar* const* name = g_get_language_names(); *name; ++name) {
    std::string tag = *name;
    if (tag == "C" || tag == "POSIX" || tag.find_first_of(".@") != std::string::npos) continue;
    std::replace(tag.begin(), tag.end(), '_', '-');
    if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
  }
  // Without a usable language WebKit reports the POSIX "C" locale, which is no language tag:
  // Intl (and libraries calling it with navigator.language) would throw.
  if (tags.empty()) tags.push_back("en-US");
  std::vector<const gchar*> list;
  for (const auto& t : tags) list.push_back(t.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_preferred_languages(context, list.data());
}

WebKitWebsiteDataManager* data_manager(const std::optional<std::filesystem::path>& dir) {
  if (!dir) return webkit_website_data_manager_new_ephemeral();
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  ::chmod(dir->c_str(), 0700);
  std::string data = (*dir / "webview").string(), cache = (*dir / "webview-cache").string();
  return webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(),
                                         nullptr);
}

struct AutomationInfo {
  std::string product_name;
  WebKitWebView* view;
};

void allow_automation(WebKitWebContext* context, AutomationInfo* info) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect_data(
      context, "automation-started",
      G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
        auto* info = static_cast<AutomationInfo*>(data);
        WebKitApplicationInfo* app = webkit_application_info_new();
        webkit_application_info_set_name(app, info->product_name.c_str());
        webkit_automation_session_set_application_info(session, app);
        webkit_application_info_unref(app);
        g_signal_connect(session, "create-web-view",
                         G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) { return static_cast<AutomationInfo*>(data)->view; }),
                         data);
      }),
      info, [](gpointer data, GClosure*) { delete static_cast<AutomationInfo*>(data); }, GConnectFlags(0));
}

WebKitUserContentManager* content_manager(WindowEvents* events, const std::string& font_rule) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const gchar* const allow[] = {"orvendix://app/*", nullptr};
  WebKitUserScript* bridge = webkit_user_script_new_for_world(bridge_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, bridge_world,
                                                              allow, nullptr);
  WebKitUserScript* helpers = webkit_user_script_new(page_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_content_manager_add_script(content, helpers);
  webkit_user_script_unref(bridge);
  webkit_user_script_unref(helpers);
  WebKitUserStyleSheet* fonts = webkit_user_style_sheet_new(font_rule.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                            WEBKIT_USER_STYLE_LEVEL_USER, allow, nullptr);
  webkit_user_content_manager_add_style_sheet(content, fonts);
  webkit_user_style_sheet_unref(fonts);
  // Only the bridge's own world can post; the page world has no message handler at all.
  g_signal_connect(content, (std::string("script-message-received::") + bridge_handler).c_str(),
                   G_CALLBACK(on_script_message), events);
  webkit_user_content_manager_register_script_message_handler_in_world(content, bridge_handler, bridge_world);
  return content;
}

void paint_background(GtkWidget* window, WebKitWebView* view) {
  GdkRGBA background;
  gdk_rgba_parse(&background, window_background);
  webkit_web_view_set_background_color(view, &background);
  GtkCssProvider* css = gtk_css_provider_new();
  std::string rule = std::string("window { background-color: ") + window_background + "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

}  // namespace

WebWindow create_web_window(const WebWindowConfig& config, WindowEvents* events) {
  WebKitWebsiteDataManager* manager = data_manager(config.data_dir);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  register_app_scheme(context, config.assets);
  set_preferred_languages(context);

  WebKitUserContentManager* content = content_manager(events, config.font_rule);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

  WebWindow w;
  w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                        "settings", settings, "is-controlled-by-automation", gboolean(config.automation),
                                        nullptr));
  if (config.automation) allow_automation(context, new AutomationInfo{config.product_name, w.view});
  g_object_unref(context);  // the view keeps it
  g_object_unref(content);
  g_object_unref(settings);
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(w.view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect(w.view, "context-menu", G_CALLBACK(on_context_menu), nullptr);

  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w.window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(w.window), config.spec.width, config.spec.height);
  GdkGeometry hints{};
  hints.min_width = config.spec.min_width;
  hints.min_height = config.spec.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (config.icon_rgba) {
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(config.icon_rgba, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4, nullptr,
                                               nullptr);
    gtk_window_set_icon(GTK_WINDOW(w.window), icon);
    g_object_unref(icon);
  }
  paint_background(w.window, w.view);
  // The view sits in a box: a box leaves a child that is not child-visible unmapped (see
  // show_app), where the window itself would map it regardless.
  GtkWidget* holder = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(holder), GTK_WIDGET(w.view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(w.window), holder);
  GtkWidget* window = w.window;
  g_signal_connect(w.view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }),
                   window);
  g_signal_connect(w.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) { static_cast<WindowEvents*>(data)->destroyed(); }),
                   events);
  return w;
}

bool ReloadGuard::allow(std::int64_t now_us) {
  times_.erase(std::remove_if(times_.begin(), times_.end(), [&](std::int64_t t) { return now_us - t >= window_us_; }),
               times_.end());
  if (int(times_.size()) >= limit_) return false;
  times_.push_back(now_us);
  return true;
}

namespace {

// Puts the view on screen; it has the window's focus already (taken in show_app).
void reveal_view(WebKitWebView* view) {
  GtkWidget* widget = GTK_WIDGET(view);
  if (!gtk_widget_get_child_visible(widget)) gtk_widget_set_child_visible(widget, TRUE);
}

void load_page(WebKitWebView* view) { webkit_web_view_load_uri(view, (std::string(app_origin) + "/index.html").c_str()); }

const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "ended by the program";
  }
  return "ended";
}

// What the window keeps to bring a dead page back.
struct PageKeeper {
  WindowEvents* events;
  ReloadGuard guard;
  GtkWidget* notice = nullptr;  // shown in the view's place once the guard says no
};

void show_page_again(PageKeeper* keeper, WebKitWebView* view) {
  if (keeper->notice) {
    gtk_widget_destroy(keeper->notice);
    keeper->notice = nullptr;
    gtk_widget_show(GTK_WIDGET(view));
    gtk_widget_grab_focus(GTK_WIDGET(view));
  }
  load_page(view);
}

struct NoticeTexts {
  const char* message;
  const char* button;
};

// The notice in the first of the user's languages the page speaks (the page's own default; a
// choice made inside the page lives in its storage, out of reach here).
const NoticeTexts& notice_texts() {
  static const std::pair<std::string_view, NoticeTexts> kTexts[] = {
      {"es", {"La página de la ventana se detuvo varias veces seguidas.\n"
              "Las conexiones abiertas y el trabajo en curso se conservan.",
              "Cargar la página de nuevo"}},
      {"pt", {"A página da janela parou várias vezes seguidas.\n"
              "As conexões abertas e o trabalho em andamento são mantidos.",
              "Carregar a página de novo"}},
      {"zh", {"窗口的页面连续多次停止运行。\n已打开的连接和正在进行的工作都会保留。", "重新加载页面"}},
      {"en", {"The window's page stopped several times in a row.\n"
              "Open connections and running work are kept.",
              "Load the page again"}},
  };
  for (const gchar* const* name = g_get_language_names(); *name; ++name) {
    const std::string_view tag = *name;
    for (const auto& [lang, texts] : kTexts)
      if (tag.substr(0, 2) == lang && (tag.size() == 2 || tag[2] == '_' || tag[2] == '.' || tag[2] == '@')) return texts;
  }
  return kTexts[3].second;
}

// A short native notice in the view's place: a page that keeps dying cannot say so itself.
void show_notice(PageKeeper* keeper, WebKitWebView* view) {
  GtkWidget* holder = gtk_widget_get_parent(GTK_WIDGET(view));
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
  gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
  GtkWidget* label = gtk_label_new(nullptr);
  const NoticeTexts& texts = notice_texts();
  gchar* markup = g_markup_printf_escaped("<span foreground=\"#e6edf3\">%s</span>", texts.message);
  gtk_label_set_markup(GTK_LABEL(label), markup);
  g_free(markup);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  GtkWidget* button = gtk_button_new_with_label(texts.button);
  gtk_widget_set_halign(button, GTK_ALIGN_CENTER);
  g_object_set_data(G_OBJECT(button), "view", view);
  g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer data) {
                     auto* keeper = static_cast<PageKeeper*>(data);
                     keeper->guard.reset();
                     show_page_again(keeper, WEBKIT_WEB_VIEW(g_object_get_data(G_OBJECT(b), "view")));
                   }), keeper);
  gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
  gtk_widget_hide(GTK_WIDGET(view));
  gtk_box_pack_start(GTK_BOX(holder), box, TRUE, TRUE, 0);
  gtk_widget_show_all(box);
  gtk_widget_grab_focus(button);
  keeper->notice = box;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* keeper = static_cast<PageKeeper*>(data);
  keeper->events->page_gone(termination_text(reason));
  if (keeper->notice) return;
  // The back end keeps the connections, jobs and replies: a new page takes them up at once.
  if (keeper->guard.allow(g_get_monotonic_time()))
    load_page(view);
  else
    show_notice(keeper, view);
}

}  // namespace

void show_app(const WebWindow& w, WindowEvents* events) {
  // The view joins the window once the page's load has ended (its entry script has run and
  // rendered), or failed. Shown from the start, WebKit would paint the empty page at once, and
  // taking in that full-size update holds this thread just as the page asks for its files; now
  // the first update is the page's first frame. The view is allocated all along (only its child
  // visibility is off), so the page lays out at the window's size from its first render. Until
  // then the window shows its own background, the page's colour.
  gtk_widget_set_child_visible(GTK_WIDGET(w.view), FALSE);
  g_signal_connect(w.view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer) {
                     if (event == WEBKIT_LOAD_FINISHED) reveal_view(view);
                   }), nullptr);
  g_signal_connect_data(w.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                        new PageKeeper{events, ReloadGuard()},
                        [](gpointer data, GClosure*) { delete static_cast<PageKeeper*>(data); }, GConnectFlags(0));
  load_page(w.view);
  gtk_widget_show_all(w.window);
  // The window would give its focus to a mapped widget only: the view takes it here.
  gtk_widget_grab_focus(GTK_WIDGET(w.view));
}

}  // namespace orvendix::desktop
