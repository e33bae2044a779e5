// Process-wide set-up of the libraries that open TLS connections (curl, the MongoDB driver):
// once, before anything can connect. The driver's log goes nowhere: the program writes no log.
#pragma once

namespace orvendix::platform {

void init_process();

}  // namespace orvendix::platform
