// Ownership of libbson documents.
#pragma once

#include <bson/bson.h>

#include <memory>
#include <string_view>

namespace orvendix::mongo {

struct BsonDeleter {
  void operator()(bson_t* b) const { bson_destroy(b); }
};
// An owned document allocated by libbson (bson_new, bson_copy, bson_new_from_json, ...).
// (bson_t's alignment attribute means nothing to a pointer.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"
using Bson = std::unique_ptr<bson_t, BsonDeleter>;
#pragma GCC diagnostic pop

inline Bson make_bson() { return Bson(bson_new()); }
inline Bson copy_bson(const bson_t& doc) { return Bson(bson_copy(&doc)); }
// Parses Extended JSON text; nullptr and `error` set when it is not a document.
inline Bson bson_from_json(std::string_view json, bson_error_t* error) {
  return Bson(bson_new_from_json(reinterpret_cast<const uint8_t*>(json.data()),
                                 static_cast<ssize_t>(json.size()), error));
}

// A document on the stack (bson_init / bson_destroy), for replies that libmongoc fills in.
class Reply {
 public:
  Reply() { bson_init(&doc_); }
  ~Reply() { bson_destroy(&doc_); }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  bson_t* get() { return &doc_; }
  const bson_t& operator*() const { return doc_; }
  const bson_t* ptr() const { return &doc_; }

 private:
  bson_t doc_;
};

}  // namespace orvendix::mongo
