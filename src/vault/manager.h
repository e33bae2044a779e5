// The vault manager: the one owner of "vault.bin", of the data key while the vault is open, and
// of the key store that remembers that key for the user who asks. Shared as VaultState, a mutex
// around one manager: callers hold the mutex for a whole operation. Operations marked "derives"
// run Argon2id (about 64 MiB, a few hundred ms): never on the GTK thread.
#pragma once

#include "error.h"
#include "vault/format.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvendix::vault {

// Where the data key is remembered between runs.
class KeyStore {
 public:
  virtual ~KeyStore() = default;
  // The stored bytes; none when nothing is stored.
  virtual Result<std::optional<SecretBytes>> load() = 0;
  virtual Status save(std::span<const std::uint8_t> key) = 0;
  // A missing entry counts as deleted.
  virtual Status remove() = 0;
};

// An opened vault.
struct Vault {
  std::filesystem::path path;
  SecretBytes key;
  Secrets secrets;
  Envelope envelope;

  // Seals the secrets under the data key and replaces the file atomically.
  Status save() const;
};

enum class VaultStatus { missing, locked, unlocked };
std::string_view to_string(VaultStatus s);

// Which version of the vault file is on disk: every save replaces the file (a new inode).
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> stamp_of(const std::filesystem::path& path);

class VaultManager {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Opens the vault at once when the file exists and the store holds a 32-byte key that opens it
  // (no key derivation); stays locked on any failure. Never fails.
  static VaultManager with_kdf(std::filesystem::path path, std::unique_ptr<KeyStore> store, KdfParams kdf);

  const std::filesystem::path& path() const { return path_; }
  KeyStore& store() { return *store_; }
  const KdfParams& kdf() const { return kdf_; }
  bool is_open() const { return vault_.has_value(); }
  bool file_exists() const;
  VaultStatus status() const;
  // An open vault whose reveal window has not run out.
  bool authorized() const;

  // "vault.locked" when the file exists, "vault.missing" otherwise; ok while open.
  Status guard() const;

  // A copy of the secret, none when the vault has no such name; guarded. Like every operation that
  // writes the file, it first takes in a version saved by another running copy of the program.
  Result<std::optional<SecretString>> get(std::string_view name);
  // The secret when the vault is open and holds it; never an error, reads no file.
  std::optional<SecretString> peek(std::string_view name) const;
  bool holds(std::string_view name);
  // Inserts or replaces, then saves; guarded.
  Status set(std::string_view name, std::string_view value);
  // Later pairs win; one save. An empty list succeeds at once.
  Status set_many(std::vector<std::pair<std::string, SecretString>> pairs);
  // Removes and saves when the vault holds the name. Success while no vault file exists;
  // "vault.locked" while the file exists but is locked (the secret cannot be removed then).
  Status remove(std::string_view name);

  // derives. "vault.exists", "vault.passwordTooShort" (n=8), then a new vault with a random key.
  // With `remember` off a key remembered earlier is deleted: a failure to delete is answered as
  // "keyring" (the vault is open all the same); a failure to remember is dropped.
  Status create(std::string_view password, bool remember);
  // derives. "vault.notLocked" unless locked; "io"; the file layer's errors; then the key is
  // remembered or forgotten as for create.
  Status unlock(std::string_view password, bool remember);
  // derives twice. "vault.passwordTooShort" first, then guard, "vault.wrongPassword".
  Status change_password(std::string_view current, std::string_view next);
  // derives. Opens the reveal window for 120 s.
  Status authorize(std::string_view password);
  // derives. The sealed backup of `connections_json` and every secret, under the vault's own
  // envelope (it opens with the current password).
  Result<std::vector<std::uint8_t>> export_backup(std::string_view password, std::string_view connections_json);

  // Opening a backup (derives): the header check, then a cap on the derivation cost (a crafted
  // file must not hold the program for minutes: at most 4 times the manager's own memory and
  // memory x passes; "vault.badBackup" above), then the password and the body.
  struct OpenedBackup {
    Envelope envelope;
    SecretBytes key;
    BackupBody body;
  };
  Result<OpenedBackup> open_backup(std::string_view password, std::span<const std::uint8_t> file) const;
  // Applies an opened backup's secrets: merged into the open vault (its own key and password
  // kept), or, when there is no vault file, adopted as the vault (its password becomes the
  // vault's). "vault.unlockBeforeRestore" while locked. On a failed save nothing changes.
  // The returned undo puts the vault back as it was (used when a later step of a restore fails).
  // `drop` names secrets of the open vault to remove in the same save (a restored entry whose
  // stored password belonged to another login).
  Result<std::function<void()>> apply_backup(OpenedBackup backup,
                                             std::vector<std::pair<std::string, SecretString>> extra,
                                             const std::vector<std::string>& drop = {});
  // After a successful adoption: remember (or forget) the key as `remember` says.
  Status remember_after_adopt(bool remember);

  // Drops the open vault (key and secrets wiped) and the reveal window.
  void lock();

  // The monotonic clock of the reveal window (tests move it).
  void set_clock(Clock clock) { clock_ = std::move(clock); }

 private:
  VaultManager(std::filesystem::path path, std::unique_ptr<KeyStore> store, KdfParams kdf)
      : path_(std::move(path)), store_(std::move(store)), kdf_(kdf) {}
  Status remember(std::span<const std::uint8_t> key, bool flag);
  // Another running copy of the program may have saved the vault since this one last read or
  // wrote it: when the file on disk is another version that opens under the open vault's key, its
  // secrets and envelope replace the ones held here, so that the next save does not drop them.
  void take_in_outside_changes();
  // Saves the open vault and notes the version written.
  Status save_open();
  std::chrono::steady_clock::time_point now() const {
    return clock_ ? clock_() : std::chrono::steady_clock::now();
  }

  std::filesystem::path path_;
  std::unique_ptr<KeyStore> store_;
  KdfParams kdf_;
  std::optional<Vault> vault_;
  // The version of the file the open vault was read from or last written as.
  std::optional<FileStamp> seen_;
  std::optional<std::chrono::steady_clock::time_point> authorized_until_;
  Clock clock_;
};

// The managed state handed to commands as "vault".
struct VaultState {
  explicit VaultState(VaultManager m) : manager(std::move(m)) {}
  std::mutex mutex;
  VaultManager manager;
};

// Passwords of fewer than 8 Unicode scalar values are refused.
inline constexpr std::size_t kMinPasswordChars = 8;
std::size_t char_count(std::string_view utf8);

}  // namespace orvendix::vault
