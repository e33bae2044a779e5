/*
 * Computes a 64-bit keyed hash of a text by mixing it into four words, eight bytes at a time,
 * followed by the finalisation rounds.
 */
#include "commands/metrics/siphash.h"

namespace orvendix::commands::metrics {

namespace {

// b must be between 1 and 63, since a shift by 64 is undefined.
inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct State {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
  void block(std::uint64_t m, int c) {
    v3 ^= m;
    for (int i = 0; i < c; ++i) round();
    v0 ^= m;
  }
};

// Built byte by byte, so the result is the same on machines of either byte order. n is at most 8,
// and 0 gives 0.
inline std::uint64_t load_le(const unsigned char* p, std::size_t n) {
  std::uint64_t m = 0;
  for (std::size_t i = 0; i < n; ++i) m |= std::uint64_t(p[i]) << (8 * i);
  return m;
}

}  // namespace

std::uint64_t siphash(int c, int d, std::uint64_t k0, std::uint64_t k1, std::string_view data) {
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t n = data.size();
  // For 19 bytes, whole is 16: two full blocks, then a last one with 3 bytes and the length 19. An
  // empty text still gets that last block.
  const std::size_t whole = n - n % 8;
  for (std::size_t i = 0; i < whole; i += 8) s.block(load_le(p + i, 8), c);
  // The last block: the remaining bytes, and the length's low byte in the top byte.
  s.block(load_le(p + whole, n % 8) | (std::uint64_t(n & 0xff) << 56), c);
  s.v2 ^= 0xff;
  for (int i = 0; i < d; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace orvendix::commands::metrics
