/*
 * Serves the built-in operations a page may call: version, event subscriptions, links, clipboard
 * and dialogs. serve finds the name in one static table, wraps the arguments in Args and calls the
 * row's method; an exception thrown there becomes a rejection through the Responder. Operations
 * that need GTK decode their arguments first, then hand on_main a closure that holds copies and
 * the Responder. Dialogs and clipboard reads answer later still, from a signal or callback, so
 * there the Responder travels in a heap object that is freed with it.
 */
#include "platform/desktop/builtins.h"

#include "platform/desktop/bridge.h"
#include "platform/desktop/main_thread.h"

#include <boost/json/serialize.hpp>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

namespace orvendix::desktop {

namespace json = boost::json;

// --- Event subscriptions -------------------------------------------------------------------------

std::uint64_t EventListeners::listen(std::string event) {
  std::lock_guard lock(mutex_);
  // Ids come from one counter for all events and clear does not reset it, so an id left over from
  // before a clear does not name a new subscription.
  std::uint64_t id = next_++;
  listeners_[std::move(event)].insert(id);
  return id;
}

void EventListeners::unlisten(std::string_view event, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = listeners_.find(event);
  if (it == listeners_.end()) return;
  it->second.erase(id);
  // Empty sets are removed at once, because listening only asks whether the event has an entry.
  if (it->second.empty()) listeners_.erase(it);
}

bool EventListeners::listening(std::string_view event) const {
  std::lock_guard lock(mutex_);
  return listeners_.find(event) != listeners_.end();
}

void EventListeners::clear() {
  std::lock_guard lock(mutex_);
  listeners_.clear();
}

// --- Arguments -------------------------------------------------------------------------------------

namespace {

struct ArgumentRefused {
  std::string text;
};

struct Filter {
  std::string name;
  std::vector<std::string> extensions;
};

}  // namespace

// Decodes a built-in's arguments as strictly as the dispatcher decodes a command's, with the same
// texts: a missing required key or a value of the wrong shape refuses the call.
struct Builtins::Args {
  // A view and a reference, valid only as long as the caller's name and arguments: anything a
  // queued closure needs has to be copied out first.
  std::string_view name;
  const json::object& args;

  [[noreturn]] void refuse(std::string_view key, const std::string& why) const {
    throw ArgumentRefused{"invalid args `" + std::string(key) + "` for command `" + std::string(name) + "`: " + why};
  }
  const json::value* find(std::string_view key) const {
    const json::value* v = args.if_contains(key);
    // An explicit null counts as a missing key, so optional arguments may be sent either way.
    return v && !v->is_null() ? v : nullptr;
  }
  const json::value& required(std::string_view key) const {
    const json::value* v = find(key);
    if (!v) refuse(key, "command " + std::string(name) + " missing required key " + std::string(key));
    return *v;
  }
  std::string text(std::string_view key) const { return as_text(key, required(key)); }
  std::optional<std::string> opt_text(std::string_view key) const {
    const json::value* v = find(key);
    return v ? std::optional<std::string>(as_text(key, *v)) : std::nullopt;
  }
  bool flag(std::string_view key) const {
    const json::value* v = find(key);
    if (!v) return false;
    if (!v->is_bool()) refuse(key, "expected a boolean, found " + json::serialize(*v));
    return v->get_bool();
  }
  std::uint64_t unsigned_id(std::string_view key) const {
    const json::value& v = required(key);
    if (v.is_uint64()) return v.get_uint64();
    // Boost.JSON stores a parsed whole number as int64 when it fits, so 7 arrives signed and only
    // values above that range arrive as uint64. Negative numbers and 7.0 are refused.
    if (v.is_int64() && v.get_int64() >= 0) return std::uint64_t(v.get_int64());
    refuse(key, "expected an unsigned integer, found " + json::serialize(v));
  }
  std::vector<Filter> filters(std::string_view key) const {
    std::vector<Filter> out;
    const json::value* v = find(key);
    if (!v) return out;
    if (!v->is_array()) refuse(key, "expected a list of filters, found " + json::serialize(*v));
    for (const auto& f : v->get_array()) {
      const json::object* o = f.if_object();
      const json::value* n = o ? o->if_contains("name") : nullptr;
      const json::value* e = o ? o->if_contains("extensions") : nullptr;
      if (!n || !n->is_string() || !e || !e->is_array())
        refuse(key, "expected {name, extensions}, found " + json::serialize(f));
      Filter filter{std::string(n->get_string()), {}};
      for (const auto& ext : e->get_array()) {
        if (!ext.is_string()) refuse(key, "expected an extension text, found " + json::serialize(ext));
        filter.extensions.emplace_back(ext.get_string());
      }
      out.push_back(std::move(filter));
    }
    return out;
  }

