/*
 * Serves the vault commands: creating, opening and locking the vault, revealing a secret, and
 * backing up or restoring secrets together with the saved connections. The handlers share one
 * VaultState and hold its mutex while they use its manager. Creating, unlocking and restoring also
 * run migrate_legacy, which brings old key store entries into the vault. restore changes two
 * places, the vault and the connections file, and relies on an undo function to keep them in step.
 * When both mutexes are needed, the vault's is taken first and the connections file's second.
 */
#include "commands/vault/vault_commands.h"

#include "atomic_write.h"
#include "commands/connection/server_info.h"
#include "platform/utf8.h"
#include "store.h"
#include "vault/key_store.h"

#include <boost/json/serialize.hpp>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <set>

namespace orvendix::commands::vault {

namespace json = boost::json;
using orvendix::vault::SecretString;
using orvendix::vault::VaultManager;
using orvendix::vault::VaultState;
using orvendix::vault::WipeOnExit;

namespace {

constexpr std::string_view kAiPrefix = "ai-key-";

// Maps an old account name to its name in the vault: "ai-key-openai" becomes "ai:openai", while a
// connection id stays as it is.
std::string vault_name(std::string_view account) {
  if (account.substr(0, kAiPrefix.size()) == kAiPrefix) return "ai:" + std::string(account.substr(kAiPrefix.size()));
  return std::string(account);
}

std::vector<std::string> legacy_accounts(const desktop::App& app) {
  std::vector<std::string> accounts;
  // If the saved connections can't be loaded, the two fixed accounts are still tried.
  if (auto list = store::load_all(app))
    for (const auto& c : *list) accounts.push_back(c.id);
  accounts.emplace_back("ai-key-anthropic");
  accounts.emplace_back("ai-key-openai");
  return accounts;
}

// The VaultInfo of a command that opened the vault: migration first.
json::value after_open(const desktop::App& app, VaultManager& manager) {
  return info(manager, migrate_legacy(app, manager));
}

// A backup holds a few connections and secrets; anything this large is not one.
constexpr std::uintmax_t kMaxBackupBytes = 64ull << 20;

// An error in s wins and v is dropped; callers can therefore build v without first looking at s.
Reply reply(Status s, json::value v) {
  if (!s) return std::move(s).error();
  return v;
}

// vault_create and vault_unlock: the operation, then the migration when it opened the vault (also
// when it answers an error about the key store after opening it).
Reply open_command(Invocation& in, Status (VaultManager::*open)(std::string_view, bool)) {
  auto& state = in.state<VaultState>("vault");
  auto password = in.arg<std::string>("password");
  // Declared after password, so it is destroyed first and wipes the string while it still exists.
  // The early and exceptional ways out are covered too.
  WipeOnExit wipe(password);
  bool remember = in.arg<bool>("remember");
  std::lock_guard lock(state.mutex);
  // Read under the lock and before the operation: the migration runs when this call is the one
  // that opened the vault, not when it was open already.
  bool was_open = state.manager.is_open();
  auto s = (state.manager.*open)(password, remember);
  // Tests the manager rather than s, because an operation can open the vault and still answer an
  // error. The migration then runs, though reply() sends the error and drops v.
  json::value v = !was_open && state.manager.is_open() ? after_open(in.app(), state.manager) : info(state.manager);
  return reply(std::move(s), std::move(v));
}

}  // namespace

Result<std::vector<std::uint8_t>> read_backup(const std::filesystem::path& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  // Tested before reading, so a huge file is not loaded; exactly 64 MiB still passes. If the size
  // can't be had, ec is set and the checks below name the problem.
  if (!ec && size > kMaxBackupBytes) return AppError("vault.badBackup").detail("file too large");
  // A folder opens as a stream but reads as nothing: it is no file to restore.
  if (std::filesystem::is_directory(path, ec)) return AppError("io").detail(std::system_category().message(EISDIR));
  std::ifstream in(path, std::ios::binary);
  if (!in) return AppError("io").detail(std::system_category().message(errno));
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return AppError("io").detail("read failed");
  return bytes;
}

json::value info(const VaultManager& manager, std::size_t migrated) {
  json::object o;
  o["status"] = orvendix::vault::to_string(manager.status());
  o["authorized"] = manager.authorized();
  o["migrated"] = migrated;
  return o;
}

std::size_t migrate_legacy(const desktop::App& app, VaultManager& manager) {
  std::vector<std::pair<std::string, SecretString>> moved;
  std::vector<std::string> settled;  // accounts whose value is (or will be) in the vault
  std::set<std::string> seen;
  for (const std::string& account : legacy_accounts(app)) {
    // An account listed twice would be read twice and handed to set_many twice, because holds()
    // can't yet know of the first copy.
    if (!seen.insert(account).second) continue;
    auto value = orvendix::vault::legacy_read(account);
    if (!value || !*value) continue;
    // Compares the text with its lossy conversion: a difference means bytes that are not UTF-8.
    // Such an entry joins neither list, so it is not deleted.
    if (utf8::lossy((*value)->view()) != (*value)->view()) continue;  // not text: left where it is
    std::string name = vault_name(account);
    if (!manager.holds(name)) moved.emplace_back(std::move(name), std::move(**value));
    // Reached also when the vault already holds the name: nothing is moved, but the old entry is
    // superseded and may be deleted.
    settled.push_back(account);
  }
  // Taken before the move, which leaves moved without a dependable size.
  std::size_t count = moved.size();
  if (settled.empty()) return 0;
  // When the vault can't be written, the old entries stay and a later opening can try them again.
  if (!manager.set_many(std::move(moved))) return count;
  for (const std::string& account : settled) orvendix::vault::legacy_delete(account);
  return count;
}

// Works in three stages: check and convert the backup's records, work out the merged list and the
// passwords to drop, then change the vault and the file. Errors from the first two return before
// either has changed.
Result<std::size_t> restore(const desktop::App& app, VaultManager& manager, std::string_view password,
                            std::span<const std::uint8_t> file, bool remember) {
  auto opened = manager.open_backup(password, file);
  if (!opened) return std::move(opened).error();

  // Every record is checked before anything changes.
  const json::value& connections = opened->body.connections;
  if (!connections.is_array()) return AppError("vault.badBackup");
  std::vector<store::SavedConnection> records;
  std::vector<std::pair<std::string, SecretString>> passwords;
  for (const json::value& v : connections.get_array()) {
    auto record = store::from_value(v);
    if (!record) return AppError("vault.badBackup").detail(record.error().detail_text().value_or(""));
    // A password written into a saved string belongs in the vault, never in connections.json.
    auto [bare, pass] = store::split_password(record->uri);
    auto [masked, options] = store::split_option_secrets(bare);
    // The unsplit strings may hold passwords, so they are wiped before the masked string takes
    // their place.
    orvendix::vault::wipe(record->uri);
    orvendix::vault::wipe(bare);
    record->uri = std::move(masked);
    // A secret the backup stores under the same name wins over one written in the connection
    // string.
    if (pass && !opened->body.secrets.count(record->id)) passwords.emplace_back(record->id, std::move(*pass));
    for (auto& o : options) {
      std::string name = store::option_secret_name(record->id, o.option);
      if (o.value && !opened->body.secrets.count(name)) passwords.emplace_back(std::move(name), std::move(*o.value));
    }
    records.push_back(std::move(*record));
  }

  // Held from load_all to save_all, so that another holder of this mutex can't save a list in
  // between and have it overwritten.
  std::lock_guard file_lock(store::file_mutex());
  auto saved = store::load_all(app);
  if (!saved) return std::move(saved).error();
  // A restored entry that brings no password of its own would open with the one stored for the
  // entry it replaces: only while both name the same server and login (a stored password never
  // goes to another server); otherwise that password goes.
  std::vector<std::string> stale;
  for (const auto& record : records) {
    if (opened->body.secrets.count(record.id) ||
        std::any_of(passwords.begin(), passwords.end(), [&](const auto& p) { return p.first == record.id; }))
      continue;
    // Must run before merge_into, while *saved still has the entries as they were. Say the
    // backup's entry "a" names ann on host1 without a password and the saved "a" names ann on
    // host2: "a" becomes stale, so host2's password is not used for host1.
    for (const auto& current : *saved)
      if (current.id == record.id && store::has_user(record.uri) &&
          !commands::connection::same_login(record.uri, current.uri))
        stale.push_back(record.id);
  }
  store::merge_into(*saved, records);

  // Read before apply_backup, so that it tells how the vault stood when the restore began.
  bool adopting = !manager.is_open();
  auto undo = manager.apply_backup(std::move(*opened), std::move(passwords), stale);
  if (!undo) return std::move(undo).error();
  // The vault changes first because that step hands back an undo; if the file then can't be
  // written, calling it takes the vault back.
  if (auto written = store::save_all(app, *saved); !written) {
    (*undo)();
    return std::move(written).error();
  }
  if (adopting)
    if (auto r = manager.remember_after_adopt(remember); !r) return std::move(r).error();
  return records.size();
}

Result<std::size_t> backup(const desktop::App& app, VaultState& state, std::string_view password,
                           const std::filesystem::path& path) {
  auto list = store::load_all(app);
  if (!list) return std::move(list).error();
  json::array connections;
  for (const auto& c : *list) connections.push_back(store::to_value(c));
  std::string text = json::serialize(connections);
  // Declared outside the block so that the sealed bytes outlive the lock, which ends before the
  // file is written. export_backup's result replaces this first value.
  Result<std::vector<std::uint8_t>> sealed = AppError("other");
  {
    std::lock_guard lock(state.mutex);
    sealed = state.manager.export_backup(password, text);
  }
  if (!sealed) return std::move(sealed).error();
  // The view is given an explicit length because sealed bytes may contain zeros.
  auto written = write_atomic(path, std::string_view(reinterpret_cast<const char*>(sealed->data()), sealed->size()));
  if (!written) return std::move(written).error();
  return list->size();
}

void register_vault_commands(CommandTable& table) {
  // Every vault command waits on the vault's mutex, which a key derivation can hold for a few
  // hundred milliseconds, or on the Secret Service: none runs on the GTK thread.
  table.add("vault_status", Runs::local, [](Invocation& in) -> Reply {
    auto& state = in.state<VaultState>("vault");
    std::lock_guard lock(state.mutex);
    return info(state.manager);
  });
  table.add("vault_create", Runs::local,
            [](Invocation& in) -> Reply { return open_command(in, &VaultManager::create); });
  table.add("vault_unlock", Runs::local,
            [](Invocation& in) -> Reply { return open_command(in, &VaultManager::unlock); });
  table.add("vault_lock", Runs::local, [](Invocation& in) -> Reply {
    auto& state = in.state<VaultState>("vault");
    std::lock_guard lock(state.mutex);
    // The manager is locked before the store is touched, so an error from remove() reaches the
    // caller with lock() already done.
    state.manager.lock();
    auto s = state.manager.store().remove();
    return reply(std::move(s), info(state.manager));
  });
  table.add("vault_authorize", Runs::local, [](Invocation& in) -> Reply {
    auto& state = in.state<VaultState>("vault");
    auto password = in.arg<std::string>("password");
    WipeOnExit wipe(password);
    std::lock_guard lock(state.mutex);
    auto s = state.manager.authorize(password);
    return reply(std::move(s), info(state.manager));
  });
  table.add("vault_change_password", Runs::local, [](Invocation& in) -> Reply {
    auto& state = in.state<VaultState>("vault");
    auto current = in.arg<std::string>("current");
    WipeOnExit wipe_current(current);
    auto next = in.arg<std::string>("new");
    WipeOnExit wipe_next(next);
    std::lock_guard lock(state.mutex);
    auto s = state.manager.change_password(current, next);
    return reply(std::move(s), info(state.manager));
  });
  table.add("vault_reveal_connection", Runs::local, [](Invocation& in) -> Reply {
    auto& state = in.state<VaultState>("vault");
    auto id = in.arg<std::string>("id");
    std::lock_guard lock(state.mutex);
    if (!state.manager.authorized()) return AppError("vault.reauthRequired");
    auto secret = state.manager.get(id);
    if (!secret) return std::move(secret).error();
    // No secret under this id answers null, which the page can tell apart from an error.
    if (!*secret) return json::value(nullptr);
    return json::value(json::string((*secret)->view()));
  });
  table.add("vault_backup", Runs::local, [](Invocation& in) -> Reply {
    auto& state = in.state<VaultState>("vault");
    auto password = in.arg<std::string>("password");
    WipeOnExit wipe(password);
    auto path = in.arg<std::string>("path");
    // Takes no lock here: backup() locks the mutex itself, and doing both would lock it twice on
    // one thread.
    auto n = backup(in.app(), state, password, path);
    if (!n) return std::move(n).error();
    return json::value(*n);
  });
  table.add("vault_restore", Runs::local, [](Invocation& in) -> Reply {
    auto& state = in.state<VaultState>("vault");
    auto password = in.arg<std::string>("password");
    WipeOnExit wipe(password);
    auto path = in.arg<std::string>("path");
    bool remember = in.arg<bool>("remember");
    // Read before the lock is taken, so a slow disk doesn't hold up the other vault commands.
    auto file = read_backup(path);
    if (!file) return std::move(file).error();
    std::lock_guard lock(state.mutex);
    auto n = restore(in.app(), state.manager, password, *file, remember);
    if (!n) return std::move(n).error();
    json::object o;
    o["connections"] = *n;
    // Runs under the same lock, after the restored connections were saved, so old entries under
    // restored ids are looked up too. Where the backup brought a secret, migrate_legacy keeps that
    // one.
    o["vault"] = after_open(in.app(), state.manager);
    return json::value(std::move(o));
  });
}

}  // namespace orvendix::commands::vault
