#pragma once

#include <string>

namespace orvendix::desktop {

// WebKit paints and composites its layers through the GPU. On a machine without one (a virtual
// machine, a remote or virtual display) that GPU is Mesa's software renderer, which compiles every
// shader on the CPU and composites each animation frame on it: a later first frame, steady
// compositor load and more memory. There the web process paints on the CPU and WebKit draws the
// page without layer compositing, and GDK leaves GL out. A choice already in the environment
// stands.
// Call before any thread starts: it may set environment variables.
void prefer_cpu_rendering_without_gpu(const std::string& render_nodes = "/dev/dri");

}  // namespace orvendix::desktop
