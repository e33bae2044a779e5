// Process-wide set-up of the MongoDB driver.
#pragma once

namespace orvendix::mongo {

// Initialises the driver once per process and silences its log output (the program writes no
// log). Safe to call more than once and from any thread.
void init();

}  // namespace orvendix::mongo
