// One entry of the freedesktop Secret Service (through libsecret), named by a service and an
// account. Every call talks to the service anew over D-Bus and may block: never call it on the
// GTK thread except at start-up. Failures (no session bus, no Secret Service, a locked keyring
// that refuses) come back as their text; a missing entry is no failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvendix::secret {

struct Failure {
  std::string text;
};

// The entry's value as bytes, passed to `take` and zero-filled right after it returns; none when
// there is no entry.
template <class T>
using Outcome = std::variant<T, Failure>;

// Reads the entry; `take` receives the bytes (valid during the call only). False when there is
// no entry.
Outcome<bool> lookup(std::string_view service, std::string_view account,
                     void (*take)(const std::uint8_t* data, std::size_t size, void* context),
                     void* context);
// Creates or replaces the entry with `value` (stored as a byte secret).
Outcome<std::monostate> store(std::string_view service, std::string_view account, std::string_view label,
                              const std::uint8_t* value, std::size_t size);
// Deletes the entry; true when one was deleted, false when there was none.
Outcome<bool> clear(std::string_view service, std::string_view account);

}  // namespace orvendix::secret
