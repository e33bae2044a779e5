// The vault: named secrets (connection passwords under the saved connection's id, the values of
// its secret options under "<id>:<option>", the AI providers' keys under "ai:openai" and
// "ai:anthropic") in "vault.bin", sealed under a data key
// that the user's password wraps. vault/format.h holds the file layer, vault/manager.h the
// manager shared as VaultState, vault/key_store.h the Secret Service key store.
#pragma once

#include "platform/desktop/app.h"
#include "vault/format.h"
#include "vault/key_store.h"
#include "vault/manager.h"

namespace orvendix::vault {

// Start-up step: fixes the Secret Service name from the application identifier, builds the
// manager over the data folder's "vault.bin" with the program's parameters (opened at once when
// the Secret Service holds its key: a D-Bus read and one decryption, no key derivation) and
// registers VaultState. Never fails: without a data folder the manager simply finds no file.
void open_state(desktop::App& app);

}  // namespace orvendix::vault
