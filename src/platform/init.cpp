/*
 * Lets the first caller set up curl, then MongoDB, while concurrent callers wait until both are
 * done.
 */
#include "platform/init.h"

#include "platform/mongo/init.h"

#include <curl/curl.h>

#include <mutex>

namespace orvendix::platform {

void init_process() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    mongo::init();
  });
}

}  // namespace orvendix::platform
