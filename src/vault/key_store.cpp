/*
 * Connects the manager's KeyStore interface, and the older per-secret entries, to the Secret
 * Service. Lookups go through read(), which keeps three outcomes apart: a failure, no entry, and
 * the bytes found. Every call asks store::keyring_service() for the name, so
 * store::init_keyring_service() has to run before the first one.
 */
#include "vault/key_store.h"

#include "platform/secret/secret_service.h"
#include "store.h"

namespace orvendix::vault {

namespace {

AppError keyring(const secret::Failure& f) { return AppError("keyring").detail(f.text); }

// Callback for secret::lookup(): `out` must point to a SecretBytes, so the value goes straight
// into that type.
void copy_into(const std::uint8_t* data, std::size_t size, void* out) {
  static_cast<SecretBytes*>(out)->assign(data, data + size);
}

Result<std::optional<SecretBytes>> read(std::string_view account) {
  SecretBytes bytes;
  auto found = secret::lookup(store::keyring_service(), account, copy_into, &bytes);
  if (auto* f = std::get_if<secret::Failure>(&found)) return keyring(*f);
  if (!std::get<bool>(found)) return std::optional<SecretBytes>();
  return std::optional<SecretBytes>(std::move(bytes));
}

}  // namespace

// The length is not checked here; VaultManager::with_kdf() ignores a value that is not 32 bytes.
Result<std::optional<SecretBytes>> OsKeyStore::load() { return read(kKeyAccount); }

Status OsKeyStore::save(std::span<const std::uint8_t> key) {
  std::string service = store::keyring_service();
  auto r = secret::store(service, kKeyAccount, service + " vault key", key.data(), key.size());
  if (auto* f = std::get_if<secret::Failure>(&r)) return keyring(*f);
  return ok_status();
}

Status OsKeyStore::remove() {
  auto r = secret::clear(store::keyring_service(), kKeyAccount);
  // Only a Failure is an error; any other result counts as removed.
  if (auto* f = std::get_if<secret::Failure>(&r)) return keyring(*f);
  return ok_status();
}

Result<std::optional<SecretString>> legacy_read(std::string_view account) {
  auto bytes = read(account);
  if (!bytes) return std::move(bytes).error();
  if (!*bytes) return std::optional<SecretString>();
  const SecretBytes& b = **bytes;
  return std::optional<SecretString>(
      SecretString(std::string_view(reinterpret_cast<const char*>(b.data()), b.size())));
}

void legacy_delete(std::string_view account) { (void)secret::clear(store::keyring_service(), account); }

}  // namespace orvendix::vault
