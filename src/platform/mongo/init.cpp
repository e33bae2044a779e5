#include "platform/mongo/init.h"

#include <mongoc/mongoc.h>

#include <mutex>

namespace orvendix::mongo {

namespace {
void discard_log(mongoc_log_level_t, const char*, const char*, void*) {}
}  // namespace

void init() {
  static std::once_flag once;
  std::call_once(once, [] {
    mongoc_log_set_handler(discard_log, nullptr);
    mongoc_init();
  });
}

}  // namespace orvendix::mongo
