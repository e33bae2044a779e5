// The saved-connection commands: save_connection, list_saved_connections,
// delete_saved_connection, get_saved_connection_uri. Passwords go to the vault under the entry's
// id, never into "connections.json". Each takes the vault's mutex before the file's.
#pragma once

#include "dispatch.h"
#include "platform/desktop/app.h"
#include "store.h"
#include "vault/manager.h"

#include <boost/json/value_to.hpp>

#include <optional>
#include <string>
#include <vector>

namespace orvendix::commands::connection {

struct SaveConnectionInput {
  std::string name;
  std::string uri;  // as typed, possibly with a password
  std::optional<std::string> id;
  std::optional<std::string> color;
  bool favorite = false;
  bool keep_password = false;
};
boost::json::result<SaveConnectionInput> tag_invoke(boost::json::try_value_to_tag<SaveConnectionInput>,
                                                    const boost::json::value& v);

// Stores the record (password split off into the vault, or kept, or removed) and returns it.
// "vault.locked" / "vault.missing" when a password has to be stored, or an earlier one removed,
// and the vault is not open; nothing is written then.
Result<store::SavedConnection> save_connection(const desktop::App& app, vault::VaultState& vault,
                                               SaveConnectionInput input);
// Favourites first, then last use (newest first, never-used last), file order otherwise.
void sort_for_display(std::vector<store::SavedConnection>& list);
// Removes the entry and its stored password; "vault.locked" (nothing changed) when its password
// may be in a vault that is locked.
Status delete_saved_connection(const desktop::App& app, vault::VaultState& vault, const std::string& id);
// {"uri", "hasPassword"}; the secret itself is never read out. While the vault is locked,
// "hasPassword" says whether it may hold one (the entry has a user and the vault file exists).
Result<boost::json::value> saved_connection_uri(const desktop::App& app, vault::VaultState& vault,
                                                const std::string& id);

void register_saved_commands(CommandTable& table);

}  // namespace orvendix::commands::connection
