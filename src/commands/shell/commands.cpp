/*
 * Connects the shell commands to the session state, the mongosh search and the download. Opening a
 * session needs the connection string, the data folder, a working executable and a launch plan, in
 * that order, and the first step to fail gives the answer. Finding mongosh either searches or,
 * when given a path, tests that path and stores it in the settings. Writing, resizing and closing
 * pass their arguments to the shared ShellState and answer null.
 */
#include "commands/shell/commands.h"

#include "commands/shell/download.h"
#include "commands/shell/locate.h"
#include "commands/shell/session.h"
#include "job_progress.h"
#include "platform/utf8.h"
#include "state.h"
#include "vault/secure.h"

namespace orvendix::commands::shell {

using namespace orvendix::shell;
namespace fs = std::filesystem;

namespace {

Result<fs::path> data_dir(Invocation& in) {
  std::string why;
  auto dir = in.app().data_dir(&why);
  if (!dir) return AppError("other").detail(why);
  return *dir;
}

Reply open(Invocation& in) {
  AppState& state = in.state<AppState>("state");
  auto shells = in.state_handle<ShellState>("shells");
  const auto conn_id = in.arg<std::string>("connId");
  const auto db = in.opt<std::string>("db");
  const auto cols = in.arg<std::uint32_t>("cols");
  const auto rows = in.arg<std::uint32_t>("rows");
  auto channel = in.channel("onEvent");

  auto uri = state.connection_string(conn_id);
  if (!uri) return std::move(uri).error();
  // The connection string can hold a password. This guard covers the early returns, and the
  // explicit wipe below clears the text as soon as launch_plan has read it, before the session
  // starts.
  vault::WipeOnExit wipe_uri(*uri);
  auto dir = data_dir(in);
  if (!dir) return std::move(dir).error();
  // The same choice as the setup's search, so the shell run is the one checked and shown.
  auto found = first_working(*dir, Probing::reuse);
  if (!found) return AppError("shell.notFound");
  LaunchPlan plan = launch_plan(*uri, db ? std::optional<std::string_view>(*db) : std::nullopt);
  vault::wipe(*uri);
  auto id = shells->open(found->candidate.path, std::move(plan), cols, rows, std::move(channel));
  if (!id) return std::move(id).error();
  return boost::json::value(*id);
}

Reply find(Invocation& in) {
  const auto custom = in.opt<std::string>("customPath");
  auto dir = data_dir(in);
  if (!dir) return std::move(dir).error();
  // A path of blanks counts as none and leads to the search, just like an absent customPath.
  const std::string path = custom ? std::string(utf8::trim(*custom)) : std::string();
  if (path.empty()) {
    auto found = find_mongosh(*dir);
    return found ? found->to_value() : boost::json::value(nullptr);
  }
  // The version is read before anything is saved, so a path that fails this test never replaces
  // the stored one.
  auto version = mongosh_version(path);
  if (!version) return std::move(version).error();
  // Read first and written back whole, so that a new path keeps whatever else the settings hold.
  ShellSettings settings = read_settings(*dir);
  settings.mongosh_path = path;
  if (auto written = write_settings(*dir, settings); !written) return std::move(written).error();
  return MongoshInfo{path, std::move(*version), Source::custom}.to_value();
}

Reply download(Invocation& in) {
  AppState& state = in.state<AppState>("state");
  const auto job_id = in.arg<std::string>("jobId");
  auto dir = data_dir(in);
  if (!dir) return std::move(dir).error();
  // Declared outside the block to outlive the job scope; the starting error is only a filler that
  // the download's result replaces.
  Result<Installed> installed = AppError("other");
  {
    JobScope job(state, job_id);
    // Borrows `in` and `job_id`, which is enough because the download finishes within this call.
    auto progress = [&in, &job_id](std::uint64_t processed, std::optional<std::uint64_t> total) {
      emit_progress(in.app(), JobProgress{job_id, processed, total, 0});
    };
    installed = download_mongosh(DownloadSettings::from_environment(), *dir / "tools", progress, job.token(),
                                 [](const fs::path& exe) { return mongosh_version(exe); });
  }
  if (!installed) return std::move(installed).error();
  // A Linux path is plain bytes and need not be UTF-8, while JSON text must be, hence the lossy
  // conversion.
  return MongoshInfo{AppError::lossy_utf8(installed->exe.native()), installed->version, Source::bundled}.to_value();
}

}  // namespace

void register_shell_commands(CommandTable& table) {
  table.add("shell_open", Runs::local, open);
  // On a pool two writes could overtake each other and swap the typed text, so this runs
  // synchronously.
  table.add("shell_write", Runs::sync, [](Invocation& in) -> Reply {
    auto shells = in.state_handle<ShellState>("shells");
    const auto id = in.arg<std::string>("id");
    auto data = in.arg<std::string>("data");
    shells->write(id, data);
    return boost::json::value(nullptr);
  });
  table.add("shell_resize", Runs::sync, [](Invocation& in) -> Reply {
    auto shells = in.state_handle<ShellState>("shells");
    const auto id = in.arg<std::string>("id");
    const auto cols = in.arg<std::uint32_t>("cols");
    const auto rows = in.arg<std::uint32_t>("rows");
    shells->resize(id, cols, rows);
    return boost::json::value(nullptr);
  });
  table.add("shell_close", Runs::sync, [](Invocation& in) -> Reply {
    auto shells = in.state_handle<ShellState>("shells");
    shells->close(in.arg<std::string>("id"));
    return boost::json::value(nullptr);
  });
  table.add("shell_find_mongosh", Runs::local, find);
  table.add("shell_download_mongosh", Runs::blocking, download);
}

}  // namespace orvendix::commands::shell
