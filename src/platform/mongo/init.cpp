/*
 * Sets up the MongoDB driver once per process, with a wiping allocator and a log handler that
 * drops every message.
 */
#include "platform/mongo/init.h"

#include "platform/heap.h"

#include <mongoc/mongoc.h>

#include <cstdlib>
#include <mutex>

namespace orvendix::mongo {

namespace {
void discard_log(mongoc_log_level_t, const char*, const char*, void*) {}
}  // namespace

void wipe_driver_memory() {
  static std::once_flag once;
  std::call_once(once, [] {
    static const bson_mem_vtable_t vtable = {
        std::malloc, std::calloc, heap::wiping_realloc, heap::wiping_free, std::aligned_alloc, {}};
    bson_mem_set_vtable(&vtable);
  });
}

void init() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Must come before mongoc_init(), which allocates: a block has to be freed by the allocator
    // family that made it.
    wipe_driver_memory();
    mongoc_log_set_handler(discard_log, nullptr);
    mongoc_init();
  });
}

}  // namespace orvendix::mongo
