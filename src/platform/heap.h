// How the program uses the C heap: memory that may hold a secret is zero-filled before it goes
// back (freed chunks otherwise keep their bytes until reused, and a core dump or a swap file
// shows them), and what large calls used is given back to the system.
#pragma once

#include <boost/json/storage_ptr.hpp>

#include <cstddef>

namespace orvendix::heap {

// Boost.JSON storage whose blocks are zero-filled when released: a page call's text and
// arguments (connection strings, vault passwords). It lives as long as the process, so values
// made with it may outlive any scope.
boost::json::storage_ptr wiped_json_storage();

// The libc allocator with a free that zero-fills the whole block first (malloc_usable_size), and
// a realloc that zero-fills the block it leaves. For C libraries that let the program supply
// its allocator.
void* wiping_realloc(void* block, std::size_t size);
void wiping_free(void* block);

// Blocks of 1 MiB and more get pages of their own, returned to the system when freed. glibc
// otherwise raises that limit to the size of the first large block freed, and each thread's
// arena then keeps about that much resident for good (a malloc_trim does not reach it). Call it
// before any other thread starts.
void return_large_blocks();

// After a call whose text was `bytes` long: when that is large, gives the free pages inside the
// arenas back to the system. Call it once the call's memory is released, on a thread that may
// take a few milliseconds.
void trim_after_call(std::size_t bytes);

}  // namespace orvendix::heap
