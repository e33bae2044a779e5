#include "platform/utf8.h"

#include <cstdint>
#include <cstring>

namespace orvendix::utf8 {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the well-formed sequence at `i`, or 0; `bad` is then the length of the maximal
// invalid prefix to replace, and `truncated` tells whether that prefix only ran into the end.
std::size_t sequence(const unsigned char* p, std::size_t n, std::size_t i, std::size_t& bad, bool& truncated) {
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
  truncated = false;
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
  truncated = i + j == n;
  return 0;
}

std::size_t sequence(const unsigned char* p, std::size_t n, std::size_t i, std::size_t& bad) {
  bool truncated;
  return sequence(p, n, i, bad, truncated);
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

// Walks p[i..n) from a byte that is not ASCII, as json_ascii writes it: unit(u) for each UTF-16
// unit to escape (U+FFFD for each maximal invalid sequence), run(at, length) for each run of
// ASCII bytes between them.
template <class Unit, class Run>
void escape_rest(const unsigned char* p, std::size_t n, std::size_t i, Unit&& unit, Run&& run) {
  while (i < n) {
    std::size_t bad = 0, len = sequence(p, n, i, bad);
    if (len == 0) {
      unit(0xFFFDu);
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
    const std::size_t ascii = ascii_run(p + i, n - i);
    run(i, ascii);
    i += ascii;
  }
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

std::size_t decode_one(std::string_view in, std::size_t i, char32_t& cp, std::size_t& bad, bool& truncated) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t len = sequence(p, in.size(), i, bad, truncated);
  if (len == 0) return 0;
  cp = len == 1 ? p[i] : decode(p + i, len);
  return len;
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim(std::string_view s) {
  std::size_t begin = 0, bad = 0;
  bool truncated = false;
  char32_t c = 0;
  while (begin < s.size()) {
    const std::size_t len = decode_one(s, begin, c, bad, truncated);
    if (len == 0 || !is_space(c)) break;
    begin += len;
  }
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = end - 1;  // back to the start of the last character
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    if (decode_one(s, start, c, bad, truncated) != end - start || !is_space(c)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string decode_stream(std::string& carry, std::string_view bytes) {
  // Only the carried bytes are copied together with the head of the piece; the rest is read in
  // place.
  std::string out;
  out.reserve(carry.size() + bytes.size());
  std::string joined;
  std::string_view in = bytes;
  if (!carry.empty()) {
    joined = std::move(carry);
    joined.append(bytes);
    in = joined;
  }
  carry.clear();
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  std::size_t i = 0, run = 0, bad = 0;
  bool truncated = false;
  while (i < in.size()) {
    if (p[i] < 0x80) {
      i += ascii_run(p + i, in.size() - i);
      continue;
    }
    if (std::size_t len = sequence(p, in.size(), i, bad, truncated)) {
      i += len;
      continue;
    }
    out.append(in.substr(run, i - run));
    if (truncated) {  // the start of a character that the next piece completes
      carry.assign(in.substr(i));
      return out;
    }
    out += kReplacement;
    i += bad;
    run = i;
  }
  out.append(in.substr(run));
  return out;
}

std::string json_ascii(std::string_view in) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = in.size();
  std::size_t i = ascii_run(p, n);
  // The text may hold a secret (a revealed password) and its holder wipes it when done: it is
  // written into one buffer of its final size, leaving no copy and no outgrown buffer behind in
  // freed memory.
  if (i == n) return std::string(in);
  std::size_t size = i;
  escape_rest(p, n, i, [&](unsigned) { size += 6; }, [&](std::size_t, std::size_t run) { size += run; });
  std::string out;
  out.reserve(size);
  out.append(in.data(), i);
  escape_rest(
      p, n, i,
      [&](unsigned u) {
        const char e[] = {'\\', 'u', kHex[u >> 12], kHex[(u >> 8) & 15], kHex[(u >> 4) & 15], kHex[u & 15]};
        out.append(e, sizeof e);
      },
      [&](std::size_t at, std::size_t run) { out.append(in.data() + at, run); });
  return out;
}

}  // namespace orvendix::utf8
