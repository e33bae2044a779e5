// The vault manager over the real Secret Service (gnome-keyring in the private D-Bus session of
// scripts/test-env): remembered keys, locking, the guard, password changes, backups.
#include "platform/secret/secret_service.h"
#include "store.h"
#include "vault/key_store.h"
#include "vault/manager.h"

#include "support/print_app_error.h"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace orvendix;
using namespace orvendix::vault;
namespace fs = std::filesystem;

namespace {

// Drives VaultManager over a real vault file and the real key store, and judges it by status,
// error code, secrets read back and bytes on disk. Building another manager over the same file
// stands for a restart or a second window; it comes up unlocked when the key store holds the
// vault's key. Each fixture test has its own folder, but all managers share one key store entry,
// so that entry is removed before and after every test. The last test does without the fixture and
// runs in a child process whose session bus cannot be reached.
constexpr KdfParams kFast{64, 1, 1};

// Looks only at whether the variable is set. With an address that leads nowhere the tests run and
// fail instead of being skipped.
bool keyring_available() { return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }

// A file that cannot be opened gives an empty vector, not an error.
std::vector<std::uint8_t> read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class VaultManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!keyring_available()) GTEST_SKIP() << "needs the Secret Service of scripts/test-env";
    dir = fs::temp_directory_path() / ("vault-manager-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a run that was killed may have left a folder of the same name
    // behind.
    fs::remove_all(dir);
    (void)OsKeyStore().remove();
  }
  void TearDown() override {
    // TearDown runs even after SetUp skipped the test, and then dir is still empty.
    if (!dir.empty()) fs::remove_all(dir);
    (void)OsKeyStore().remove();
  }
  VaultManager manager(KdfParams kdf = kFast) {
    // The vault file is not created here: until create or an adopted backup writes one, the
    // manager reports the vault as missing.
    return VaultManager::with_kdf(dir / "vault.bin", std::make_unique<OsKeyStore>(), kdf);
  }
  std::optional<SecretBytes> stored_key() {
    auto k = OsKeyStore().load();
    // A failed load and an absent key are different outcomes. The failure is recorded here, so a
    // test that expects no key cannot pass just because the key store did not answer.
    EXPECT_TRUE(k) << k.error().to_string();
    return k ? std::move(*k) : std::nullopt;
  }

  fs::path dir;
};

TEST_F(VaultManagerTest, RememberedKeyOpensTheVaultAtTheNextStartAndForgettingItDoesNot) {
  {
    auto m = manager();
    ASSERT_TRUE(m.create("password1", true));
    ASSERT_TRUE(m.set("conn", "secret"));
    auto key = stored_key();
    ASSERT_TRUE(key);
    EXPECT_EQ(key->size(), 32u);
  }
  {
    auto m = manager();  // "restart"
    EXPECT_EQ(m.status(), VaultStatus::unlocked);
    // get answers in two layers: the outer one says whether the vault could be asked, the inner
    // one whether the name has a secret.
    EXPECT_EQ(m.get("conn")->value().view(), "secret");
    m.lock();
    ASSERT_TRUE(m.store().remove());
    EXPECT_FALSE(stored_key());
  }
  {
    auto m = manager();
    EXPECT_EQ(m.status(), VaultStatus::locked);
    ASSERT_TRUE(m.unlock("password1", true));
    ASSERT_TRUE(stored_key());
    // Unlocking an open vault is refused with "vault.notLocked", so the vault is locked before the
    // second unlock.
    m.lock();
    // Unlocking without "remember" deletes a key remembered earlier.
    ASSERT_TRUE(m.unlock("password1", false));
    EXPECT_FALSE(stored_key());
  }
  EXPECT_EQ(manager().status(), VaultStatus::locked);
}

TEST_F(VaultManagerTest, StoredKeysOfTheWrongLengthOrValueLeaveTheVaultLocked) {
  {
    auto m = manager();
    ASSERT_TRUE(m.create("password1", false));
  }
  // 31 and 33 bytes are wrong by length; 32 has the right length but the wrong value. In each case
  // construction must neither fail nor open the vault.
  for (std::size_t n : {31u, 33u, 32u}) {
    std::vector<std::uint8_t> bogus(n, 0xAB);
    ASSERT_TRUE(OsKeyStore().save(bogus));
    EXPECT_EQ(manager().status(), VaultStatus::locked) << n;
  }
}

