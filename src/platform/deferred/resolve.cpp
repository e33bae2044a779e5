// The driver and the HTTP client bring a large tree of shared libraries (TLS, SASL, Kerberos,
// LDAP...) whose loading and symbol binding took a tenth of the time to the first frame. The
// program links stubs in their place (cmake/deferred_libs.py); the first call of any of them,
// on whatever thread, lands here: load the libraries once (finding every function), then point
// the stub called at its function. Every stub passes here once.
#include "platform/deferred/table.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

extern "C" void* orvendix_deferred_slots[];

namespace orvendix::deferred {

namespace {

std::once_flag once;
std::atomic<bool> done{false};
void** addresses = nullptr;  // never freed: a stub may be first called while the process ends

[[noreturn]] void fail(const char* what, const char* name) {
  std::fprintf(stderr, "Orvendix: %s %s: %s\n", what, name, dlerror());
  std::abort();
}

void load_all() {
  std::vector<void*> handles(library_count);
  for (std::size_t i = 0; i < library_count; ++i)
    if (!(handles[i] = dlopen(sonames[i], RTLD_NOW | RTLD_LOCAL))) fail("cannot load", sonames[i]);
  addresses = new void*[function_count];
  for (std::size_t i = 0; i < function_count; ++i)
    if (!(addresses[i] = dlsym(handles[functions[i].library], functions[i].name))) fail("cannot find", functions[i].name);
  done.store(true, std::memory_order_release);
}

}  // namespace

bool loaded() { return done.load(std::memory_order_acquire); }

}  // namespace orvendix::deferred

// Called by the stubs with the index of the function asked for; returns its address.
extern "C" __attribute__((visibility("hidden"))) void* orvendix_deferred_resolve(std::size_t index) {
  using namespace orvendix::deferred;
  std::call_once(once, load_all);
  __atomic_store_n(&orvendix_deferred_slots[index], addresses[index], __ATOMIC_RELEASE);
  return addresses[index];
}
