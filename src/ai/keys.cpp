/*
 * Ties providers to vault entries: key_name picks the entry, stored_key reads it, and
 * require_open_vault tells a locked vault from a missing key, which stored_key alone cannot.
 */
#include "ai/keys.h"

#include "vault/manager.h"

namespace orvendix::ai {

std::optional<std::string_view> key_name(ProviderKind p) {
  switch (p) {
    case ProviderKind::anthropic: return "ai:anthropic";
    case ProviderKind::openai: return "ai:openai";
    case ProviderKind::ollama: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<vault::SecretString> stored_key(desktop::App& app, ProviderKind p) {
  auto name = key_name(p);
  auto state = app.state<vault::VaultState>();
  // Ollama and an app without a VaultState both end here, before state is dereferenced for the
  // lock.
  if (!name || !state) return std::nullopt;
  std::lock_guard lock(state->mutex);
  return state->manager.peek(*name);
}

Status require_open_vault(desktop::App& app, ProviderKind p) {
  auto state = app.state<vault::VaultState>();
  if (!state || p == ProviderKind::ollama) return ok_status();
  std::lock_guard lock(state->mutex);
  if (state->manager.file_exists() && !state->manager.is_open()) return AppError("vault.locked");
  return ok_status();
}

}  // namespace orvendix::ai
