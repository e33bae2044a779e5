#include "platform/desktop/painting.h"

#include <cstdlib>
#include <filesystem>

namespace orvendix::desktop {

namespace {

constexpr const char* cpu_painting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
constexpr const char* no_compositing = "WEBKIT_DISABLE_COMPOSITING_MODE";
constexpr const char* gdk_gl = "GDK_GL";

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
  if (has_gpu(render_nodes)) return;
  // None replaces a value already there.
  ::setenv(cpu_painting, "1", 0);
  ::setenv(no_compositing, "1", 0);
  // Without compositing nothing in this process draws with GL, yet GDK would set it up inside
  // gtk_init (GLX and the software driver, most of gtk_init's time) before the web process could
  // be started. WebKit still sets up its own display later, while its web process starts.
  if (std::string(std::getenv(no_compositing)) != "0") ::setenv(gdk_gl, "disable", 0);
}

}  // namespace orvendix::desktop