 private:
  std::string as_text(std::string_view key, const json::value& v) const {
    if (!v.is_string()) refuse(key, "expected a string, found " + json::serialize(v));
    return std::string(v.get_string());
  }
};

// --- The table ---------------------------------------------------------------------------------------

struct Builtins::Entry {
  std::string_view name;
  void (Builtins::*serve)(Args&, std::shared_ptr<Responder>);
};

const Builtins::Entry* Builtins::find(std::string_view name) {
  // The operations the page's own code and the shell's page script call; nothing else is granted.
  static const Entry entries[] = {
      {"plugin:app|version", &Builtins::version},
      {"plugin:event|listen", &Builtins::listen},
      {"plugin:event|unlisten", &Builtins::unlisten},
      {"plugin:opener|open_url", &Builtins::open_url},
      {"plugin:clipboard|write_text", &Builtins::write_text},
      {"plugin:clipboard|read_text", &Builtins::read_text},
      {"plugin:dialog|message", &Builtins::message},
      {"plugin:dialog|open", &Builtins::open_dialog},
      {"plugin:dialog|save", &Builtins::save_dialog},
  };
  for (const auto& e : entries)
    if (e.name == name) return &e;
  return nullptr;
}

// Reads the same table as serve, so a row added there is both granted by route_call and served,
// with no second list to keep in step.
bool Builtins::granted(std::string_view name) { return find(name) != nullptr; }

void Builtins::serve(std::string_view name, const json::object& args, std::shared_ptr<Responder> r) {
  const Entry* entry = find(name);
  if (!entry) return r->reject(json::string(refusal_text(name)));
  try {
    // Only what is thrown inside this try turns into a rejection. A closure given to on_main is
    // not covered once it runs on the GTK thread, so methods must decode and check their arguments
    // before queuing. r is passed as a copy and is still set in the handlers below.
    Args a{name, args};
    (this->*entry->serve)(a, r);
  } catch (const ArgumentRefused& e) {
    r->reject(json::string(e.text));
  } catch (const std::exception& e) {
    r->reject(json::string(std::string(name) + " failed: " + e.what()));
  }
}

// --- Operations answered at once (intake thread) -------------------------------------------------------

void Builtins::version(Args&, std::shared_ptr<Responder> r) { r->resolve(json::string(identity_.version)); }

void Builtins::listen(Args& a, std::shared_ptr<Responder> r) {
  std::string event = a.text("event");
  if (event.empty()) a.refuse("event", "the event name is empty");
  // The subscription is in place before the page learns its id, so listening already answers true
  // when the reply goes out.
  r->resolve(listeners_.listen(std::move(event)));
}

void Builtins::unlisten(Args& a, std::shared_ptr<Responder> r) {
  std::string event = a.text("event");
  listeners_.unlisten(event, a.unsigned_id("id"));
  r->resolve(nullptr);
}

// --- Operations on the GTK thread ----------------------------------------------------------------------

void open_in_browser(const std::string& url, const std::shared_ptr<Responder>& r) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return r->resolve(nullptr);
  std::string message = error ? error->message : "no application opens this link";
  if (error) g_error_free(error);
  r->reject(json::string(message));
}

void Builtins::open_url(Args& a, std::shared_ptr<Responder> r) {
  std::string url = a.text("url");
  if (!url_allowed(url)) return r->reject(json::string("opening " + url + " is not allowed"));
  // The check above looks at the URL as it was sent; what is opened is the reduced form, owned by
  // the closure.
  on_main([url = safe_external_url(url), r] { open_in_browser(url, r); });
}

void Builtins::write_text(Args& a, std::shared_ptr<Responder> r) {
  // The capture is evaluated here, before on_main is entered, so a missing or wrong text is still
  // refused through serve.
  on_main([text = a.text("text"), r] {
    // No gtk_clipboard_store: with a clipboard manager running it spins a nested main loop for
    // up to ten seconds. The text stays available while the program runs.
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.data(), gint(text.size()));
    r->resolve(nullptr);
  });
}

void Builtins::read_text(Args&, std::shared_ptr<Responder> r) {
  on_main([r] {
    gtk_clipboard_request_text(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        [](GtkClipboard*, const gchar* text, gpointer data) {
          // GTK calls this once, later, through a C callback that cannot hold a capture. The
          // unique_ptr takes back the heap-made shared_ptr and frees it on both branches.
          std::unique_ptr<std::shared_ptr<Responder>> r(static_cast<std::shared_ptr<Responder>*>(data));
          if (text)
            (*r)->resolve(json::string(text));
          else
            (*r)->reject(json::string("the clipboard holds no text"));
        },
        new std::shared_ptr<Responder>(r));
  });
}

