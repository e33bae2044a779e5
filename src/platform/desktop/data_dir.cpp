/*
 * Picks the base directory for user data: a null, empty or relative xdg_data_home falls back to
 * home, if there is one.
 */
#include "platform/desktop/app.h"

namespace orvendix::desktop {

std::optional<std::filesystem::path> data_home(const char* xdg_data_home, const char* home) {
  if (xdg_data_home && *xdg_data_home) {
    std::filesystem::path p(xdg_data_home);
    if (p.is_absolute()) return p;
  }
  if (home && *home) return std::filesystem::path(home) / ".local" / "share";
  return std::nullopt;
}

}  // namespace orvendix::desktop
