/*
 * Wires the vault into the program at start-up; the keyring name comes first because building the
 * manager may already look up the key.
 */
#include "vault.h"

#include "store.h"

namespace orvendix::vault {

void open_state(desktop::App& app) {
  store::init_keyring_service(app.identity().identifier);
  auto dir = app.data_dir();
  std::filesystem::path path = dir ? *dir / "vault.bin" : std::filesystem::path();
  app.manage(std::make_shared<VaultState>(VaultManager::with_kdf(path, std::make_unique<OsKeyStore>(), kDefaultKdf)));
}

}  // namespace orvendix::vault