void Builtins::message(Args& a, std::shared_ptr<Responder> r) {
  std::string text = a.text("message");
  std::string title = a.opt_text("title").value_or(identity_.product_name);
  std::string kind = a.opt_text("kind").value_or("info");
  if (kind != "info" && kind != "warning" && kind != "error")
    a.refuse("kind", "expected \"info\", \"warning\" or \"error\", found \"" + kind + "\"");
  bool ok_cancel = a.flag("okCancel");
  // self keeps this object alive until the closure has run, and window_ is called inside it, so
  // the parent is the window of that moment.
  on_main([self = shared_from_this(), text, title, kind, ok_cancel, r] {
    GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING : kind == "error" ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO;
    // The text goes through "%s" because GTK reads this argument as a printf format: a percent
    // sign in the message would otherwise be taken as a directive.
    GtkWidget* dialog = gtk_message_dialog_new(self->window_(), GTK_DIALOG_MODAL, type,
                                               ok_cancel ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", text.c_str());
    // An empty title falls back to the product name, as a missing one did above.
    gtk_window_set_title(GTK_WINDOW(dialog), title.empty() ? self->identity_.product_name.c_str() : title.c_str());
    // Only the OK response resolves true; Cancel and closing the window give false. The last
    // function deletes the heap copy of r when the handler goes away, which destroying the dialog
    // brings about.
    g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                            (*static_cast<std::shared_ptr<Responder>*>(data))->resolve(response == GTK_RESPONSE_OK);
                            gtk_widget_destroy(GTK_WIDGET(d));
                          }),
                          new std::shared_ptr<Responder>(r),
                          [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Responder>*>(data); },
                          GConnectFlags(0));
    gtk_widget_show(dialog);
  });
}

namespace {

struct FileDialog {
  // save wins: with it set, directory and multiple have no effect.
  bool save = false, directory = false, multiple = false;
  std::optional<std::string> default_path;
  std::vector<Filter> filters;
};

void show_file_dialog(GtkWindow* parent, const FileDialog& spec, std::shared_ptr<Responder> r) {
  GtkFileChooserAction action = spec.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : spec.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                 : GTK_FILE_CHOOSER_ACTION_OPEN;
  // The native chooser is no widget, so no toplevel list owns it: this reference is held until the
  // response handler drops it.
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(nullptr, parent, action, nullptr, nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  if (spec.save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  else gtk_file_chooser_set_select_multiple(fc, spec.multiple);
  if (spec.default_path && !spec.default_path->empty()) {
    std::filesystem::path p(*spec.default_path);
    std::error_code ec;
    // With ec a missing or unreadable path raises no exception and is just not a directory.
    // "/tmp/out/a.json" then sets the folder "/tmp/out" and, when saving, the name "a.json"; a
    // bare "a.json" sets at most the name.
    if (std::filesystem::is_directory(p, ec)) {
      gtk_file_chooser_set_current_folder(fc, p.c_str());
    } else {
      if (p.has_parent_path()) gtk_file_chooser_set_current_folder(fc, p.parent_path().c_str());
      if (spec.save) gtk_file_chooser_set_current_name(fc, p.filename().c_str());
    }
  }
  for (const auto& f : spec.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    // Extensions are expected without the dot: json becomes *.json.
    for (const auto& e : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + e).c_str());
    // The chooser takes ownership of the new filter, so it is not released here.
    gtk_file_chooser_add_filter(fc, filter);
  }
  // What the handler needs after this function has returned; spec may be gone by then.
  struct Pending {
    std::shared_ptr<Responder> r;
    bool multiple;
  };
  g_signal_connect_data(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                          auto* p = static_cast<Pending*>(data);
                          if (response != GTK_RESPONSE_ACCEPT) {
                            // Cancelling is an answer, not a failure: null rather than a
                            // rejection.
                            p->r->resolve(nullptr);
                          } else if (p->multiple) {
                            json::array paths;
                            // The list and its strings belong to the caller: each string is freed
                            // once copied, then the list itself.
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
                          // Drops the reference kept since creation. Pending is deleted along with
                          // the handler, so p has to be used before this.
                          g_object_unref(d);
                        }),
                        new Pending{std::move(r), !spec.save && spec.multiple},
                        [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

bool Builtins::answered_by_automation(bool multiple, const std::shared_ptr<Responder>& r) const {
  // The variable is read only in automation mode. When set, it answers without a dialog and in the
  // shape the real one would give: a list of one path for multiple, else the path alone.
  const char* path = automation_ ? std::getenv("ORVENDIX_AUTOMATION_DIALOG_PATH") : nullptr;
  if (!path) return false;
  if (multiple)
    r->resolve(json::array{json::string(path)});
  else
    r->resolve(json::string(path));
  return true;
}

void Builtins::open_dialog(Args& a, std::shared_ptr<Responder> r) {
  // The braces evaluate left to right and before the automation check, so bad arguments are
  // refused in both modes.
  FileDialog spec{false, a.flag("directory"), a.flag("multiple"), a.opt_text("defaultPath"), a.filters("filters")};
  if (answered_by_automation(spec.multiple, r)) return;
  on_main([self = shared_from_this(), spec = std::move(spec), r] { show_file_dialog(self->window_(), spec, r); });
}

void Builtins::save_dialog(Args& a, std::shared_ptr<Responder> r) {
  FileDialog spec{true, false, false, a.opt_text("defaultPath"), a.filters("filters")};
  // A save yields a single path, so the list form is not asked for.
  if (answered_by_automation(false, r)) return;
  on_main([self = shared_from_this(), spec = std::move(spec), r] { show_file_dialog(self->window_(), spec, r); });
}

}  // namespace orvendix::desktop
