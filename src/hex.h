// Bytes as lower-case hexadecimal text, two digits per byte.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orvendix {

// Each byte gives two characters, so an empty input gives an empty string.
inline std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // High digit first: 0xAF gives 'a' (10), then 'f' (15).
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

inline std::string hex(std::string_view bytes) {
  // Read as unsigned, bytes above 0x7F cannot become negative digit indexes.
  return hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace orvendix
