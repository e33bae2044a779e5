#include "platform/desktop/shell.h"

#include "platform/desktop/bridge.h"
#include "platform/desktop/builtins.h"
#include "platform/desktop/delivery.h"
#include "platform/desktop/fonts.h"
#include "platform/desktop/main_thread.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <future>
#include <cstdlib>

namespace orvendix::desktop {

namespace json = boost::json;

struct Shell::Impl : App, std::enable_shared_from_this<Shell::Impl> {
  ShellConfig config;
  WebWindow window;  // GTK thread only; cleared when the window is destroyed
  WindowEvents events;
  std::shared_ptr<Builtins> builtins;
  std::unique_ptr<Intake> intake;
  // The page now in the window: bumped (GTK thread) each time one goes. Calls, answers,
  // channels and events carry the page they belong to.
  std::atomic<std::uint64_t> page{0};
  std::function<void()> on_page_gone;

  explicit Impl(ShellConfig c) : config(std::move(c)) {}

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
    if (builtins && builtins->listeners().listening(event)) deliver(page.load(), event_message(event, payload));
  }

  std::shared_ptr<ChannelSender> channel(const json::value& reference) override {
    auto id = channel_reference(reference);
    if (!id) return nullptr;
    // A message counts as handed on while the shell and the page that opened the channel live;
    // afterwards its sender learns so.
    return std::make_shared<PageChannel>(*id, [weak = weak_from_this(), at = page.load()](std::string message) {
      auto self = weak.lock();
      if (!self || self->page.load() != at) return false;
      self->deliver(at, std::move(message));
      return true;
    });
  }

  // Hands one message to page number `to`; callable from any thread. The single place where
  // text leaves for the page. A message for a page that has gone is dropped: a reloaded page
  // numbers its calls and channels afresh, and must not take an answer meant for its predecessor.
  void deliver(std::uint64_t to, std::string message) {
    on_main([weak = weak_from_this(), to, text = page_message(std::move(message))] {
      auto self = weak.lock();
      if (self && self->window.view && self->page.load() == to) deliver_to_page(self->window.view, text);
    });
  }

  PageDeliver deliverer() {
    return [weak = weak_from_this()](std::uint64_t to, std::string message) {
      if (auto self = weak.lock()) self->deliver(to, std::move(message));
    };
  }

  // GTK thread: the page's web process has ended. Everything the page held in the back end
  // that only it could use goes with it; the window loads a new page.
  void page_gone(const char* why) {
    ++page;
    intake->page_gone();
    std::fprintf(stderr, "%s: the page's web process ended (%s)\n",
                 config.identity.product_name.c_str(), why);
    if (on_page_gone) on_page_gone();
  }

  void create_window(std::string font_rule) {
    std::string why;
    WebWindowConfig wc{config.identity.product_name, config.identity.product_name, config.window,
                       config.assets, config.icon_rgba, config.automation, data_dir(&why), std::move(font_rule)};
    builtins = std::make_shared<Builtins>(config.identity, [weak = weak_from_this()]() -> GtkWindow* {
      auto self = weak.lock();
      return self && self->window.window ? GTK_WINDOW(self->window.window) : nullptr;
    }, config.automation);
    intake = std::make_unique<Intake>(builtins, deliverer(), &page);
    events.call = [this](PostedCall call) {
      call.page = page.load();
      intake->receive(std::move(call));
    };
    events.page_gone = [this](const char* why) { page_gone(why); };
    events.destroyed = [this] {
      window = {};
      if (gtk_main_level() > 0) gtk_main_quit();
    };
    window = create_web_window(wc, &events);
  }
};

Shell::Shell(ShellConfig config) : impl_(std::make_shared<Impl>(std::move(config))) {}
Shell::~Shell() = default;

std::shared_ptr<App> Shell::app() { return impl_; }

void Shell::on_page_gone(std::function<void()> f) { impl_->on_page_gone = std::move(f); }

int Shell::run(SetupHook setup, CommandRouter router) {
  // Asking fontconfig takes some milliseconds: done while GTK starts.
  auto font_rule = std::async(std::launch::async, page_font_rule);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "erro ao iniciar o Orvendix: cannot open the display\n");
    return 101;
  }
  impl_->create_window(font_rule.get());
  impl_->intake->set_router(std::move(router));
  if (setup) {
    if (auto error = setup(*impl_)) {
      std::fprintf(stderr, "Failed to setup app: %s\n", error->c_str());
      gtk_widget_destroy(impl_->window.window);
      impl_->intake->stop();
      return 101;
    }
  }
  show_app(impl_->window, &impl_->events);
  gtk_main();
  // Calls already read may still be running on the runtime; new ones are not taken.
  impl_->intake->stop();
  return 0;
}

}  // namespace orvendix::desktop
