#include "commands/connection/saved.h"

#include "commands/connection/server_info.h"
#include "state.h"
#include "vault/key_store.h"
#include "vault/secure.h"

#include <algorithm>

namespace orvendix::commands::connection {

namespace json = boost::json;
using vault::WipeOnExit;

namespace {

// A field that must be a string when present; `required` fails a missing one.
json::error_code read_string(const json::object& o, const char* key, bool required, std::optional<std::string>& out) {
  const json::value* v = o.if_contains(key);
  if (!v || v->is_null()) return required ? json::error_code(json::error::not_found) : json::error_code();
  if (!v->is_string()) return json::error::not_string;
  out = std::string(v->get_string());
  return {};
}

json::error_code read_bool(const json::object& o, const char* key, bool& out) {
  const json::value* v = o.if_contains(key);
  if (!v || v->is_null()) return {};
  if (!v->is_bool()) return json::error::not_bool;
  out = v->get_bool();
  return {};
}

// Whether the vault may hold a password for an entry whose saved string is `uri`.
bool may_hold_password(const std::optional<store::SavedConnection>& entry) {
  return entry && store::has_user(entry->uri);
}

// Removes a stored password. While the vault is locked the removal is only required when one may
// be stored: then "vault.locked", so that it is never silently kept.
Status forget_password(vault::VaultManager& manager, const std::string& id, bool may_exist) {
  if (!manager.is_open() && !may_exist) return ok_status();
  return manager.remove(id);
}

// Whether the saved string holds `option` (with its placeholder): the vault may hold its value.
bool may_hold_option(const std::optional<store::SavedConnection>& entry, std::string_view option) {
  if (!entry) return false;
  auto held = store::split_option_secrets(entry->uri).second;
  return std::any_of(held.begin(), held.end(), [&](const auto& o) { return o.option == option; });
}

// Stores the values of the secret options given, keeps those left as placeholders and forgets
// the others, as for the password. `added` collects the names stored.
Status store_option_secrets(vault::VaultManager& manager, const std::string& id,
                            const std::vector<store::OptionSecret>& given,
                            const std::optional<store::SavedConnection>& previous, std::vector<std::string>& added) {
  for (std::string_view option : store::kSecretOptions) {
    std::string name = store::option_secret_name(id, option);
    const store::OptionSecret* value = nullptr;
    bool present = false;
    for (const auto& o : given)
      if (o.option == option) {
        present = true;
        if (o.value) value = &o;  // the last one written, as the driver reads it
      }
    Status s = ok_status();
    if (value) {
      s = manager.set(name, value->value->view());
      if (s) added.push_back(name);
    } else if (!present) {
      s = forget_password(manager, name, may_hold_option(previous, option));
    }
    if (!s) return s;
  }
  return ok_status();
}

}  // namespace

json::result<SaveConnectionInput> tag_invoke(json::try_value_to_tag<SaveConnectionInput>, const json::value& v) {
  if (!v.is_object()) return json::error_code(json::error::not_object);
  const json::object& o = v.get_object();
  SaveConnectionInput in;
  std::optional<std::string> name, uri;
  for (auto ec : {read_string(o, "name", true, name), read_string(o, "uri", true, uri),
                  read_string(o, "id", false, in.id), read_string(o, "color", false, in.color),
                  read_bool(o, "favorite", in.favorite), read_bool(o, "keepPassword", in.keep_password)})
    if (ec) return ec;
  in.name = std::move(*name);
  in.uri = std::move(*uri);
  return in;
}

Result<store::SavedConnection> save_connection(const desktop::App& app, vault::VaultState& vault,
                                               SaveConnectionInput input) {
  WipeOnExit wipe(input.uri);
  std::string name = has_visible_char(input.name) ? input.name : default_name(input.uri);

  std::lock_guard vault_lock(vault.mutex);
  // The file is read before the vault changes: a password stored under an id that the file
  // then never records would stay in the vault with nobody to remove it.
  std::lock_guard file_lock(store::file_mutex());
  auto list = store::load_all(app);
  if (!list) return std::move(list).error();
  std::optional<store::SavedConnection> previous;
  if (input.id)
    for (const auto& c : *list)
      if (c.id == *input.id && !previous) previous = c;

  store::SavedConnection record{input.id ? *input.id : new_uuid(), std::move(name), "", input.color,
                                input.favorite, previous ? previous->last_used : std::nullopt};
  // What a newer version stored beside the fields edited here stays with the entry.
  if (previous) record.unknown = previous->unknown;
  auto [bare, password] = store::split_password(input.uri);
  auto [masked, options] = store::split_option_secrets(bare);
  vault::wipe(bare);
  record.uri = std::move(masked);
  std::vector<std::string> added;
  // The new entry was not saved: what was stored for it goes.
  auto undo = [&] {
    if (previous) return;
    if (password) (void)vault.manager.remove(record.id);
    for (const auto& name : added) (void)vault.manager.remove(name);
  };
  Status stored = ok_status();
  if (password) {
    stored = vault.manager.set(record.id, password->view());
  } else if (!(input.keep_password && store::has_user(record.uri))) {
    stored = forget_password(vault.manager, record.id, may_hold_password(previous));
  }
  if (stored) stored = store_option_secrets(vault.manager, record.id, options, previous, added);
  if (!stored) {
    undo();
    return std::move(stored).error();
  }

  store::put(*list, record);
  if (auto s = store::save_all(app, *list); !s) {
    undo();
    return std::move(s).error();
  }
  return record;
}

void sort_for_display(std::vector<store::SavedConnection>& list) {
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
    if (a.favorite != b.favorite) return a.favorite;
    if (a.last_used.has_value() != b.last_used.has_value()) return a.last_used.has_value();
    return a.last_used && *a.last_used > *b.last_used;
  });
}

