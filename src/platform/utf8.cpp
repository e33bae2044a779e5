#include "platform/utf8.h"

namespace orvendix::utf8 {

namespace {

// The length of the well-formed sequence at `i`, or 0; `bad` is then the length of the maximal
// invalid prefix to replace.
std::size_t sequence(const unsigned char* p, std::size_t n, std::size_t i, std::size_t& bad) {
  const unsigned char b = p[i];
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b < 0x80) len = 1;
  else if (b >= 0xC2 && b <= 0xDF) len = 2;
  else if (b == 0xE0) len = 3, lo = 0xA0;
  else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) len = 3;
  else if (b == 0xED) len = 3, hi = 0x9F;
  else if (b == 0xF0) len = 4, lo = 0x90;
  else if (b >= 0xF1 && b <= 0xF3) len = 4;
  else if (b == 0xF4) len = 4, hi = 0x8F;
  if (len == 0) {
    bad = 1;
    return 0;
  }
  // One replacement per maximal invalid prefix, as the Unicode recommendation has it.
  std::size_t j = 1;
  for (; j < len && i + j < n; ++j) {
    const unsigned char c = p[i + j];
    const unsigned char l = j == 1 ? lo : 0x80, h = j == 1 ? hi : 0xBF;
    if (c < l || c > h) break;
  }
  if (j == len) return len;
  bad = j;
  return 0;
}

}  // namespace

bool valid(std::string_view in) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  std::size_t i = 0, bad = 0;
  while (i < in.size()) {
    if (p[i] < 0x80) { ++i; continue; }
    std::size_t len = sequence(p, in.size(), i, bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string lossy(std::string_view in) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  std::size_t i = 0, bad = 0;
  while (i < in.size()) {
    std::size_t len = sequence(p, in.size(), i, bad);
    if (len) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out += kReplacement;
      i += bad;
    }
  }
  return out;
}

}  // namespace orvendix::utf8
