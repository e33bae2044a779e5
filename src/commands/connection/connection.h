// The commands of connections and the vault: opening and closing connections (connect.h), the
// saved connections (saved.h) and the vault (commands/vault/vault_commands.h).
#pragma once

#include "commands/connection/connect.h"
#include "commands/connection/saved.h"
#include "commands/vault/vault_commands.h"

namespace orvendix::commands::connection {

inline void register_connection_commands(CommandTable& table) {
  register_connect_commands(table);
  register_saved_commands(table);
  commands::vault::register_vault_commands(table);
}

}  // namespace orvendix::commands::connection
