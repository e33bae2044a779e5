/*
 * Loads and saves the AI settings file and hands out copies of the settings and the last published
 * view. open() falls back to defaults when loading gives nothing, then saves at once. Writers take
 * write_mutex_ first and settings_mutex_ inside it; the opposite order could deadlock.
 */
#include "ai/state.h"

#include "atomic_write.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

namespace orvendix::ai {

namespace {

std::optional<Settings> load(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A read that breaks off midway counts as no settings, so truncated text never reaches the
  // parser.
  if (in.bad()) return std::nullopt;
  auto s = read_settings_file(text);
  vault::wipe(text);
  return s;
}

Status write(const std::filesystem::path& path, const Settings& s) {
  std::string text = settings_file_text(s);
  auto status = write_atomic(path, text);
  // Runs after a failed write too, because the status is kept until the text is wiped.
  vault::wipe(text);
  return status;
}

}  // namespace

AiState::AiState(std::filesystem::path data_dir, Settings settings)
    : settings_path_(data_dir / "ai-settings.json"),
      chats_dir_(data_dir / "copilot-chats"),
      settings_(std::move(settings)) {}

std::shared_ptr<AiState> AiState::open(const std::filesystem::path& data_dir) {
  // The folder holds the MCP token and the chats: the user's alone, whoever created it first.
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  ::chmod(data_dir.c_str(), 0700);
  auto loaded = load(data_dir / "ai-settings.json");
  auto state = std::make_shared<AiState>(data_dir, loaded ? std::move(*loaded) : Settings::defaults());
  (void)state->save_settings();
  return state;
}

Settings AiState::settings() const {
  std::lock_guard lock(settings_mutex_);
  return settings_;
}

// `edit` runs under write_mutex_, so it must not call change_settings or save_settings; settings()
// is fine.
Status AiState::change_settings(const std::function<void(Settings&)>& edit) {
  std::lock_guard writer(write_mutex_);
  Settings next = settings();
  edit(next);
  if (auto s = write(settings_path_, next); !s) return s;
  std::lock_guard lock(settings_mutex_);
  settings_ = std::move(next);
  return ok_status();
}

Status AiState::save_settings() {
  // Without this lock an older copy could overwrite a newer edit on disk.
  std::lock_guard writer(write_mutex_);
  return write(settings_path_, settings());
}

boost::json::value AiState::view() const {
  std::lock_guard lock(view_mutex_);
  return view_;
}

void AiState::set_view(boost::json::value view) {
  std::lock_guard lock(view_mutex_);
  view_ = std::move(view);
}

}  // namespace orvendix::ai