TEST_F(VaultManagerTest, GuardAndSecretOperationsByState) {
  auto m = manager();
  // missing
  EXPECT_EQ(m.get("a").error().code(), "vault.missing");
  // peek has no error to give: a missing vault, a locked one and an unknown name all look empty.
  // get tells the first two apart by code.
  EXPECT_FALSE(m.peek("a"));
  EXPECT_EQ(m.set("a", "1").error().code(), "vault.missing");
  // With no vault, storing nothing and removing a name both succeed because there is nothing to
  // do. Storing a real secret, one line earlier, fails.
  EXPECT_TRUE(m.set_many({}));
  EXPECT_TRUE(m.remove("a"));
  EXPECT_EQ(m.unlock("password1", false).error().code(), "vault.notLocked");
  EXPECT_EQ(m.authorize("password1").error().code(), "vault.missing");

  EXPECT_EQ(m.create("1234567", false).error().code(), "vault.passwordTooShort");
  EXPECT_EQ(m.create("1234567", false).error().params().at("n"), "8");
  ASSERT_TRUE(m.create("😀😀😀😀😀😀😀😀", false));  // 8 characters, 32 bytes
  EXPECT_EQ(m.create("password1", false).error().code(), "vault.exists");
  EXPECT_EQ(m.unlock("password1", false).error().code(), "vault.notLocked");
  // The batch names "a" twice. Entries apply in order, so "1" is replaced by "3" and the last one
  // wins.
  ASSERT_TRUE(m.set_many({{"a", SecretString("1")}, {"b", SecretString("2")}, {"a", SecretString("3")}}));
  EXPECT_EQ(m.peek("a")->view(), "3");

  // locked
  m.lock();
  EXPECT_EQ(m.get("a").error().code(), "vault.locked");
  EXPECT_FALSE(m.peek("a"));
  EXPECT_EQ(m.set_many({{"c", SecretString("1")}}).error().code(), "vault.locked");
  EXPECT_EQ(m.create("1234567", false).error().code(), "vault.exists");  // existence first
  EXPECT_EQ(m.change_password("x", "1234567").error().code(), "vault.passwordTooShort");  // length first
  // A secret that cannot be removed is never reported as removed.
  EXPECT_EQ(m.remove("a").error().code(), "vault.locked");
  EXPECT_EQ(m.unlock("password1", false).error().code(), "vault.wrongPassword");
  ASSERT_TRUE(m.unlock("😀😀😀😀😀😀😀😀", false));
  EXPECT_EQ(m.get("a")->value().view(), "3");
  ASSERT_TRUE(m.remove("a"));
  // Removing a name that is not there succeeds while the vault is open, so callers need not look
  // first.
  EXPECT_TRUE(m.remove("never-there"));
  // Locking and unlocking again shows that the removal lasts beyond the open session.
  m.lock();
  ASSERT_TRUE(m.unlock("😀😀😀😀😀😀😀😀", false));
  EXPECT_FALSE(m.peek("a"));
}

TEST_F(VaultManagerTest, PasswordChangeKeepsTheKeyAndOlderBackupsKeepTheirPassword) {
  auto m = manager();
  ASSERT_TRUE(m.create("old password", false));
  ASSERT_TRUE(m.set("conn", "pw"));
  auto backup = m.export_backup("old password", "[]");
  ASSERT_TRUE(backup) << backup.error().to_string();
  // The vault is open at this point, yet an export still asks for the right password.
  EXPECT_EQ(m.export_backup("wrong password", "[]").error().code(), "vault.wrongPassword");
  auto before = read_bytes(dir / "vault.bin");

  EXPECT_EQ(m.change_password("wrong password", "new password").error().code(), "vault.wrongPassword");
  ASSERT_TRUE(m.change_password("old password", "new password"));
  auto after = read_bytes(dir / "vault.bin");
  // The leading 108 bytes must differ once the password has changed. The comparison reads that
  // many bytes from both copies, so neither file may be shorter.
  EXPECT_FALSE(std::equal(before.begin(), before.begin() + 108, after.begin()));

  m.lock();
  EXPECT_EQ(m.unlock("old password", false).error().code(), "vault.wrongPassword");
  ASSERT_TRUE(m.unlock("new password", false));
  // A backup keeps the password it was exported under: the new one is refused and the old one
  // still opens it.
  EXPECT_EQ(m.open_backup("new password", *backup).error().code(), "vault.wrongPassword");
  auto opened = m.open_backup("old password", *backup);
  ASSERT_TRUE(opened);
  auto h = check_header(after, FileKind::vault);
  // Unwraps the key from the rewritten file with the new password and compares it with the key in
  // the old backup. Equal keys mean that the change wrapped the same data key anew.
  auto key = h->envelope.unwrap_key("new password");
  EXPECT_EQ(opened->key, *key);  // same data key
}

