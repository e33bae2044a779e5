#pragma once

#include <cstddef>

// The libraries the program loads on first use instead of at start, and the functions it reaches
// through stubs, generated at build time from the libraries themselves (cmake/deferred_libs.py).
namespace orvendix::deferred {

struct Function {
  const char* name;
  unsigned library;  // index into `sonames`
};

extern const char* const sonames[];
extern const std::size_t library_count;
extern const Function functions[];
extern const std::size_t function_count;

// Whether the libraries are loaded: false until the first call of one of their functions.
bool loaded();

}  // namespace orvendix::deferred
