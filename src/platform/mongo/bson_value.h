// Ownership of one libbson value (bson_value_t), for values that live outside a document.
#pragma once

#include <bson/bson.h>

#include <cstring>
#include <string_view>
#include <utility>

namespace orvendix::mongo {

class BsonValue {
 public:
  // Null.
  BsonValue() { value_.value_type = BSON_TYPE_NULL; }
  // Takes over a value whose buffers were allocated by libbson (bson_malloc / bson_value_copy).
  static BsonValue adopt(bson_value_t v) {
    BsonValue out;
    out.value_ = v;
    return out;
  }
  static BsonValue copy_of(const bson_value_t& v) {
    BsonValue out;
    copy(v, out.value_);
    return out;
  }

  BsonValue(const BsonValue& o) { copy(o.value_, value_); }
  BsonValue& operator=(const BsonValue& o) {
    if (this != &o) *this = BsonValue(o);
    return *this;
  }
  BsonValue(BsonValue&& o) noexcept : value_(o.value_) { o.value_.value_type = BSON_TYPE_NULL; }
  BsonValue& operator=(BsonValue&& o) noexcept {
    std::swap(value_, o.value_);
    return *this;
  }
  ~BsonValue() { bson_value_destroy(&value_); }

  bson_type_t type() const { return value_.value_type; }
  const bson_value_t& get() const { return value_; }
  const bson_value_t* operator->() const { return &value_; }

 private:
  // bson_value_copy, except that code and symbol texts keep every byte: libbson copies those
  // with strndup, which stops at a NUL.
  static void copy(const bson_value_t& from, bson_value_t& to) {
    auto text = [](const char* s, uint32_t len) {
      char* out = static_cast<char*>(bson_malloc(len + 1));
      memcpy(out, s, len);
      out[len] = '\0';
      return out;
    };
    switch (from.value_type) {
      case BSON_TYPE_CODE:
        to = from;
        to.value.v_code.code = text(from.value.v_code.code, from.value.v_code.code_len);
        return;
      case BSON_TYPE_SYMBOL:
        to = from;
        to.value.v_symbol.symbol = text(from.value.v_symbol.symbol, from.value.v_symbol.len);
        return;
      case BSON_TYPE_CODEWSCOPE:
        bson_value_copy(&from, &to);
        bson_free(to.value.v_codewscope.code);
        to.value.v_codewscope.code = text(from.value.v_codewscope.code, from.value.v_codewscope.code_len);
        return;
      default:
        bson_value_copy(&from, &to);
    }
  }

  bson_value_t value_{};
};

// bson_append_value, except that JavaScript code keeps every byte: libbson appends code (with
// or without scope) by strlen, so "a\0b" would become "a" (an _id filter would match another
// document). Returns false when the document would grow too large.
bool append_value(bson_t* doc, std::string_view key, const bson_value_t& value);

}  // namespace orvendix::mongo