Status delete_saved_connection(const desktop::App& app, vault::VaultState& vault, const std::string& id) {
  std::lock_guard vault_lock(vault.mutex);
  {
    std::lock_guard file_lock(store::file_mutex());
    auto list = store::load_all(app);
    if (!list) return std::move(list).error();
    std::optional<store::SavedConnection> entry;
    for (const auto& c : *list)
      if (c.id == id) entry = c;
    // Refuse before changing anything when a secret cannot be removed with the entry.
    bool may_hold = may_hold_password(entry) ||
                    std::any_of(store::kSecretOptions.begin(), store::kSecretOptions.end(),
                                [&](std::string_view option) { return may_hold_option(entry, option); });
    if (!vault.manager.is_open() && vault.manager.file_exists() && may_hold) return AppError("vault.locked");
    std::erase_if(*list, [&](const auto& c) { return c.id == id; });
    if (auto s = store::save_all(app, *list); !s) return s;
    if (auto s = forget_password(vault.manager, id, may_hold_password(entry)); !s) return s;
    for (std::string_view option : store::kSecretOptions) {
      std::string name = store::option_secret_name(id, option);
      if (auto s = forget_password(vault.manager, name, may_hold_option(entry, option)); !s) return s;
    }
  }
  vault::legacy_delete(id);
  return ok_status();
}

Result<json::value> saved_connection_uri(const desktop::App& app, vault::VaultState& vault, const std::string& id) {
  auto entry = store::find(app, id);
  if (!entry) return std::move(entry).error();
  bool has_password = false;
  if (store::has_user(entry->uri)) {
    std::lock_guard lock(vault.mutex);
    // A locked vault may hold one: the form then keeps it, where "none" would have the next save
    // of the entry (after the unlock it asks for) remove the password.
    has_password = vault.manager.is_open() ? vault.manager.holds(id) : vault.manager.file_exists();
  }
  json::object o;
  o["uri"] = entry->uri;
  o["hasPassword"] = has_password;
  return json::value(std::move(o));
}

void register_saved_commands(CommandTable& table) {
  // All read or write files (and may wait on the vault's mutex): off the GTK thread.
  table.add("list_saved_connections", Runs::local, [](Invocation& in) -> Reply {
    auto list = store::load_all(in.app());
    if (!list) return std::move(list).error();
    sort_for_display(*list);
    json::array out;
    for (const auto& c : *list) out.push_back(store::to_value(c));
    return json::value(std::move(out));
  });
  table.add("save_connection", Runs::local, [](Invocation& in) -> Reply {
    auto& vault = in.state<vault::VaultState>("vault");
    auto saved = save_connection(in.app(), vault, in.arg<SaveConnectionInput>("input"));
    if (!saved) return std::move(saved).error();
    // Connections open from the entry show it as it is now saved (the assistant's list, a page
    // loaded again).
    in.state<AppState>("state").rename_saved(saved->id, saved->name, saved->color);
    return store::to_value(*saved);
  });
  table.add("delete_saved_connection", Runs::local, [](Invocation& in) -> Reply {
    auto& vault = in.state<vault::VaultState>("vault");
    auto s = delete_saved_connection(in.app(), vault, in.arg<std::string>("id"));
    if (!s) return std::move(s).error();
    return json::value(nullptr);
  });
  table.add("get_saved_connection_uri", Runs::local, [](Invocation& in) -> Reply {
    auto& vault = in.state<vault::VaultState>("vault");
    return saved_connection_uri(in.app(), vault, in.arg<std::string>("id"));
  });
}

}  // namespace orvendix::commands::connection
