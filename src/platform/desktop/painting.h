#pragma once

#include <string>

namespace orvendix::desktop {

// WebKit paints through the GPU. On a machine without one (a virtual machine, a remote or virtual
// display) that GPU is Mesa's software renderer, which compiles every shader on the CPU: a later
// first frame, steady compositor load and some 60 MiB more memory than WebKit's CPU painter. There
// the web process is told to paint on the CPU. A choice already in the environment stands.
// Call before any thread starts: it may set an environment variable.
void prefer_cpu_painting_without_gpu(const std::string& render_nodes = "/dev/dri");

}  // namespace orvendix::desktop
