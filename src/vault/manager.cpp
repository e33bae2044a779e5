/*
 * Keeps one vault in memory in step with its file. Operations on an open vault first call
 * take_in_outside_changes(), since another process may have rewritten the file, then work on the
 * map; save_open() writes everything back and records the new stamp in seen_. The state follows
 * from two facts: vault_ is set when unlocked, and otherwise the file's existence separates locked
 * from missing. Password checks unwrap the envelope again, which costs a full key derivation. No
 * method takes a lock, so callers must serialise access.
 */
#include "vault/manager.h"

#include "atomic_write.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

namespace orvendix::vault {

namespace {

// How long one authorize() lasts.
constexpr auto kRevealWindow = std::chrono::seconds(120);
// Limits a backup's derivation cost relative to kdf_; see open_backup().
constexpr std::uint64_t kBackupCostFactor = 4;

AppError too_short() { return AppError("vault.passwordTooShort").with("n", std::uint64_t(kMinPasswordChars)); }

// Ordinary memory is enough here, because the file holds its secrets only in sealed form.
Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return AppError("io").detail(std::system_category().message(errno));
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return AppError("io").detail("read failed");
  return bytes;
}

// Opens a vault file's body under a known key.
Result<Vault> open_with_key(const std::filesystem::path& path, std::span<const std::uint8_t> file,
                            const Header& header, SecretBytes key) {
  auto plain = header.sealed.decrypt(key);
  if (!plain) return std::move(plain).error();
  // The body is parsed before a Vault is built, so a damaged file yields an error and never a
  // half-filled vault.
  auto secrets = parse_secrets(*plain);
  if (!secrets) return std::move(secrets).error();
  return Vault{path, std::move(key), std::move(*secrets), header.envelope};
}

}  // namespace

std::string_view to_string(VaultStatus s) {
  switch (s) {
    case VaultStatus::missing: return "missing";
    case VaultStatus::locked: return "locked";
    case VaultStatus::unlocked: return "unlocked";
  }
  return "missing";
}

