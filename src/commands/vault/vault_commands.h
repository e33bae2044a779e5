// The vault commands (vault_status ... vault_restore) and the one-time move of secrets that
// older versions kept as separate Secret Service entries. Each command takes the VaultState
// mutex once; those that derive a key or talk to the Secret Service run off the GTK thread.
#pragma once

#include "dispatch.h"
#include "platform/desktop/app.h"
#include "vault/manager.h"

#include <boost/json/value.hpp>

#include <cstddef>
#include <filesystem>
#include <span>
#include <vector>
#include <string_view>

namespace orvendix::commands::vault {

// {"status", "authorized", "migrated"}.
boost::json::value info(const orvendix::vault::VaultManager& manager, std::size_t migrated = 0);

// Moves legacy entries (each saved connection's id, then "ai-key-anthropic", "ai-key-openai")
// into the open vault; a name the vault already holds keeps the vault's value. Deletes only the
// entries whose value is now in the vault, and only after the vault was written. The number of
// secrets handed to the vault. Never fails.
std::size_t migrate_legacy(const desktop::App& app, orvendix::vault::VaultManager& manager);

// The bytes of a backup file; "io", or "vault.badBackup" for a file far larger than any backup.
Result<std::vector<std::uint8_t>> read_backup(const std::filesystem::path& path);
// Opens a backup's bytes, moves passwords found in its connection strings into the vault,
// merges secrets and connections; on any failure the vault and "connections.json" are left as
// they were. The number of saved connections in the backup. Mutex held by the caller.
Result<std::size_t> restore(const desktop::App& app, orvendix::vault::VaultManager& manager,
                            std::string_view password, std::span<const std::uint8_t> file, bool remember);
// Seals every saved connection and secret into a backup written atomically at `path`; the
// number of saved connections. Takes the mutex itself (not across the file reads and writes).
Result<std::size_t> backup(const desktop::App& app, orvendix::vault::VaultState& state, std::string_view password,
                           const std::filesystem::path& path);

void register_vault_commands(CommandTable& table);

}  // namespace orvendix::commands::vault
