// SipHash with a chosen number of compression and finalisation rounds (Aumasson and Bernstein).
// Used for stable ids of texts, never for anything that needs secrecy.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvendix::commands::metrics {

// c compression rounds per 8-byte block, d finalisation rounds; key halves k0, k1 as the
// little-endian reading of the 16 key bytes.
std::uint64_t siphash(int c, int d, std::uint64_t k0, std::uint64_t k1, std::string_view data);

inline std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
  return siphash(1, 3, k0, k1, data);
}

}  // namespace orvendix::commands::metrics
