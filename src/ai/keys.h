// The providers' API keys, kept in the program's vault under "ai:anthropic" and "ai:openai".
// Each function holds the vault's mutex for one look-up and takes no AiState lock meanwhile.
#pragma once

#include "ai/settings.h"
#include "error.h"
#include "platform/desktop/app.h"
#include "vault/secure.h"

#include <optional>
#include <string_view>

namespace orvendix::ai {

// "ai:anthropic", "ai:openai"; none for Ollama, which has no key.
std::optional<std::string_view> key_name(ProviderKind p);

// The stored key, when the vault is open and holds one; never an error (a locked or missing
// vault gives nothing). The copy wipes itself.
std::optional<vault::SecretString> stored_key(desktop::App& app, ProviderKind p);

// "vault.locked" when a vault file exists, the provider needs a key and the vault is locked;
// success otherwise (also with no vault file: the look-up then finds nothing).
Status require_open_vault(desktop::App& app, ProviderKind p);

}  // namespace orvendix::ai
