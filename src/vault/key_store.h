// The data key kept in the desktop's Secret Service: service name from store::keyring_service(),
// account "vault-key", value the 32 raw key bytes. Every call talks to the service anew (D-Bus,
// blocking); failures become "keyring" with the service's text.
#pragma once

#include "vault/manager.h"

#include <optional>
#include <string>
#include <string_view>

namespace orvendix::vault {

inline constexpr std::string_view kKeyAccount = "vault-key";

class OsKeyStore final : public KeyStore {
 public:
  Result<std::optional<SecretBytes>> load() override;
  Status save(std::span<const std::uint8_t> key) override;
  Status remove() override;
};

// Entries that older versions kept beside the vault key (same service, account = the name).
// A value as text; none when there is no entry; "keyring" on failure.
Result<std::optional<SecretString>> legacy_read(std::string_view account);
// Deletes one such entry; every failure (a missing entry included) is dropped.
void legacy_delete(std::string_view account);

}  // namespace orvendix::vault
