// Buffers for keys, passwords and plaintext: zero-filled whenever their memory is released
// (destruction, reallocation), so no copy of a secret is left behind in freed heap.
#pragma once

#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvendix::vault {

template <class T>
struct ZeroingAllocator {
  using value_type = T;
  ZeroingAllocator() = default;
  template <class U>
  ZeroingAllocator(const ZeroingAllocator<U>&) {}
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) {
    sodium_memzero(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <class U>
  bool operator==(const ZeroingAllocator<U>&) const { return true; }
};

using SecretBytes = std::vector<std::uint8_t, ZeroingAllocator<std::uint8_t>>;

// Text that is a secret. No small-string buffer: every byte lives in wiped heap memory.
class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string_view s) : bytes_(s.begin(), s.end()) {}
  std::string_view view() const { return {bytes_.data(), bytes_.size()}; }
  bool empty() const { return bytes_.empty(); }
  std::size_t size() const { return bytes_.size(); }
  // An ordinary copy for a caller that takes ownership of wiping it (or of handing it on).
  std::string str() const { return std::string(view()); }
  bool operator==(const SecretString& o) const { return view() == o.view(); }

 private:
  std::vector<char, ZeroingAllocator<char>> bytes_;
};

// Zero-fills a string's characters in place (also a short string held inside the object).
inline void wipe(std::string& s) {
  if (!s.empty()) sodium_memzero(s.data(), s.size());
  s.clear();
}

// Wipes the strings it watches when the scope ends.
class WipeOnExit {
 public:
  template <class... S>
  explicit WipeOnExit(S&... s) : strings_{&s...} {}
  ~WipeOnExit() {
    for (std::string* s : strings_) wipe(*s);
  }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  std::vector<std::string*> strings_;
};

}  // namespace orvendix::vault