// Two windows of the program open at once share one vault file: a save in one must not drop what
// the other stored, removed or re-keyed since.
TEST_F(VaultManagerTest, TwoProgramsOverOneFileKeepEachOthersChanges) {
  auto a = manager();
  // Remembering the key is what lets b, c and d below open the same file without a password.
  ASSERT_TRUE(a.create("password1", true));
  ASSERT_TRUE(a.set("gone", "x"));
  auto b = manager();  // opened by the remembered key
  ASSERT_EQ(b.status(), VaultStatus::unlocked);

  ASSERT_TRUE(a.set("conn-a", "pw-a"));
  EXPECT_TRUE(b.holds("conn-a"));
  auto seen = b.get("conn-a");  // what the other window stored, without a save here first
  ASSERT_TRUE(seen && *seen);
  EXPECT_EQ((*seen)->view(), "pw-a");
  ASSERT_TRUE(a.remove("gone"));
  ASSERT_TRUE(b.set("conn-b", "pw-b"));
  // b is never told about the new password. Its authorize, save and export that follow must work
  // from what a wrote to the file.
  ASSERT_TRUE(a.change_password("password1", "password2"));
  EXPECT_TRUE(b.authorize("password2"));
  ASSERT_TRUE(b.set_many({{"conn-c", SecretString("pw-c")}}));
  auto backup = b.export_backup("password2", "[]");
  ASSERT_TRUE(backup) << backup.error().to_string();

  // An ASSERT inside the lambda leaves only the lambda, so the test goes on after a failure here.
  // The label tells which of the two calls failed.
  auto check = [&](VaultManager& m, const char* what) {
    const std::pair<const char*, const char*> expected[] = {{"conn-a", "pw-a"}, {"conn-b", "pw-b"}, {"conn-c", "pw-c"}};
    for (auto [name, value] : expected) {
      auto got = m.get(name);
      ASSERT_TRUE(got && *got) << what << ": " << name;
      EXPECT_EQ((*got)->view(), value) << what;
    }
    EXPECT_FALSE(*m.get("gone")) << what;
  };
  auto c = manager();
  // c opened by the remembered key, which proves nothing about the password. Locking it forces the
  // unlock to go through the password in the file.
  c.lock();
  ASSERT_TRUE(c.unlock("password2", false)) << "the other window's save put the old password back";
  check(c, "file");
  auto restored = c.open_backup("password2", *backup);
  ASSERT_TRUE(restored) << restored.error().to_string();
  // conn-a, conn-b and conn-c. "gone" was removed by a, and b's later saves and export must not
  // bring it back.
  EXPECT_EQ(restored->body.secrets.size(), 3u);
  // A file that is removed meanwhile is written again from what the window holds.
  fs::remove(dir / "vault.bin");
  // b writes the whole file from memory here. That password2 opens the result shows b had taken
  // over a's password change as well as its secrets.
  ASSERT_TRUE(b.set("conn-d", "pw-d"));
  auto d = manager();
  d.lock();
  ASSERT_TRUE(d.unlock("password2", false));
  check(d, "rewritten");
}

TEST_F(VaultManagerTest, AuthorizationWindowLastsTwoMinutes) {
  auto m = manager();
  auto now = std::chrono::steady_clock::now();
  // The clock captures now by reference, so adding to now moves the manager's time without
  // waiting.
  m.set_clock([&] { return now; });
  ASSERT_TRUE(m.create("password1", false));
  EXPECT_FALSE(m.authorized());
  EXPECT_EQ(m.authorize("password2").error().code(), "vault.wrongPassword");
  ASSERT_TRUE(m.authorize("password1"));
  // 119 seconds is inside the window, and two more make 121, just outside. The exact edge at 120
  // is not pinned down.
  now += std::chrono::seconds(119);
  EXPECT_TRUE(m.authorized());
  now += std::chrono::seconds(2);
  EXPECT_FALSE(m.authorized());
  ASSERT_TRUE(m.authorize("password1"));
  m.lock();
  ASSERT_TRUE(m.unlock("password1", false));
  EXPECT_FALSE(m.authorized());  // the lock cleared it
}

