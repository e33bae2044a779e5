/*
 * Reads, stores and deletes one secret through libsecret's synchronous calls, each naming the
 * entry by the same two-attribute schema. Each function copies its string views into
 * null-terminated strings, makes the request and turns a GError into a Failure that owns its text.
 * Nothing is kept between calls beyond the constant schema.
 */
#include "platform/secret/secret_service.h"

#include <libsecret/secret.h>

#include <memory>
#include <string>

namespace orvendix::secret {

namespace {

// Entries are found by their "service" and "username" attributes, whatever schema wrote them,
// so entries made by earlier versions of the program are found as well.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "org.freedesktop.Secret.Generic",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"username", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using Error = std::unique_ptr<GError, ErrorFree>;

// Takes ownership of `raw` and frees it once its message is copied; null is accepted and gives the
// fixed text.
Failure failure(GError* raw) {
  Error e(raw);
  return Failure{e && e->message ? e->message : "Secret Service failure"};
}

}  // namespace

Outcome<bool> lookup(std::string_view service, std::string_view account,
                     void (*take)(const std::uint8_t*, std::size_t, void*), void* context) {
  std::string s(service), a(account);
  GError* error = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", s.c_str(),
                                                          "username", a.c_str(), nullptr);
  // A null value means a missing entry only when no error was set, so the error is checked first.
  if (error) return failure(error);
  if (!value) return false;
  gsize size = 0;
  const gchar* data = secret_value_get(value, &size);
  // The bytes belong to `value`, so `take` must finish before the reference is dropped.
  take(reinterpret_cast<const std::uint8_t*>(data), size, context);
  secret_value_unref(value);  // libsecret wipes the value's memory when it frees it
  return true;
}

Outcome<std::monostate> store(std::string_view service, std::string_view account, std::string_view label,
                              const std::uint8_t* value, std::size_t size) {
  std::string s(service), a(account), l(label);
  // secret_value_new copies the bytes; the explicit size keeps any zero bytes among them.
  SecretValue* v = secret_value_new(reinterpret_cast<const gchar*>(value), static_cast<gssize>(size),
                                    "application/octet-stream");
  GError* error = nullptr;
  gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, l.c_str(), v, nullptr,
                                                  &error, "service", s.c_str(), "username", a.c_str(), nullptr);
  secret_value_unref(v);
  if (error || !ok) return failure(error);
  return std::monostate{};
}

Outcome<bool> clear(std::string_view service, std::string_view account) {
  std::string s(service), a(account);
  GError* error = nullptr;
  gboolean removed =
      secret_password_clear_sync(schema(), nullptr, &error, "service", s.c_str(), "username", a.c_str(), nullptr);
  // FALSE alone means nothing matched; with an error set it means the call failed.
  if (error) return failure(error);
  return removed != FALSE;
}

}  // namespace orvendix::secret
