#include "lib.h"

#include "ai/assistant.h"
#include "ai/commands.h"
#include "commands/aggregation/commands.h"
#include "commands/analyze/analyze_command.h"
#include "commands/cluster/commands.h"
#include "commands/connection/connection.h"
#include "commands/database/database.h"
#include "commands/documents/documents.h"
#include "commands/dump/commands.h"
#include "commands/import_export/commands.h"
#include "commands/documents/find_query.h"
#include "commands/indexes/commands.h"
#include "commands/jobs.h"
#include "commands/metrics/commands.h"
#include "commands/patterns/capture.h"
#include "commands/patterns/commands.h"
#include "commands/patterns/monitor_binding.h"
#include "commands/schema/commands.h"
#include "commands/shell/commands.h"
#include "commands/shell/session.h"
#include "commands/update.h"
#include "platform/desktop/painting.h"
#include "platform/desktop/shell.h"
#include "platform/heap.h"
#include "platform/mongo/init.h"
#include "platform/runtime/runtime.h"
#include "state.h"
#include "vault.h"

#include <pthread.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace orvendix {

namespace desktop {
extern const AssetTable embedded_assets;
extern const unsigned char window_icon_rgba[4096];
}  // namespace desktop

namespace {

constexpr std::string_view identifier = "com.quendrax.app";

CommandTable build_command_table() {
  CommandTable table;
  commands::register_core_commands(table);
  commands::update::register_update_commands(table);
  commands::connection::register_connection_commands(table);
  commands::database::register_database_commands(table);
  commands::documents::register_document_commands(table);
  commands::metrics::register_metrics_commands(table);
  commands::cluster::register_cluster_commands(table);
  commands::analyze::register_analyze_commands(table);
  commands::patterns::register_patterns_commands(table);
  commands::aggregation::register_aggregation_commands(table);
  commands::indexes::register_index_commands(table);
  commands::schema::register_schema_commands(table);
  commands::dump::register_dump_commands(table);
  commands::import_export::register_import_export_commands(table);
  commands::shell::register_shell_commands(table);
  ai::register_ai_commands(table);
  ai::register_assistant_commands(table);
  // The find an explain_find explains is the documents tab's own.
  commands::indexes::register_explain_find(table, [](const boost::json::value& query, std::string_view coll) -> Result<mongo::Bson> {
    auto decoded = boost::json::try_value_to<commands::documents::FindQuery>(query);
    if (!decoded) throw ArgumentError{"invalid args `query` for command `explain_find`: " + decoded.error().message()};
    auto parsed = commands::documents::parse(std::move(decoded.value()));
    if (!parsed) return std::move(parsed).error();
    return parsed->to_command(coll);
  });
  return table;
}

desktop::ShellConfig build_app_context(bool automation) {
  desktop::ShellConfig config;
  config.identity = {"Orvendix", ORVENDIX_VERSION, std::string(identifier)};
  config.assets = &desktop::embedded_assets;
  config.icon_rgba = desktop::window_icon_rgba;
  config.automation = automation;
  return config;
}

// The context is built on a thread of its own with an 8 MiB stack; the main thread waits.
std::optional<desktop::ShellConfig> build_on_context_thread(bool automation) {
  struct Job {
    bool automation;
    std::optional<desktop::ShellConfig> config;
  } job{automation, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        auto* job = static_cast<Job*>(data);
        try {
          job->config = build_app_context(job->automation);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "building the application context failed: %s\n", e.what());
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    return std::nullopt;
  }
  pthread_join(thread, nullptr);
  return std::move(job.config);
}

// Runs once on the GTK thread after the window exists, before the page's first call. In order:
// the secret-service name, the data folder, the vault over "vault.bin" (unlocked at once when the
// secret service holds its key), the AI state, and the task that starts the MCP endpoint; the
// connections/vault and AI subsystems add their steps here as they land.
std::optional<std::string> setup(const std::shared_ptr<desktop::App>& app) {
  std::string why;
  auto data_dir = app->data_dir(&why);
  if (!data_dir) return why;
  vault::open_state(*app);
  ai::open_state(app, *data_dir);
  return std::nullopt;
}

}  // namespace

const CommandTable& command_table() {
  static const CommandTable table = build_command_table();
  return table;
}

int run(int argc, char** argv) {
  bool automation = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;

  // Before any other thread starts.
  heap::return_large_blocks();
  mongo::wipe_driver_memory();
  desktop::prefer_cpu_rendering_without_gpu();
  try {
    command_table();
  } catch (const std::logic_error& e) {
    std::fprintf(stderr, "erro ao iniciar o Orvendix: %s\n", e.what());
    return 101;
  }
  auto config = build_on_context_thread(automation);
  if (!config) return 101;
  commands::patterns::set_monitor_access(commands::patterns::perf_monitor_access());

  auto state = std::make_shared<AppState>();
  auto shells = std::make_shared<shell::ShellState>();
  int status;
  {
    desktop::Shell shell(std::move(*config));
    std::weak_ptr<desktop::App> app = shell.app();
    shell.app()->manage(state);
    shell.app()->manage(shells);
    // A terminal lives in its tab; the tabs went with the page, and nothing could reach the
    // shells again: they get their hang-up, as at exit.
    shell.on_page_gone([shells] { shells->close_all(); });
    status = shell.run([app](desktop::App&) -> std::optional<std::string> {
      auto handle = app.lock();
      if (!handle) return std::string("the window is gone");
      return setup(handle);
    }, [app](const std::string& name, boost::json::object args,
                                    std::shared_ptr<desktop::Responder> responder) {
      auto handle = app.lock();
      return handle && dispatch(command_table(), std::move(handle), name, std::move(args), std::move(responder));
    });
  }
  // The window is gone: put back the profiler settings of running pattern captures (the server
  // would otherwise keep logging a share of every operation), stop the running jobs and give the
  // runtime a moment to finish. A call still waiting on a server after that cannot be
  // interrupted; end without running destructors under it.
  commands::patterns::restore_captures_on_exit(std::chrono::seconds(3));
  shells->close_all();  // every mongosh gets its hang-up
  state->cancel_all_jobs();
  if (!runtime::Runtime::get().shutdown(std::chrono::seconds(3))) {
    std::fflush(nullptr);
    ::_exit(status);
  }
  return status;
}

}  // namespace orvendix
