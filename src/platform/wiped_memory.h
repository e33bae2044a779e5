// Memory that is zero-filled before it goes back to the heap, for whatever may hold a secret: a
// page call's text and arguments (connection strings, vault passwords), the driver's copies of a
// connection string. Freed chunks otherwise keep their bytes until reused, and a core dump or a
// swap file shows them.
#pragma once

#include <boost/json/storage_ptr.hpp>

#include <cstddef>

namespace orvendix::wiped {

// Boost.JSON storage whose blocks are zero-filled when released. It lives as long as the
// process, so values made with it may outlive any scope.
boost::json::storage_ptr json_storage();

// The libc allocator with a free that zero-fills the whole block first (malloc_usable_size), and
// a realloc that zero-fills the block it leaves. For C libraries that let the program supply
// its allocator.
void* reallocate(void* block, std::size_t size);
void release(void* block);

// After a call whose text was `bytes` long: when that is large, gives the heap pages its copies
// left free back to the system (glibc keeps them in its arenas otherwise, and a few large calls
// would leave the process holding their size many times over). Call it once the call's memory
// is released, on a thread that may take a few milliseconds.
void trim_after_call(std::size_t bytes);

}  // namespace orvendix::wiped
