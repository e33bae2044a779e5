// Opening connections and the open-connection registry of AppState: connect, connect_saved,
// test_connection, disconnect, list_active_connections. Every call here waits on the network
// (DNS, server selection, authentication): run it on the blocking pool. The vault's mutex is
// held only for one password look-up, never while connecting.
#pragma once

#include "commands/connection/server_info.h"
#include "dispatch.h"
#include "error.h"
#include "platform/desktop/app.h"
#include "platform/mongo/client_pool.h"
#include "state.h"
#include "store.h"
#include "vault/manager.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvendix::commands::connection {

struct OpenClient {
  std::shared_ptr<mongo::ClientPool> client;
  ServerInfo server;
};

struct UriDeleter {
  void operator()(mongoc_uri_t* u) const { mongoc_uri_destroy(u); }
};
using ConnectionOptions = std::unique_ptr<mongoc_uri_t, UriDeleter>;

// The parsed string with appName "Orvendix" and connectTimeoutMS and serverSelectionTimeoutMS
// 10000 wherever the string leaves them unset (a value it sets, 0 included, is kept).
Result<ConnectionOptions> connection_options(const std::string& uri);

// Parses the string, fills in appName "Orvendix", connectTimeoutMS and serverSelectionTimeoutMS
// 10000 where the string leaves them unset, opens a pool and runs hello and buildInfo on
// "admin". Driver failures by the driver-error table; nothing is registered.
Result<OpenClient> open_client(const std::string& uri);

struct ConnectResult {
  std::string conn_id;
  std::string name;
  ServerInfo server;
  std::optional<std::string> color;
  boost::json::value to_value() const;  // {"connId","name","server","color"}, color null for none
};

// open_client, then a new id and the display name (the given one when it has a visible
// character, else default_name), then the registry entry (which keeps `uri`, password included,
// until disconnect wipes it, and the server description, `saved_id` and `color` for a page
// loaded again).
Result<ConnectResult> open_and_register(AppState& state, std::string uri, const std::optional<std::string>& name,
                                        const std::optional<std::string>& saved_id = std::nullopt,
                                        const std::optional<std::string>& color = std::nullopt);

// The string with the vault's password for `saved_id` put in, only when the string names a user
// without a password and still names the saved connection's server and login (same_login);
// otherwise unchanged. "vault.locked" / "vault.missing" when the vault must be read and cannot.
Result<std::string> fill_password(vault::VaultState& vault, const desktop::App& app, std::string uri,
                                  const std::optional<std::string>& saved_id);

// Stops the monitor, removes the entry, wipes its string and lets its client go. Never fails.
void disconnect(AppState& state, std::string_view conn_id);

void register_connect_commands(CommandTable& table);

}  // namespace orvendix::commands::connection

namespace orvendix::store {

// The saved connection with the vault's password in its uri when the uri has a user and the
// vault holds one (a string without a user never asks for it), and the values of its secret
// options (fill_option_secrets). Caller holds the vault's mutex. The completed string lives only
// in memory: wipe it after use.
Result<SavedConnection> get_with_secret(const desktop::App& app, vault::VaultManager& vault, std::string_view id);
// Puts the vault's values of the entry's secret options where their placeholders stand in `uri`
// (one left in place when the vault holds none). Caller holds the vault's mutex.
Status fill_option_secrets(vault::VaultManager& vault, std::string_view id, std::string& uri);

}  // namespace orvendix::store
