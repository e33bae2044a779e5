// Closing the window while a job runs: the job goes on using the application handle, its state
// and a page channel after the window and the shell are gone, and nothing it touches has been
// freed. Built with AddressSanitizer, which turns a use after free into a failed run.
#include "dispatch.h"
#include "platform/desktop/shell.h"
#include "platform/runtime/runtime.h"
#include "state.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>

using namespace orvendix;
namespace json = boost::json;

namespace {

struct Answer : desktop::Responder {
  std::atomic<int> answers{0};
  void resolve(json::value) override { ++answers; }
  void reject(json::value) override { ++answers; }
};

TEST(Lifetimes, ClosingTheWindowWhileAJobRuns) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
  auto home = std::filesystem::temp_directory_path() / ("orvendix-lifetime-" + std::to_string(::getpid()));
  setenv("XDG_DATA_HOME", home.c_str(), 1);

  CommandTable table;
  std::atomic<bool> job_saw_cancel{false}, job_ended{false};
  table.add("long_job", Runs::blocking, [&](Invocation& in) -> Reply {
    auto& state = in.state<AppState>("state");
    JobScope job(state, "job-1");
    // Waits until the program cancels its jobs at exit.
    job_saw_cancel = job.token().wait_for(std::chrono::seconds(20));
    // After the window is gone: events, channels and state are still safe to use.
    in.app().emit("job-progress", json::value{{"jobId", "job-1"}});
    if (auto channel = in.app().channel(json::parse(R"({"__channel":"c1"})"))) channel->send(json::value("late"));
    state.cancel_job("job-1");
    job_ended = true;
    return json::value(nullptr);
  });

  static const desktop::AssetTable no_assets{nullptr, 0};
  desktop::ShellConfig config;
  config.identity = {"Orvendix", "0.0.0", "com.quendrax.lifetime-test"};
  config.assets = &no_assets;
  auto state = std::make_shared<AppState>();
  auto answer = std::make_shared<Answer>();
  int status;
  {
    desktop::Shell shell(std::move(config));
    std::weak_ptr<desktop::App> app = shell.app();
    shell.app()->manage(state);
    struct Script {
      std::weak_ptr<desktop::App> app;
      const CommandTable* table;
      std::shared_ptr<Answer> answer;
    };
    auto* script = new Script{app, &table, answer};
    status = shell.run(
        [script](desktop::App&) -> std::optional<std::string> {
          // Once the loop runs: start the job as the page would, then close the window.
          g_idle_add(
              [](gpointer data) -> gboolean {
                auto* s = static_cast<Script*>(data);
                dispatch(*s->table, s->app.lock(), "long_job", {}, s->answer);
                g_timeout_add(300, [](gpointer) -> gboolean {
                  GList* windows = gtk_window_list_toplevels();
                  for (GList* w = windows; w; w = w->next) gtk_widget_destroy(GTK_WIDGET(w->data));
                  g_list_free(windows);
                  return G_SOURCE_REMOVE;
                }, nullptr);
                delete s;
                return G_SOURCE_REMOVE;
              },
              script);
          return std::nullopt;
        },
        [](const std::string&, json::object, std::shared_ptr<desktop::Responder>) { return false; });
  }
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(job_ended);  // the job outlived the shell
  // What the program does at exit.
  state->cancel_all_jobs();
  EXPECT_TRUE(runtime::Runtime::get().shutdown(std::chrono::seconds(10)));
  EXPECT_TRUE(job_saw_cancel);
  EXPECT_TRUE(job_ended);
  EXPECT_EQ(answer->answers, 1);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
}

}  // namespace
