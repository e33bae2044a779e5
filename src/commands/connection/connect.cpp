#include "commands/connection/connect.h"

#include <algorithm>

#include "commands/common.h"
#include "commands/metrics/commands.h"
#include "platform/mongo/bson.h"
#include "platform/mongo/init.h"
#include "vault/secure.h"

#include <mongoc/mongoc.h>

#include <mutex>

namespace orvendix::commands::connection {

namespace json = boost::json;
using vault::WipeOnExit;

namespace {

constexpr std::int32_t kDefaultTimeoutMs = 10000;
// How long a call waits for a server that stopped answering before it fails ("mongo.network"):
// the default time limit of finds, counts and aggregations (60 s) plus a margin for the network.
// Without it the driver waits 5 minutes; every command the program sends on its own carries a
// far shorter server-side limit.
constexpr std::int32_t kSocketTimeoutMs = 75000;

}  // namespace

Result<ConnectionOptions> connection_options(const std::string& text) {
  mongo::init();
  bson_error_t error;
  ConnectionOptions uri(mongoc_uri_new_with_error(text.c_str(), &error));
  if (!uri) return AppError::from(error);
  if (!mongoc_uri_get_appname(uri.get())) mongoc_uri_set_appname(uri.get(), "Orvendix");
  if (!mongoc_uri_has_option(uri.get(), MONGOC_URI_CONNECTTIMEOUTMS))
    mongoc_uri_set_option_as_int32(uri.get(), MONGOC_URI_CONNECTTIMEOUTMS, kDefaultTimeoutMs);
  if (!mongoc_uri_has_option(uri.get(), MONGOC_URI_SERVERSELECTIONTIMEOUTMS))
    mongoc_uri_set_option_as_int32(uri.get(), MONGOC_URI_SERVERSELECTIONTIMEOUTMS, kDefaultTimeoutMs);
  if (!mongoc_uri_has_option(uri.get(), MONGOC_URI_SOCKETTIMEOUTMS))
    mongoc_uri_set_option_as_int32(uri.get(), MONGOC_URI_SOCKETTIMEOUTMS, kSocketTimeoutMs);
  return uri;
}

Result<OpenClient> open_client(const std::string& text) {
  auto uri = connection_options(text);
  if (!uri) return std::move(uri).error();
  bson_error_t error;
  // A socket time-out the connection string sets is the user's; the program's own gives way to a
  // longer limit a call asks for.
  const bool own_socket_timeout = [&] {
    std::unique_ptr<mongoc_uri_t, void (*)(mongoc_uri_t*)> given(mongoc_uri_new(text.c_str()), mongoc_uri_destroy);
    return given && !mongoc_uri_has_option(given.get(), MONGOC_URI_SOCKETTIMEOUTMS);
  }();
  auto pool = mongo::ClientPool::open(**uri, &error, own_socket_timeout);
  if (!pool) return AppError::from(error);
  auto hello = run_hello(*pool);
  if (!hello.ok) return hello.app_error();
  auto build_info = mongo::make_bson();
  BSON_APPEND_INT32(build_info.get(), "buildInfo", 1);
  auto build = run_command(*pool, "admin", *build_info);
  if (!build.ok) return build.app_error();
  ServerInfo server = server_info(hello.doc(), build.doc());
  return OpenClient{std::move(pool), std::move(server)};
}

json::value ConnectResult::to_value() const {
  json::object o;
  o["connId"] = conn_id;
  o["name"] = name;
  o["server"] = server.to_value();
  o["color"] = color ? json::value(*color) : json::value(nullptr);
  return o;
}

Result<ConnectResult> open_and_register(AppState& state, std::string uri, const std::optional<std::string>& name,
                                        const std::optional<std::string>& saved_id,
                                        const std::optional<std::string>& color) {
  WipeOnExit wipe(uri);  // what is left of it after the registry took its copy
  auto opened = open_client(uri);
  if (!opened) return std::move(opened).error();
  ConnectResult result{new_uuid(), name && has_visible_char(*name) ? *name : default_name(uri),
                       std::move(opened->server), color};
  state.add_connection(result.conn_id,
                       ActiveConnection{result.name, std::move(uri), std::move(opened->client), nullptr,
                                        std::make_shared<const json::value>(result.server.to_value()),
                                        saved_id.value_or(std::string()), color});
  return result;
}

Result<std::string> fill_password(vault::VaultState& vault, const desktop::App& app, std::string uri,
                                  const std::optional<std::string>& saved_id) {
  if (!saved_id) return uri;
  const bool wants_password = !store::has_password(uri) && store::has_user(uri);
  auto placeholders = store::split_option_secrets(uri).second;
  const bool wants_options =
      std::any_of(placeholders.begin(), placeholders.end(), [](const auto& o) { return !o.value; });
  if (!wants_password && !wants_options) return uri;
  // A stored password goes only to the server and login it was saved for. A connections file
  // that cannot be read is reported as such, not as the login failing without the password.
  auto saved = store::find(app, *saved_id);
  if (!saved && saved.error().code() != "conn.savedNotFound") return std::move(saved).error();
  if (!saved || !same_login(uri, saved->uri)) return uri;
  std::optional<vault::SecretString> secret;
  {
    std::lock_guard lock(vault.mutex);
    if (wants_password) {
      auto got = vault.manager.get(*saved_id);
      if (!got) return std::move(got).error();
      secret = std::move(*got);
    }
    if (auto s = store::fill_option_secrets(vault.manager, *saved_id, uri); !s) return std::move(s).error();
  }
  if (!secret) return uri;
  std::string filled = store::insert_password(uri, secret->view());
  vault::wipe(uri);
  return filled;
}

void disconnect(AppState& state, std::string_view conn_id) {
  // First the monitor, while the client is still registered: a running capture puts the server's
  // profiler settings back through it.
  if (auto entry = metrics::stop_monitor_and_remove(state, conn_id)) {
    vault::wipe(entry->uri);
    entry->client.reset();  // the driver shuts down once running commands let go of it
  }
}

void register_connect_commands(CommandTable& table) {
  table.add("connect", Runs::blocking, [](Invocation& in) -> Reply {
    auto& state = in.state<AppState>("state");
    auto& vault = in.state<vault::VaultState>("vault");
    auto uri = in.arg<std::string>("uri");
    WipeOnExit wipe(uri);
    auto name = in.opt<std::string>("name");
    auto saved_id = in.opt<std::string>("savedId");
    auto color = in.opt<std::string>("color");
    auto filled = fill_password(vault, in.app(), uri, saved_id);
    if (!filled) return std::move(filled).error();
    auto result = open_and_register(state, std::move(*filled), name, saved_id, color);
    if (!result) return std::move(result).error();
    return result->to_value();
  });
  table.add("connect_saved", Runs::blocking, [](Invocation& in) -> Reply {
    auto& state = in.state<AppState>("state");
    auto& vault = in.state<vault::VaultState>("vault");
    auto id = in.arg<std::string>("id");
    Result<store::SavedConnection> saved = AppError("other");
    {
      std::lock_guard lock(vault.mutex);
      saved = store::get_with_secret(in.app(), vault.manager, id);
    }
    if (!saved) return std::move(saved).error();
    auto result = open_and_register(state, std::move(saved->uri), saved->name, id, saved->color);
    if (!result) return std::move(result).error();
    // The connection is open and registered: a failure to note its use must not orphan it.
    (void)store::touch(in.app(), id);
    return result->to_value();
  });
  table.add("test_connection", Runs::blocking, [](Invocation& in) -> Reply {
    auto& vault = in.state<vault::VaultState>("vault");
    auto uri = in.arg<std::string>("uri");
    WipeOnExit wipe(uri);
    auto saved_id = in.opt<std::string>("savedId");
    auto filled = fill_password(vault, in.app(), uri, saved_id);
    if (!filled) return std::move(filled).error();
    WipeOnExit wipe_filled(*filled);
    auto opened = open_client(*filled);
    if (!opened) return std::move(opened).error();
    json::value v = opened->server.to_value();
    opened->client.reset();  // shut down before answering
    return v;
  });
  table.add("disconnect", Runs::blocking, [](Invocation& in) -> Reply {
    auto& state = in.state<AppState>("state");
    disconnect(state, in.arg<std::string>("connId"));
    return json::value(nullptr);
  });
  // What a page loaded again asks for: the connections open before it, as connecting answered,
  // with the name and colour they show now.
  table.add("list_active_connections", Runs::async, [](Invocation& in) -> Reply {
    auto& state = in.state<AppState>("state");
    json::array out;
    for (auto& c : state.open_connections()) {
      json::object o;
      o["connId"] = std::move(c.id);
      o["name"] = std::move(c.name);
      o["server"] = c.server ? *c.server : json::value(json::object());
      o["color"] = c.color ? json::value(std::move(*c.color)) : json::value(nullptr);
      if (!c.saved_id.empty()) o["savedId"] = std::move(c.saved_id);
      out.push_back(std::move(o));
    }
    return json::value(std::move(out));
  });
}

}  // namespace orvendix::commands::connection

namespace orvendix::store {

Result<SavedConnection> get_with_secret(const desktop::App& app, vault::VaultManager& vault, std::string_view id) {
  auto saved = find(app, id);
  if (!saved) return saved;
  if (auto s = fill_option_secrets(vault, id, saved->uri); !s) return std::move(s).error();
  if (!has_user(saved->uri)) return saved;
  auto secret = vault.get(id);
  if (!secret) return std::move(secret).error();
  if (*secret) {
    std::string filled = insert_password(saved->uri, (*secret)->view());
    vault::wipe(saved->uri);
    saved->uri = std::move(filled);
  }
  return saved;
}

Status fill_option_secrets(vault::VaultManager& vault, std::string_view id, std::string& uri) {
  for (const auto& o : split_option_secrets(uri).second) {
    if (o.value) continue;
    auto secret = vault.get(option_secret_name(id, o.option));
    if (!secret) return std::move(secret).error();
    if (!*secret) continue;
    std::string filled = insert_option_secret(uri, o.option, (*secret)->view());
    vault::wipe(uri);
    uri = std::move(filled);
  }
  return ok_status();
}

}  // namespace orvendix::store
