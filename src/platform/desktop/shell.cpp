#include "platform/desktop/shell.h"

#include "platform/desktop/bridge.h"
#include "platform/runtime/runtime.h"

#include <boost/asio/strand.hpp>
#include <boost/json/serialize.hpp>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <vector>

namespace orvendix::desktop {

namespace json = boost::json;

namespace {

constexpr const char* content_security_policy =
    "default-src 'none'; script-src 'self'; worker-src 'self'; style-src 'self' 'unsafe-inline'; "
    "font-src 'self'; img-src 'self' data:; connect-src 'self'; frame-src 'none'; object-src 'none'; "
    "base-uri 'none'; form-action 'none'";

template <class T>
struct GObjectDeleter {
  void operator()(T* p) const { if (p) g_object_unref(p); }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectDeleter<T>>;

void on_main(std::function<void()> f) {
  // An idle source, not g_main_context_invoke: work queued from the GTK thread itself must still
  // run after what is already queued, so answers keep their order.
  auto* boxed = new std::function<void()>(std::move(f));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool is_app_uri(std::string_view uri) {
  std::string prefix = std::string(app_origin) + "/";
  return uri == app_origin || uri.substr(0, prefix.size()) == prefix;
}

std::string text_arg(const json::object& args, std::string_view key) {
  const json::value* v = args.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

bool bool_arg(const json::object& args, std::string_view key) {
  const json::value* v = args.if_contains(key);
  return v && v->is_bool() && v->get_bool();
}

}  // namespace

struct Shell::Impl : App, std::enable_shared_from_this<Shell::Impl> {
  ShellConfig config;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  CommandRouter router;
  boost::asio::strand<boost::asio::thread_pool::executor_type> intake{runtime::Runtime::get().workers().get_executor()};

  std::mutex listeners_mutex;
  std::map<std::string, std::map<std::uint64_t, int>> listeners;  // event -> listener ids
  std::atomic<std::uint64_t> next_listener{1};

  explicit Impl(ShellConfig c) : config(std::move(c)) {}

  // --- App -------------------------------------------------------------------------------------

  const Identity& identity() const override { return config.identity; }

  void run_on_main(std::function<void()> f) override { on_main(std::move(f)); }

  std::optional<std::filesystem::path> data_dir(std::string* why) const override {
    auto home = data_home(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
    if (!home) {
      if (why) *why = "no home directory: neither HOME nor an absolute XDG_DATA_HOME is set";
      return std::nullopt;
    }
    return *home / config.identity.identifier;
  }

  void emit(std::string_view event, json::value payload) override {
    {
      std::lock_guard lock(listeners_mutex);
      auto it = listeners.find(std::string(event));
      if (it == listeners.end() || it->second.empty()) return;
    }
    deliver(event_message(event, payload));
  }

  std::shared_ptr<ChannelSender> channel(const json::value& reference) override {
    auto id = channel_reference(reference);
    if (!id) return nullptr;
    std::weak_ptr<Impl> weak = weak_from_this();
    return std::make_shared<PageChannel>(*id, [weak](std::string message) {
      if (auto self = weak.lock()) self->deliver(std::move(message));
    });
  }

  // --- Page delivery ---------------------------------------------------------------------------

  // Hands one message to the page; callable from any thread.
  void deliver(std::string message) {
    std::string script = delivery_script(message);
    std::weak_ptr<Impl> weak = weak_from_this();
    on_main([weak, script = std::move(script)] {
      auto self = weak.lock();
      if (!self || !self->view) return;
      webkit_web_view_evaluate_javascript(self->view, script.data(), gssize(script.size()), bridge_world, nullptr,
                                          nullptr, nullptr, nullptr);
    });
  }

  struct PageResponder : Responder {
    std::weak_ptr<Impl> shell;
    json::value id;
    std::atomic<bool> answered{false};
    void resolve(json::value value) override { answer(true, value); }
    void reject(json::value value) override { answer(false, value); }
    void answer(bool ok, const json::value& value) {
      if (answered.exchange(true)) return;
      if (auto s = shell.lock()) s->deliver(reply_message(id, ok, value));
    }
  };

  std::shared_ptr<PageResponder> responder_for(json::value id) {
    auto r = std::make_shared<PageResponder>();
    r->shell = weak_from_this();
    r->id = std::move(id);
    return r;
  }

  // --- Incoming calls --------------------------------------------------------------------------

  // Parsing and routing happen on one strand of the worker pool, so the GTK thread only copies
  // the text, and synchronous commands still reach it in the order the page sent them.
  void receive(std::string text) {
    boost::asio::post(intake, [self = shared_from_this(), text = std::move(text)] {
      auto call = parse_incoming(text);
      if (!call) return;  // nothing to answer: no id
      auto responder = self->responder_for(std::move(call->id));
      switch (route_call(call->origin, call->top_frame, call->cmd)) {
        case Route::refused:
          responder->reject(json::string(refusal_text(call->cmd)));
          return;
        case Route::builtin:
          self->builtin(call->cmd, std::move(call->args), responder);
          return;
        case Route::command:
          if (!self->router || !self->router(call->cmd, std::move(call->args), responder))
            responder->reject(json::string("Command " + call->cmd + " not found"));
          return;
      }
    });
  }

  // --- Built-in operations ---------------------------------------------------------------------

  void builtin(const std::string& cmd, json::object args, std::shared_ptr<PageResponder> r) {
    if (cmd == "plugin:app|version") return r->resolve(json::string(config.identity.version));
    if (cmd == "plugin:event|listen") {
      std::string event = text_arg(args, "event");
      if (event.empty()) return r->reject(json::string("listen: missing event name"));
      std::uint64_t id = next_listener++;
      std::lock_guard lock(listeners_mutex);
      listeners[event][id] = 1;
      return r->resolve(id);
    }
    if (cmd == "plugin:event|unlisten") {
      const json::value* id = args.if_contains("id");
      std::lock_guard lock(listeners_mutex);
      auto it = listeners.find(text_arg(args, "event"));
      if (it != listeners.end() && id && id->is_number()) it->second.erase(id->to_number<std::uint64_t>());
      return r->resolve(nullptr);
    }
    if (cmd == "plugin:opener|open_url") {
      std::string url = text_arg(args, "url");
      if (!url_allowed(url)) return r->reject(json::string("opening " + url + " is not allowed"));
      return on_main([url, r] { open_url(url, r); });
    }
    // The rest talk to GTK.
    on_main([self = shared_from_this(), cmd, args = std::move(args), r] { self->gtk_builtin(cmd, args, r); });
  }

  static void open_url(const std::string& url, const std::shared_ptr<Responder>& r) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return r->resolve(nullptr);
    std::string message = error ? error->message : "no application opens this link";
    if (error) g_error_free(error);
    r->reject(json::string(message));
  }

  void gtk_builtin(const std::string& cmd, const json::object& args, std::shared_ptr<PageResponder> r) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (cmd == "plugin:clipboard|write_text") {
      std::string text = text_arg(args, "text");
      gtk_clipboard_set_text(clipboard, text.data(), gint(text.size()));
      gtk_clipboard_store(clipboard);
      return r->resolve(nullptr);
    }
    if (cmd == "plugin:clipboard|read_text") {
      auto* boxed = new std::shared_ptr<PageResponder>(r);
      gtk_clipboard_request_text(
          clipboard,
          [](GtkClipboard*, const gchar* text, gpointer data) {
            std::unique_ptr<std::shared_ptr<PageResponder>> r(static_cast<std::shared_ptr<PageResponder>*>(data));
            if (text)
              (*r)->resolve(json::string(text));
            else
              (*r)->reject(json::string("the clipboard holds no text"));
          },
          boxed);
      return;
    }
    if (cmd == "plugin:dialog|message") return message_box(args, r);
    if (cmd == "plugin:dialog|open" || cmd == "plugin:dialog|save") return file_dialog(cmd == "plugin:dialog|save", args, r);
    r->reject(json::string(refusal_text(cmd)));
  }

  void message_box(const json::object& args, std::shared_ptr<PageResponder> r) {
    std::string kind = text_arg(args, "kind");
    GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING : kind == "error" ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO;
    bool ok_cancel = bool_arg(args, "okCancel");
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window), GTK_DIALOG_MODAL, type,
                                               ok_cancel ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                               text_arg(args, "message").c_str());
    std::string title = text_arg(args, "title");
    gtk_window_set_title(GTK_WINDOW(dialog), title.empty() ? config.identity.product_name.c_str() : title.c_str());
    auto* boxed = new std::shared_ptr<PageResponder>(std::move(r));
    g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                            (*static_cast<std::shared_ptr<PageResponder>*>(data))->resolve(response == GTK_RESPONSE_OK);
                            gtk_widget_destroy(GTK_WIDGET(d));
                          }),
                          boxed, [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<PageResponder>*>(data); },
                          GConnectFlags(0));
    gtk_widget_show(dialog);
  }

  void file_dialog(bool save, const json::object& args, std::shared_ptr<PageResponder> r) {
    bool directory = !save && bool_arg(args, "directory");
    GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(nullptr, GTK_WINDOW(window), action, nullptr, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    if (!save) gtk_file_chooser_set_select_multiple(fc, bool_arg(args, "multiple"));
    std::string default_path = text_arg(args, "defaultPath");
    if (!default_path.empty()) {
      std::filesystem::path p(default_path);
      std::error_code ec;
      if (std::filesystem::is_directory(p, ec)) {
        gtk_file_chooser_set_current_folder(fc, p.c_str());
      } else {
        if (p.has_parent_path()) gtk_file_chooser_set_current_folder(fc, p.parent_path().c_str());
        if (save) gtk_file_chooser_set_current_name(fc, p.filename().c_str());
      }
    }
    if (const json::value* filters = args.if_contains("filters"); filters && filters->is_array()) {
      for (const auto& f : filters->get_array()) {
        if (!f.is_object()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, text_arg(f.get_object(), "name").c_str());
        if (const json::value* exts = f.get_object().if_contains("extensions"); exts && exts->is_array())
          for (const auto& e : exts->get_array())
            if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + std::string(e.get_string())).c_str());
        gtk_file_chooser_add_filter(fc, filter);
      }
    }
    bool multiple = !save && bool_arg(args, "multiple");
    struct Pending {
      std::shared_ptr<PageResponder> r;
      bool multiple;
    };
    g_signal_connect_data(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                            auto* p = static_cast<Pending*>(data);
                            if (response != GTK_RESPONSE_ACCEPT) {
                              p->r->resolve(nullptr);
                            } else if (p->multiple) {
                              json::array paths;
                              GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                              for (GSList* f = files; f; f = f->next) {
                                paths.emplace_back(static_cast<const char*>(f->data));
                                g_free(f->data);
                              }
                              g_slist_free(files);
                              p->r->resolve(std::move(paths));
                            } else {
                              gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
                              p->r->resolve(path ? json::value(json::string(path)) : json::value(nullptr));
                              g_free(path);
                            }
                            g_object_unref(d);
                          }),
                          new Pending{std::move(r), multiple},
                          [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

  // --- Assets ----------------------------------------------------------------------------------

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    std::string path = is_app_uri(uri) ? webkit_uri_scheme_request_get_path(request) : "";
    g_object_ref(request);
    // Decompressing the large editor files must not hold up the window.
    runtime::Runtime::get().spawn([assets = self->config.assets, request, path = std::move(path)] {
      auto response = std::make_shared<AssetResponse>(serve_asset(*assets, path));
      on_main([request, response] { finish_request(request, *response); });
    });
  }

  static void finish_request(WebKitURISchemeRequest* request, AssetResponse& response) {
    auto* body = new std::string(std::move(response.body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    GPtr<WebKitURISchemeResponse> r(webkit_uri_scheme_response_new(stream.get(), gint64(g_bytes_get_size(bytes))));
    g_bytes_unref(bytes);
    webkit_uri_scheme_response_set_status(r.get(), guint(response.status), nullptr);
    webkit_uri_scheme_response_set_content_type(r.get(), response.content_type.c_str());
    // These headers replace the response's own, so the content type goes in them as well.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_set_content_type(headers, response.content_type.c_str(), nullptr);
    soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy);
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(r.get(), headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, r.get());
    g_object_unref(request);
  }

  // --- Navigation and permissions --------------------------------------------------------------

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (is_app_uri(uri) || uri == "about:blank"))
      return FALSE;  // stays in the app
    // Leaving the app's origin would hand the trusted window to another page; a link the user
    // chose goes to the system browser instead.
    if (webkit_navigation_action_is_user_gesture(action) && url_allowed(uri) &&
        (uri.rfind("http", 0) == 0))
      open_url(uri, std::make_shared<NullResponder>());
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  struct NullResponder : Responder {
    void resolve(json::value) override {}
    void reject(json::value) override {}
  };

  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    // The page may read the clipboard (the terminal's paste); nothing else.
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request))
      webkit_permission_request_allow(request);
    else
      webkit_permission_request_deny(request);
    return TRUE;
  }

  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    self->receive(text);
    g_free(text);
  }

  // --- Window ----------------------------------------------------------------------------------

  // The page picks its language from navigator.languages: hand it the user's languages as the
  // environment names them (LANGUAGE, LC_ALL, LC_MESSAGES, LANG), also when that locale is not
  // generated on the machine.
  static void set_preferred_languages(WebKitWebContext* context) {
    std::vector<std::string> tags;
    for (const gchar* const* name = g_get_language_names(); *name; ++name) {
      std::string tag = *name;
      if (tag == "C" || tag == "POSIX" || tag.find_first_of(".@") != std::string::npos) continue;
      std::replace(tag.begin(), tag.end(), '_', '-');
      if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
    }
    if (tags.empty()) return;
    std::vector<const gchar*> list;
    for (const auto& t : tags) list.push_back(t.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_preferred_languages(context, list.data());
  }

  WebKitWebsiteDataManager* data_manager() {
    std::string why;
    auto dir = data_dir(&why);
    if (!dir) return webkit_website_data_manager_new_ephemeral();
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    ::chmod(dir->c_str(), 0700);
    std::string data = (*dir / "webview").string(), cache = (*dir / "webview-cache").string();
    return webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                           cache.c_str(), nullptr);
  }

  void create_window() {
    GPtr<WebKitWebsiteDataManager> manager(data_manager());
    context = webkit_web_context_new_with_website_data_manager(manager.get());
    webkit_web_context_register_uri_scheme(context, std::string(app_scheme).c_str(), on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(app_scheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(app_scheme).c_str());

    set_preferred_languages(context);

    if (config.automation) {
      webkit_web_context_set_automation_allowed(context, TRUE);
      g_signal_connect(context, "automation-started", G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                         auto* self = static_cast<Impl*>(data);
                         WebKitApplicationInfo* info = webkit_application_info_new();
                         webkit_application_info_set_name(info, self->config.identity.product_name.c_str());
                         webkit_automation_session_set_application_info(session, info);
                         webkit_application_info_unref(info);
                         g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) {
                                            return static_cast<Impl*>(data)->view;
                                          }),
                                          data);
                       }),
                       this);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const gchar* const allow[] = {"orvendix://app/*", nullptr};
    WebKitUserScript* bridge = webkit_user_script_new_for_world(bridge_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                                bridge_world, allow, nullptr);
    WebKitUserScript* helpers = webkit_user_script_new(page_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, bridge);
    webkit_user_content_manager_add_script(content, helpers);
    webkit_user_script_unref(bridge);
    webkit_user_script_unref(helpers);
    // Only the bridge's own world can post; the page world has no message handler at all.
    g_signal_connect(content, (std::string("script-message-received::") + bridge_handler).c_str(),
                     G_CALLBACK(on_script_message), this);
    webkit_user_content_manager_register_script_message_handler_in_world(content, bridge_handler, bridge_world);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                        "settings", settings, "is-controlled-by-automation",
                                        gboolean(config.automation), nullptr));
    g_object_unref(content);
    g_object_unref(settings);
    GdkRGBA background{0.067, 0.075, 0.094, 1.0};  // the theme's background: no white flash at start
    webkit_web_view_set_background_color(view, &background);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), this);
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                       auto* self = static_cast<Impl*>(data);
                       if (self->window) gtk_widget_destroy(self->window);
                     }),
                     this);

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), config.identity.product_name.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), config.window.width, config.window.height);
    GdkGeometry hints{};
    hints.min_width = config.window.min_width;
    hints.min_height = config.window.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    if (config.icon_rgba) {
      GdkPixbuf* icon = gdk_pixbuf_new_from_data(config.icon_rgba, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4,
                                                 nullptr, nullptr);
      gtk_window_set_icon(GTK_WINDOW(window), icon);
      g_object_unref(icon);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       static_cast<Impl*>(data)->view = nullptr;
                       gtk_main_quit();
                     }),
                     this);
    webkit_web_view_load_uri(view, (std::string(app_origin) + "/index.html").c_str());
    gtk_widget_show_all(window);
  }
};

Shell::Shell(ShellConfig config) : impl_(std::make_shared<Impl>(std::move(config))) {}
Shell::~Shell() = default;

App& Shell::app() { return *impl_; }

int Shell::run(SetupHook setup, CommandRouter router) {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "erro ao iniciar o Orvendix: cannot open the display\n");
    return 101;
  }
  impl_->router = std::move(router);
  impl_->create_window();
  if (setup) {
    if (auto error = setup(*impl_)) {
      std::fprintf(stderr, "Failed to setup app: %s\n", error->c_str());
      gtk_widget_destroy(impl_->window);
      return 101;
    }
  }
  gtk_main();
  return 0;
}

}  // namespace orvendix::desktop
