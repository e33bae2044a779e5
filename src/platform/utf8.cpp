#include "platform/utf8.h"

#include <cstdint>
#include <cstring>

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

// The code point of the well-formed sequence of `len` bytes at p.
char32_t decode(const unsigned char* p, std::size_t len) {
  switch (len) {
    case 2: return char32_t(p[0] & 0x1F) << 6 | (p[1] & 0x3F);
    case 3: return char32_t(p[0] & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
    default: return char32_t(p[0] & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 | char32_t(p[2] & 0x3F) << 6 | (p[3] & 0x3F);
  }
}

// The length of the run of ASCII bytes at the start of p[0..n), eight at a time.
std::size_t ascii_run(const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    if (word & 0x8080808080808080ULL) break;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

}  // namespace

bool valid(std::string_view in) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  std::size_t i = ascii_run(p, in.size()), bad = 0;
  while (i < in.size()) {
    std::size_t len = sequence(p, in.size(), i, bad);
    if (len == 0) return false;
    i += len;
    i += ascii_run(p + i, in.size() - i);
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

std::string json_ascii(std::string_view in) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = in.size();
  std::size_t i = ascii_run(p, n);
  std::string out;
  if (i == n) {
    out.assign(in);
    return out;  // moved out, never copied: the text may hold a secret
  }
  out.reserve(n + n / 8);
  out.append(in.data(), i);
  auto unit = [&](unsigned u) {
    const char e[] = {'\\', 'u', kHex[u >> 12], kHex[(u >> 8) & 15], kHex[(u >> 4) & 15], kHex[u & 15]};
    out.append(e, sizeof e);
  };
  while (i < n) {
    std::size_t bad = 0, len = sequence(p, n, i, bad);
    if (len == 0) {
      unit(0xFFFD);
      i += bad;
    } else {
      const char32_t c = decode(p + i, len);
      if (c < 0x10000) {
        unit(unsigned(c));
      } else {
        unit(0xD800 + unsigned((c - 0x10000) >> 10));
        unit(0xDC00 + unsigned((c - 0x10000) & 0x3FF));
      }
      i += len;
    }
    const std::size_t run = ascii_run(p + i, n - i);
    out.append(in.data() + i, run);
    i += run;
  }
  return out;
}

}  // namespace orvendix::utf8
