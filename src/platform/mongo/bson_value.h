// Ownership of one libbson value (bson_value_t), for values that live outside a document.
#pragma once

#include <bson/bson.h>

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
    bson_value_copy(&v, &out.value_);
    return out;
  }

  BsonValue(const BsonValue& o) { bson_value_copy(&o.value_, &value_); }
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
  bson_value_t value_{};
};

}  // namespace orvendix::mongo
