// Process-wide set-up of the MongoDB driver.
#pragma once

namespace orvendix::mongo {

// Makes libbson, and libmongoc through it, zero-fill every block it frees or moves (the driver
// copies connection strings and passwords into its own memory). Call it before any other
// thread starts; init() calls it too. Safe to call more than once.
void wipe_driver_memory();

// Initialises the driver once per process and silences its log output (the program writes no
// log). Safe to call more than once and from any thread.
void init();

}  // namespace orvendix::mongo
