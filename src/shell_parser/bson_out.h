// BSON bytes written straight into one growing buffer: the reader writes each value where it
// belongs, with no tree in between, so a large text costs little more than its BSON.
#pragma once

#include "platform/mongo/bson.h"
#include "platform/mongo/bson_value.h"

#include <bson/bson.h>

#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

namespace orvendix::shell_parser::detail {

class BsonOut {
 public:
  BsonOut() = default;
  ~BsonOut() { bson_free(data_); }
  BsonOut(const BsonOut&) = delete;
  BsonOut& operator=(const BsonOut&) = delete;
  BsonOut(BsonOut&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)), cap_(std::exchange(o.cap_, 0)) {}

  std::size_t size() const { return size_; }
  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::uint8_t& operator[](std::size_t i) { return data_[i]; }
  // BSON documents end at 2 GiB.
  bool too_large() const { return size_ > std::size_t(INT32_MAX); }

  void push(std::uint8_t b) {
    if (size_ == cap_) grow(size_ + 1);
    data_[size_++] = b;
  }
  void append(const void* p, std::size_t n) {
    if (n == 0) return;
    if (cap_ - size_ < n) grow(size_ + n);
    std::memcpy(data_ + size_, p, n);
    size_ += n;
  }
  void append(std::string_view s) { append(s.data(), s.size()); }
  void le32(std::uint32_t v) {
    std::uint32_t le = BSON_UINT32_TO_LE(v);
    append(&le, 4);
  }
  void le64(std::uint64_t v) {
    std::uint64_t le = BSON_UINT64_TO_LE(v);
    append(&le, 8);
  }
  void f64(double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, 8);
    le64(bits);
  }
  void patch32(std::size_t at, std::uint32_t v) {
    std::uint32_t le = BSON_UINT32_TO_LE(v);
    std::memcpy(data_ + at, &le, 4);
  }
  void truncate(std::size_t n) { size_ = n; }

  // A document or array: its length is patched in by end_doc.
  std::size_t begin_doc() {
    std::size_t at = size_;
    le32(0);
    return at;
  }
  void end_doc(std::size_t at) {
    push(0);
    patch32(at, static_cast<std::uint32_t>(size_ - at));
  }
  // An element header with a type to be patched in once the value is known; returns its offset.
  std::size_t element(std::string_view key, std::uint8_t type = 0) {
    std::size_t at = size_;
    push(type);
    append(key);
    push(0);
    return at;
  }
  // A string value (String, JavaScript code, Symbol): every byte kept, NUL included.
  void string(std::string_view s) {
    le32(static_cast<std::uint32_t>(s.size() + 1));
    append(s);
    push(0);
  }
  // A Binary value. The old binary subtype carries its length twice, as libbson writes and reads it.
  void binary(std::uint8_t subtype, std::string_view bytes) {
    const auto n = static_cast<std::uint32_t>(bytes.size());
    if (subtype == BSON_SUBTYPE_BINARY_DEPRECATED) {
      le32(n + 4);
      push(subtype);
      le32(n);
    } else {
      le32(n);
      push(subtype);
    }
    append(bytes);
  }
  void cstring(std::string_view s) {
    append(s);
    push(0);
  }

  // Hands the buffer over (allocated with bson_malloc); the writer is left empty.
  std::uint8_t* release() {
    size_ = cap_ = 0;
    return std::exchange(data_, nullptr);
  }

 private:
  void grow(std::size_t need) {
    std::size_t cap = cap_ ? cap_ : 256;
    while (cap < need) cap *= 2;
    // realloc moves large blocks by remapping pages, so growing costs no second copy.
    data_ = static_cast<std::uint8_t*>(bson_realloc(data_, cap));
    cap_ = cap;
  }

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t cap_ = 0;
};

// The bytes of the value at `it` (after its key), as BSON stores them.
inline std::string_view value_bytes(const bson_iter_t& it) {
  return std::string_view(reinterpret_cast<const char*>(it.raw) + it.d1, it.next_off - it.d1);
}

// The array key of element `i`.
inline std::string_view index_key(std::uint32_t i, char (&buf)[16]) {
  char* end = buf + sizeof buf;
  char* p = end;
  do {
    *--p = static_cast<char>('0' + i % 10);
    i /= 10;
  } while (i);
  return std::string_view(p, std::size_t(end - p));
}

}  // namespace orvendix::shell_parser::detail
