// Reads the fields of a request object for a tag_invoke decoder: the first missing required
// key or value of the wrong type is kept as the decoding error; null counts as absent.
#pragma once

#include <boost/json/value.hpp>
#include <boost/json/value_to.hpp>

#include <optional>

namespace orvendix::commands {

class RequestFields {
 public:
  explicit RequestFields(const boost::json::value& v) : object_(v.if_object()) {
    if (!object_) ec_ = boost::json::error::not_object;
  }

  template <class T>
  RequestFields& required(const char* key, T& out) {
    const boost::json::value* v = find(key);
    if (!ec_ && !v) ec_ = boost::json::error::not_found;
    if (v) read(*v, out);
    return *this;
  }
  template <class T>
  RequestFields& optional(const char* key, std::optional<T>& out) {
    if (const boost::json::value* v = find(key)) {
      T value{};
      read(*v, value);
      if (!ec_) out = std::move(value);
    }
    return *this;
  }
  // Keeps `out` (its default) when the key is absent or null.
  template <class T>
  RequestFields& optional(const char* key, T& out) {
    if (const boost::json::value* v = find(key)) read(*v, out);
    return *this;
  }

  bool ok() const { return !ec_; }
  boost::system::error_code error() const { return ec_; }

 private:
  const boost::json::value* find(const char* key) const {
    if (ec_ || !object_) return nullptr;
    const boost::json::value* v = object_->if_contains(key);
    return v && !v->is_null() ? v : nullptr;
  }
  template <class T>
  void read(const boost::json::value& v, T& out) {
    if (ec_) return;
    auto r = boost::json::try_value_to<T>(v);
    if (r.has_error())
      ec_ = r.error();
    else
      out = std::move(r.value());
  }

  const boost::json::object* object_;
  boost::system::error_code ec_;
};

}  // namespace orvendix::commands
