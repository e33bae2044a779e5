/*
 * Keeps freed heap memory from holding old bytes, by zero-filling blocks on release both for
 * Boost.JSON values and for C code that takes its own allocator, and sets how glibc gives large
 * memory back.
 */
#include "platform/heap.h"

#include <boost/json/memory_resource.hpp>

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace orvendix::heap {

namespace {

class WipingResource final : public boost::json::memory_resource {
  void* do_allocate(std::size_t n, std::size_t align) override { return ::operator new(n, std::align_val_t(align)); }
  void do_deallocate(void* p, std::size_t n, std::size_t align) override {
    // A plain memset just before the delete could be optimised away; explicit_bzero is not.
    explicit_bzero(p, n);
    ::operator delete(p, n, std::align_val_t(align));
  }
  bool do_is_equal(const memory_resource& other) const noexcept override { return this == &other; }
};

}  // namespace

boost::json::storage_ptr wiped_json_storage() {
  static WipingResource* resource = new WipingResource;  // never destroyed: values may outlive statics
  return boost::json::storage_ptr(resource);
}

void* wiping_realloc(void* block, std::size_t size) {
  if (!block) return std::malloc(size);
  const std::size_t held = malloc_usable_size(block);
  // A shrinking request, even to 0, keeps the same block; bytes past the new size stay until
  // wiping_free clears the whole of it.
  if (size <= held) return block;
  void* grown = std::malloc(size);
  // As with realloc, the old block is untouched and still the caller's.
  if (!grown) return nullptr;
  std::memcpy(grown, block, held);
  wiping_free(block);
  return grown;
}

void wiping_free(void* block) {
  if (!block) return;
  explicit_bzero(block, malloc_usable_size(block));
  std::free(block);
}

namespace {
constexpr std::size_t large = std::size_t(1) << 20;
}

void return_large_blocks() {
  // Setting either limit also stops glibc from moving both as blocks are freed.
  mallopt(M_MMAP_THRESHOLD, int(large));
  mallopt(M_TRIM_THRESHOLD, int(2 * large));
}

void trim_after_call(std::size_t bytes) {
  if (bytes >= large) malloc_trim(0);
}

}  // namespace orvendix::heap