TEST_F(VaultManagerTest, BackupsMergeIntoAnOpenVaultOrBecomeTheVault) {
  std::vector<std::uint8_t> backup;
  {
    // The source vault has its own folder but shares the key store entry. It is created without
    // remembering, so no key of its own can open the vaults made below.
    auto source = VaultManager::with_kdf(dir / "source" / "vault.bin", std::make_unique<OsKeyStore>(), kFast);
    ASSERT_TRUE(source.create("backup password", false));
    ASSERT_TRUE(source.set_many({{"a", SecretString("from backup")}, {"b", SecretString("only in backup")}}));
    backup = *source.export_backup("backup password", R"([{"x":1}])");
  }
  // Open vault with its own password: merged, sealed under the vault's own password.
  {
    auto m = manager();
    ASSERT_TRUE(m.create("vault password", false));
    // "a" is in both the vault and the backup, "b" only in the backup and "c" only in the vault.
    // After the merge the backup's "a" wins and the other two are both present.
    ASSERT_TRUE(m.set_many({{"a", SecretString("mine")}, {"c", SecretString("kept")}}));
    auto opened = m.open_backup("backup password", backup);
    ASSERT_TRUE(opened) << opened.error().to_string();
    EXPECT_EQ(boost::json::serialize(opened->body.connections), R"([{"x":1}])");
    ASSERT_TRUE(m.apply_backup(std::move(*opened), {}));
    m.lock();
    EXPECT_EQ(m.unlock("backup password", false).error().code(), "vault.wrongPassword");
    ASSERT_TRUE(m.unlock("vault password", false));
    EXPECT_EQ(m.peek("a")->view(), "from backup");
    EXPECT_EQ(m.peek("b")->view(), "only in backup");
    EXPECT_EQ(m.peek("c")->view(), "kept");
    // Locked: refused before anything changes.
    m.lock();
    // Opening a backup needs only its bytes and its password, so it works while the vault is
    // locked. Applying it is what gets refused.
    auto again = m.open_backup("backup password", backup);
    ASSERT_TRUE(again);
    EXPECT_EQ(m.apply_backup(std::move(*again), {}).error().code(), "vault.unlockBeforeRestore");
  }
  // No vault file: the backup becomes the vault, with the backup's password.
  fs::remove(dir / "vault.bin");
  auto m = manager();
  auto opened = m.open_backup("backup password", backup);
  ASSERT_TRUE(m.apply_backup(std::move(*opened), {}));
  // Adopting a backup and remembering its key are separate steps. Without this call the next
  // manager would find no key to open with.
  ASSERT_TRUE(m.remember_after_adopt(true));
  EXPECT_TRUE(stored_key());
  EXPECT_EQ(manager().peek("b")->view(), "only in backup");  // opens from the remembered key
  m.lock();
  ASSERT_TRUE(m.unlock("backup password", false));
}

TEST_F(VaultManagerTest, ACraftedBackupCannotDemandAnExpensiveDerivation) {
  // Uses the default cost rather than kFast, so the limits are tested as they apply to a manager
  // with ordinary settings.
  auto m = manager(kDefaultKdf);
  SecretBytes key(kKeySize, 1);
  // Sealed cheaply, then its header claims 1 GiB and 10 passes (the tag no longer matches, but
  // the check must refuse before deriving anything).
  auto envelope = *Envelope::seal("password1", key, kFast);
  auto file = *seal_file(kBackupMagic, envelope, key, encode_backup("[]", {}));
  // The first pair is excessive in both numbers. 262145 KiB is one KiB above 256 MiB and is
  // refused even with a single pass. 200000 KiB is below that, but with 5 passes it comes to
  // 1000000 KiB of work, so memory alone does not decide.
  for (auto [memory, passes] : {std::pair{1048576u, 10u}, std::pair{262145u, 1u}, std::pair{200000u, 5u}}) {
    auto f = file;
    // Writes the number low byte first into bytes 24 to 27: 262145 is 0x40001 and becomes 01 00 04
    // 00. The passes follow in bytes 28 to 31 in the same way.
    for (int i = 0; i < 4; ++i) f[24 + i] = static_cast<std::uint8_t>(memory >> (8 * i));
    for (int i = 0; i < 4; ++i) f[28 + i] = static_cast<std::uint8_t>(passes >> (8 * i));
    auto opened = m.open_backup("password1", f);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code(), "vault.badBackup") << memory << " KiB x " << passes;
  }
  // The untouched file opens with the same password, so the refusals above come from the altered
  // numbers alone.
  EXPECT_TRUE(m.open_backup("password1", file));
}

// Without a session bus the key store answers "keyring". Run in a fresh process: libsecret keeps
// its connection for the life of a process.
TEST(VaultKeyStore, UnavailableSecretServiceIsAKeyringError) {
  // In this style the child starts the test program afresh instead of continuing from a fork, so
  // it inherits no connection made by earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Expectations that fail in the child would not reach this process, so the block gathers its
  // checks in one flag and reports them through the exit code.
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
        auto removed = OsKeyStore().remove();
        auto loaded = OsKeyStore().load();
        bool ok = !removed && removed.error().code() == "keyring" && removed.error().detail_text() && !loaded &&
                  loaded.error().code() == "keyring";
        // A key that may be remembered and cannot be forgotten is reported, the vault open all
        // the same; start-up without the service simply finds the vault locked.
        fs::path dir = fs::temp_directory_path() / ("vault-nokeyring-" + std::to_string(::getpid()));
        {
          auto m = VaultManager::with_kdf(dir / "vault.bin", std::make_unique<OsKeyStore>(), kFast);
          auto created = m.create("password1", false);
          ok = ok && !created && created.error().code() == "keyring" && m.is_open();
        }
        ok = ok && VaultManager::with_kdf(dir / "vault.bin", std::make_unique<OsKeyStore>(), kFast).status() ==
                       VaultStatus::locked;
        fs::remove_all(dir);
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
