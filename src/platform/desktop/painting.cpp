#include "platform/desktop/painting.h"

#include <cstdlib>
#include <filesystem>

namespace orvendix::desktop {

namespace {

constexpr const char* cpu_painting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
constexpr const char* no_compositing = "WEBKIT_DISABLE_COMPOSITING_MODE";

bool has_gpu(const std::string& render_nodes) {
  const char* software = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  if (software && *software && std::string(software) != "0") return false;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(render_nodes, error))
    if (entry.path().filename().string().rfind("renderD", 0) == 0) return true;
  return false;
}

}  // namespace

void prefer_cpu_rendering_without_gpu(const std::string& render_nodes) {
  if (std::getenv(cpu_painting) && std::getenv(no_compositing)) return;
  if (has_gpu(render_nodes)) return;
  // Neither replaces a value already there.
  ::setenv(cpu_painting, "1", 0);
  ::setenv(no_compositing, "1", 0);
}

}  // namespace orvendix::desktop
