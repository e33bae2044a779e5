#include "platform/utf8.h"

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
  static constexpr unsigned char lead_mask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  cp = p[i] & lead_mask[len];
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
  return len;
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
    if (p[i] < 0x80) { ++i; continue; }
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

}  // namespace orvendix::utf8
