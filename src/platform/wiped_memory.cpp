/*
 * Zero-fills blocks with explicit_bzero, which the compiler may not drop as it may a memset just
 * before a free, then frees them; the JSON storage is told each block's size, while the malloc
 * side asks malloc_usable_size.
 */
#include "platform/wiped_memory.h"

#include <boost/json/memory_resource.hpp>

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace orvendix::wiped {

namespace {

class WipingResource final : public boost::json::memory_resource {
  void* do_allocate(std::size_t n, std::size_t align) override { return ::operator new(n, std::align_val_t(align)); }
  void do_deallocate(void* p, std::size_t n, std::size_t align) override {
    explicit_bzero(p, n);
    ::operator delete(p, n, std::align_val_t(align));
  }
  bool do_is_equal(const memory_resource& other) const noexcept override { return this == &other; }
};

}  // namespace

boost::json::storage_ptr json_storage() {
  static WipingResource* resource = new WipingResource;  // never destroyed: values may outlive statics
  return boost::json::storage_ptr(resource);
}

void* reallocate(void* block, std::size_t size) {
  if (!block) return std::malloc(size);
  const std::size_t held = malloc_usable_size(block);
  // Covers shrinking too: the block keeps its place and its old tail, which release zero-fills
  // later.
  if (size <= held) return block;
  void* grown = std::malloc(size);
  // As with realloc, a failure leaves the old block untouched and still the caller's to release.
  if (!grown) return nullptr;
  std::memcpy(grown, block, held);
  release(block);
  return grown;
}

void release(void* block) {
  if (!block) return;
  explicit_bzero(block, malloc_usable_size(block));
  std::free(block);
}

void trim_after_call(std::size_t bytes) {
  constexpr std::size_t large = std::size_t(1) << 20;
  if (bytes >= large) malloc_trim(0);
}

}  // namespace orvendix::wiped
