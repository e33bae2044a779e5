// The one error value of the back end: a fixed code, named text parameters and the text of the
// underlying failure. The front end words every message; nothing here composes one.
#pragma once

#include <boost/json/value.hpp>

#include <concepts>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

// libbson's error and document types, as the driver hands them out.
struct _bson_error_t;
struct _bson_t;

namespace orvendix {

class AppError {
 public:
  explicit AppError(std::string code) : code_(std::move(code)) {}

  // Sets a parameter; a name already present keeps its place and takes the new value.
  AppError with(std::string_view name, std::string_view value) &&;
  AppError with(std::string_view name, std::uint64_t value) &&;
  AppError with(std::string_view name, std::int32_t value) &&;
  AppError with(std::string_view name, const char* value) && { return std::move(*this).with(name, std::string_view(value)); }
  AppError with(std::string_view name, std::uint16_t value) && { return std::move(*this).with(name, std::uint64_t(value)); }
  AppError with(std::string_view name, unsigned value) && { return std::move(*this).with(name, std::uint64_t(value)); }
  // One character, as its UTF-8 encoding (a char is a character here, not a number).
  AppError with(std::string_view name, char32_t value) &&;
  AppError with(std::string_view name, char value) && {
    return std::move(*this).with(name, char32_t(static_cast<unsigned char>(value)));
  }
  // A path as text; bytes that are not UTF-8 become U+FFFD.
  template <class P>
    requires std::same_as<P, std::filesystem::path>
  AppError with(std::string_view name, const P& path) && {
    return std::move(*this).with(name, std::string_view(lossy_utf8(path.native())));
  }
  // Replaces the detail.
  AppError detail(std::string_view text) &&;
  AppError detail(const AppError& cause) && { return std::move(*this).detail(cause.to_string()); }

  // A MongoDB driver failure, by the driver-error table: the error the driver set and, where the
  // call gave one, the server's reply (write errors, code names, write-concern errors).
  static AppError from(const _bson_error_t& error, const _bson_t* reply = nullptr);
  // The same for an insert of many documents: the first write error of the reply decides, and a
  // failure without write errors (only a write-concern error) gives "mongo".
  static AppError from_insert_many(const _bson_error_t& error, const _bson_t* reply);

  // Any exception: the AppError it carries (AppErrorException) unchanged, else "other" with its
  // message and those of its nested causes joined by ": ".
  static AppError from(const std::exception& error);

  const std::string& code() const { return code_; }
  const std::map<std::string, std::string>& params() const { return params_; }
  const std::optional<std::string>& detail_text() const { return detail_; }

  // One line: the code, then " (name=value, ...)" when there are parameters, then ": " and the
  // detail when there is one.
  std::string to_string() const;
  // {"code": ..., "params": {...}, "detail": text or null}
  boost::json::value to_value() const;

  bool operator==(const AppError&) const = default;

  // `bytes` with every invalid UTF-8 sequence replaced by U+FFFD.
  static std::string lossy_utf8(std::string_view bytes);

 private:
  std::string code_;
  std::map<std::string, std::string> params_;  // ascending byte order of the names
  std::optional<std::string> detail_;
};

// A command's reply that says the command was applied but its write concern was not met
// ({ok: 1, writeConcernError: {code, errmsg}}, which the generic command calls count as a success):
// true, with `error` set as the driver's own write helpers set it (the write-concern domain, the
// server's code and message), so AppError::from(error, &reply) gives "mongo.writeConcern".
bool write_concern_failed(const _bson_t& reply, _bson_error_t& error);

// Carries an AppError through code that reports failures by throwing (library callbacks).
struct AppErrorException : std::exception {
  explicit AppErrorException(AppError e) : error(std::move(e)) {}
  const char* what() const noexcept override { return "application error"; }
  AppError error;
};

// A result or an AppError; g++ 12 has no std::expected.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(AppError error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const T& value() const& { return std::get<0>(v_); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  AppError& error() & { return std::get<1>(v_); }
  AppError&& error() && { return std::get<1>(std::move(v_)); }
  const AppError& error() const& { return std::get<1>(v_); }

 private:
  std::variant<T, AppError> v_;
};

struct Unit {};
using Status = Result<Unit>;
inline Status ok_status() { return Unit{}; }

}  // namespace orvendix