// Device, inode, size and modification time in nanoseconds. A file renamed over the path has
// another inode, so even a replacement of equal size within the clock's resolution is noticed.
std::optional<FileStamp> stamp_of(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{st.st_dev, st.st_ino, st.st_size, std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx): "é" is C3 A9, two bytes, and
// counts as one.
std::size_t char_count(std::string_view utf8) {
  std::size_t n = 0;
  for (char c : utf8)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// Writes the whole vault but leaves the manager's seen_ alone; whoever calls this directly must
// set the stamp afterwards.
Status Vault::save() const {
  SecretBytes plain = encode_secrets(secrets);
  auto file = seal_file(kVaultMagic, envelope, key, plain);
  if (!file) return std::move(file).error();
  return write_atomic(path, std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

// Each failure on the way returns the manager without an open vault, so a missing, malformed or
// outdated remembered key just means the user has to type the password.
VaultManager VaultManager::with_kdf(std::filesystem::path path, std::unique_ptr<KeyStore> store, KdfParams kdf) {
  VaultManager m(std::move(path), std::move(store), kdf);
  if (!m.file_exists()) return m;
  auto loaded = m.store_->load();
  if (!loaded || !*loaded || (*loaded)->size() != kKeySize) return m;
  auto stamp = stamp_of(m.path_);  // before reading: a newer file is read again at the next change
  auto file = read_file(m.path_);
  if (!file) return m;
  auto header = check_header(*file, FileKind::vault);
  if (!header) return m;
  auto vault = open_with_key(m.path_, *file, *header, std::move(**loaded));
  if (vault) {
    m.vault_ = std::move(*vault);
    m.seen_ = stamp;
  }
  return m;
}

bool VaultManager::file_exists() const {
  struct stat st;
  return ::stat(path_.c_str(), &st) == 0;
}

VaultStatus VaultManager::status() const {
  if (vault_) return VaultStatus::unlocked;
  return file_exists() ? VaultStatus::locked : VaultStatus::missing;
}

bool VaultManager::authorized() const { return vault_ && authorized_until_ && now() < *authorized_until_; }

// The precondition of the methods that need an open vault, with the error telling whether there is
// something to unlock.
Status VaultManager::guard() const {
  if (vault_) return ok_status();
  return AppError(file_exists() ? "vault.locked" : "vault.missing");
}

// An error means the vault is not open; an empty optional means it is open but has no such name.
Result<std::optional<SecretString>> VaultManager::get(std::string_view name) {
  if (auto g = guard(); !g) return std::move(g).error();
  take_in_outside_changes();
  return peek(name);
}

// Reads memory only: no look at the file, and a closed vault gives the same empty result as an
// unknown name.
std::optional<SecretString> VaultManager::peek(std::string_view name) const {
  if (!vault_) return std::nullopt;
  auto it = vault_->secrets.find(std::string(name));
  if (it == vault_->secrets.end()) return std::nullopt;
  return it->second;
}

bool VaultManager::holds(std::string_view name) {
  take_in_outside_changes();
  return vault_ && vault_->secrets.find(std::string(name)) != vault_->secrets.end();
}

Status VaultManager::set(std::string_view name, std::string_view value) {
  if (auto g = guard(); !g) return g;
  // Refresh before the change: saving rewrites the whole file, so working from an old map would
  // erase what another process added.
  take_in_outside_changes();
  vault_->secrets.insert_or_assign(std::string(name), SecretString(value));
  return save_open();
}

// One write for the whole batch; for a repeated name the last value stays. An empty batch succeeds
// even while the vault is locked.
Status VaultManager::set_many(std::vector<std::pair<std::string, SecretString>> pairs) {
  if (pairs.empty()) return ok_status();
  if (auto g = guard(); !g) return g;
  take_in_outside_changes();
  for (auto& [name, value] : pairs) vault_->secrets.insert_or_assign(std::move(name), std::move(value));
  return save_open();
}

Status VaultManager::remove(std::string_view name) {
  // With no vault at all there is nothing to remove, which counts as success; a locked one may
  // hold the name, so that is an error.
  if (!vault_) return file_exists() ? Status(AppError("vault.locked")) : ok_status();
  take_in_outside_changes();
  auto it = vault_->secrets.find(std::string(name));
  if (it == vault_->secrets.end()) return ok_status();
  vault_->secrets.erase(it);
  return save_open();
}

void VaultManager::take_in_outside_changes() {
  if (!vault_) return;
  auto stamp = stamp_of(path_);
  // An unchanged stamp saves reading and decrypting the file on every access.
  if (!stamp || stamp == seen_) return;  // a removed file is written again by the next save
  auto file = read_file(path_);
  if (!file) return;
  auto header = check_header(*file, FileKind::vault);
  if (!header) return;
  // The key in memory still fits after another process changed the password, because that only
  // re-wraps the same data key.
  auto plain = header->sealed.decrypt(vault_->key);
  if (!plain) return;
  auto secrets = parse_secrets(*plain);
  if (!secrets) return;
  // Secrets, envelope and stamp are replaced together, after every check has passed. On an earlier
  // return seen_ keeps its old value, so the next call tries again.
  vault_->secrets = std::move(*secrets);
  vault_->envelope = header->envelope;
  seen_ = stamp;
}

Status VaultManager::save_open() {
  auto s = vault_->save();
  // Records our own write, so that it is not taken for an outside change.
  if (s) seen_ = stamp_of(path_);
  return s;
}

Status VaultManager::remember(std::span<const std::uint8_t> key, bool flag) {
  if (flag) {
    (void)store_->save(key);  // the user can still unlock by password; nothing is lost
    return ok_status();
  }
  // Here a failure is returned, as the key would stay in the store against the user's choice.
  // create() and unlock() pass it on with the vault already open.
  return store_->remove();
}

Status VaultManager::create(std::string_view password, bool remember_key) {
  if (file_exists() || vault_) return AppError("vault.exists");
  if (char_count(password) < kMinPasswordChars) return too_short();
  SecretBytes key(kKeySize);
  random_bytes(key);
  auto envelope = Envelope::seal(password, key, kdf_);
  if (!envelope) return std::move(envelope).error();
  Vault v{path_, std::move(key), {}, *envelope};
  // Saved before it becomes vault_, so a failed write leaves the manager as it was.
  if (auto s = v.save(); !s) return s;
  vault_ = std::move(v);
  seen_ = stamp_of(path_);
  return remember(vault_->key, remember_key);
}

Status VaultManager::unlock(std::string_view password, bool remember_key) {
  if (status() != VaultStatus::locked) return AppError("vault.notLocked");
  // Taken before reading: if the file is replaced in between, the stamp is too old and the next
  // access reads it again.
  auto stamp = stamp_of(path_);
  auto file = read_file(path_);
  if (!file) return std::move(file).error();
  auto header = check_header(*file, FileKind::vault);
  if (!header) return std::move(header).error();
  auto key = header->envelope.unwrap_key(password);
  if (!key) return std::move(key).error();
  auto vault = open_with_key(path_, *file, *header, std::move(*key));
  if (!vault) return std::move(vault).error();
  vault_ = std::move(*vault);
  seen_ = stamp;
  return remember(vault_->key, remember_key);
}

// The data key stays the same, so a remembered key keeps working and the secrets need no new key.
// Backups exported earlier carry their own envelope and still open with the password of their
// time.
Status VaultManager::change_password(std::string_view current, std::string_view next) {
  if (char_count(next) < kMinPasswordChars) return too_short();
  if (auto g = guard(); !g) return g;
  // The current password must be checked against the envelope now on disk, which another process
  // may have re-wrapped.
  take_in_outside_changes();
  if (auto check = vault_->envelope.unwrap_key(current); !check) return std::move(check).error();
  auto envelope = Envelope::seal(next, vault_->key, kdf_);
  if (!envelope) return std::move(envelope).error();
  vault_->envelope = *envelope;
  return save_open();
}

Status VaultManager::authorize(std::string_view password) {
  if (auto g = guard(); !g) return g;
  take_in_outside_changes();
  if (auto check = vault_->envelope.unwrap_key(password); !check) return std::move(check).error();
  authorized_until_ = now() + kRevealWindow;
  return ok_status();
}

// The backup reuses the vault's envelope and data key, so it opens with the vault's password; the
// password given here is only checked. The bytes are returned and nothing is written.
Result<std::vector<std::uint8_t>> VaultManager::export_backup(std::string_view password,
                                                              std::string_view connections_json) {
  if (auto g = guard(); !g) return std::move(g).error();
  take_in_outside_changes();
  if (auto check = vault_->envelope.unwrap_key(password); !check) return std::move(check).error();
  SecretBytes plain = encode_backup(connections_json, vault_->secrets);
  return seal_file(kBackupMagic, vault_->envelope, vault_->key, plain);
}

Result<VaultManager::OpenedBackup> VaultManager::open_backup(std::string_view password,
                                                             std::span<const std::uint8_t> file) const {
  auto header = check_header(file, FileKind::backup);
  if (!header) return std::move(header).error();
  const KdfParams& k = header->envelope.kdf;
  // Checked before unwrap_key(), which would already pay the cost. With 65536 KiB and 3 passes the
  // limits are 262144 KiB and a product of 786432: 262144 KiB with 3 passes is just allowed, with
  // 4 it is refused.
  std::uint64_t own_cost = std::uint64_t(kdf_.memory_kib) * kdf_.iterations;
  if (k.memory_kib > std::uint64_t(kdf_.memory_kib) * kBackupCostFactor ||
      std::uint64_t(k.memory_kib) * k.iterations > own_cost * kBackupCostFactor)
    return AppError("vault.badBackup").detail("key-derivation cost above this program's limit");
  auto key = header->envelope.unwrap_key(password);
  if (!key) return std::move(key).error();
  auto plain = header->sealed.decrypt(*key);
  if (!plain) return std::move(plain).error();
  auto body = parse_backup(*plain);
  if (!body) return std::move(body).error();
  return OpenedBackup{header->envelope, std::move(*key), std::move(*body)};
}

// Merges into an open vault, or adopts the backup as the new vault when no file exists. The
// returned function undoes the step; it captures this, so the manager must stay alive and in place
// until then.
Result<std::function<void()>> VaultManager::apply_backup(OpenedBackup backup,
                                                         std::vector<std::pair<std::string, SecretString>> extra,
                                                         const std::vector<std::string>& drop) {
  if (vault_) {
    take_in_outside_changes();
    Secrets before = vault_->secrets;
    // The order sets the priority: a name in drop, the backup and extra ends with the value from
    // extra. The open vault keeps its own key and envelope.
    for (const auto& name : drop) vault_->secrets.erase(name);
    for (auto& [name, value] : backup.body.secrets) vault_->secrets.insert_or_assign(name, value);
    for (auto& [name, value] : extra) vault_->secrets.insert_or_assign(std::move(name), std::move(value));
    if (auto s = save_open(); !s) {
      vault_->secrets = std::move(before);
      return std::move(s).error();
    }
    // Shared, so that copying the returned function does not copy the secrets. Undoing puts this
    // whole map back, including over changes made since the merge.
    auto shared_before = std::make_shared<Secrets>(std::move(before));
    return std::function<void()>([this, shared_before] {
      if (!vault_) return;
      vault_->secrets = *shared_before;
      (void)save_open();
    });
  }
  // A locked vault cannot be merged without its key, and adopting the backup would overwrite its
  // secrets.
  if (file_exists()) return AppError("vault.unlockBeforeRestore");
  // The backup's key and envelope become the vault's, so from now on the backup's password opens
  // it. There are no old entries, so drop has no role here.
  Vault v{path_, std::move(backup.key), std::move(backup.body.secrets), backup.envelope};
  for (auto& [name, value] : extra) v.secrets.insert_or_assign(std::move(name), std::move(value));
  if (auto s = v.save(); !s) return std::move(s).error();
  vault_ = std::move(v);
  seen_ = stamp_of(path_);
  // Undo returns to the missing state: memory first, then the file, with a failed delete ignored.
  return std::function<void()>([this] {
    vault_.reset();
    seen_.reset();
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  });
}

// apply_backup() leaves the key store alone; this brings it in line with the vault's key
// afterwards.
Status VaultManager::remember_after_adopt(bool remember_key) {
  if (!vault_) return ok_status();
  return remember(vault_->key, remember_key);
}

// Ends the authorisation too, so it cannot carry over to the next unlock. The key store is not
// touched: a remembered key can open the vault at the next start.
void VaultManager::lock() {
  vault_.reset();
  seen_.reset();
  authorized_until_.reset();
}

}  // namespace orvendix::vault
