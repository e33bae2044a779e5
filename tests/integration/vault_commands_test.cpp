// The vault commands and the saved-connection commands, through the command bodies, with the real
// Secret Service (scripts/test-env) and a temporary data folder.
#include "vault_fixture.h"

#include "commands/connection/connect.h"
#include "store.h"

#include <map>
#include <set>

using namespace orvendix;
using namespace orvendix::test_support;
namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

using VaultCommands = VaultFixture;

json::value args(const char* text) { return json::parse(text); }

TEST_F(VaultCommands, StatusCreateLockAndReveal) {
  EXPECT_EQ(json::serialize(ok("vault_status")), R"({"status":"missing","authorized":false,"migrated":0})");
  // Locking a missing vault is no error and still forgets a remembered key.
  std::vector<std::uint8_t> stale(32, 1);
  ASSERT_TRUE(vault::OsKeyStore().save(stale));
  EXPECT_EQ(ok("vault_lock").at("status"), "missing");
  EXPECT_FALSE(*vault::OsKeyStore().load());

  EXPECT_EQ(code("vault_create", args(R"({"password":"short","remember":false})")), "vault.passwordTooShort");
  EXPECT_EQ(code("vault_create", args(R"({"password":"password1"})")).substr(0, 14), "argument error");
  EXPECT_EQ(json::serialize(ok("vault_create", args(R"({"password":"password1","remember":true})"))),
            R"({"status":"unlocked","authorized":false,"migrated":0})");
  ASSERT_TRUE(ok("save_connection", args(R"({"input":{"id":"c1","name":"","uri":"mongodb://u:pw@h/"}})")).is_object());
  ok("save_connection", args(R"({"input":{"id":"c2","name":"x","uri":"mongodb://u@h2/"}})"));

  EXPECT_EQ(code("vault_reveal_connection", args(R"({"id":"c1"})")), "vault.reauthRequired");
  EXPECT_EQ(code("vault_authorize", args(R"({"password":"password2"})")), "vault.wrongPassword");
  EXPECT_EQ(ok("vault_authorize", args(R"({"password":"password1"})")).at("authorized"), true);
  EXPECT_EQ(ok("vault_reveal_connection", args(R"({"id":"c1"})")), "pw");
  EXPECT_EQ(ok("vault_reveal_connection", args(R"({"id":"c2"})")), nullptr);
  EXPECT_EQ(ok("vault_reveal_connection", args(R"({"id":"c2"})")), nullptr);  // not used up

  EXPECT_EQ(json::serialize(ok("vault_lock")), R"({"status":"locked","authorized":false,"migrated":0})");
  EXPECT_FALSE(*vault::OsKeyStore().load());
  EXPECT_EQ(code("vault_reveal_connection", args(R"({"id":"c1"})")), "vault.reauthRequired");
  EXPECT_EQ(code("vault_unlock", args(R"({"password":"password2","remember":false})")), "vault.wrongPassword");
  ok("vault_unlock", args(R"({"password":"password1","remember":true})"));
  EXPECT_EQ(code("vault_unlock", args(R"({"password":"password1","remember":true})")), "vault.notLocked");

  EXPECT_EQ(code("vault_change_password", args(R"({"current":"password1","new":"1234567"})")),
            "vault.passwordTooShort");
  EXPECT_EQ(ok("vault_change_password", args(R"({"current":"password1","new":"password2"})")).at("status"),
            "unlocked");
  restart();  // remembered: opens without a password
  EXPECT_EQ(ok("vault_status").at("status"), "unlocked");
  ok("vault_lock");
  ok("vault_unlock", args(R"({"password":"password2","remember":false})"));
}

TEST_F(VaultCommands, SavedConnectionsKeepPasswordsOnlyInTheVault) {
  // A password while there is no vault: nothing is written.
  EXPECT_EQ(code("save_connection", args(R"({"input":{"name":"a","uri":"mongodb://u:pw@h/"}})")), "vault.missing");
  EXPECT_FALSE(fs::exists(connections_file()));
  // No user, no vault: fine.
  auto plain = ok("save_connection", args(R"({"input":{"name":"  ","uri":"mongodb://h1:1,h2:2/db"}})"));
  EXPECT_EQ(plain.at("name"), "h1:1,h2:2");
  EXPECT_EQ(plain.at("id").as_string().size(), 36u);
  EXPECT_EQ(plain.at("lastUsed"), nullptr);

  ok("vault_create", args(R"({"password":"password1","remember":false})"));
  auto saved = ok("save_connection", args(R"({"input":{"id":"c1","name":" a ","uri":"mongodb://u:p%40w@h/","favorite":true}})"));
  EXPECT_EQ(json::serialize(saved),
            R"({"id":"c1","name":" a ","uri":"mongodb://u@h/","color":null,"favorite":true,"lastUsed":null})");
  EXPECT_EQ(vault_state->manager.peek("c1")->view(), "p%40w");
  EXPECT_EQ(read_text(connections_file()).find("p%40w"), std::string::npos);
  EXPECT_EQ(json::serialize(ok("get_saved_connection_uri", args(R"({"id":"c1"})"))),
            R"({"uri":"mongodb://u@h/","hasPassword":true})");
  EXPECT_EQ(code("get_saved_connection_uri", args(R"({"id":"nope"})")), "conn.savedNotFound");

  // Editing keeps the place and lastUsed; keepPassword keeps the stored password.
  ASSERT_TRUE(store::touch(*app, "c1"));
  auto used = store::find(*app, "c1")->last_used;
  ok("save_connection", args(R"({"input":{"id":"c1","name":"b","uri":"mongodb://u@h/","keepPassword":true}})"));
  EXPECT_EQ(store::load_all(*app)->back().id, "c1");
  EXPECT_EQ(store::find(*app, "c1")->last_used, used);
  EXPECT_EQ(vault_state->manager.peek("c1")->view(), "p%40w");

  // While locked, a password that would have to be removed or stored is refused; nothing changes.
  ok("vault_lock");
  std::string before = read_text(connections_file());
  EXPECT_EQ(code("save_connection", args(R"({"input":{"id":"c1","name":"b","uri":"mongodb://u@h/"}})")),
            "vault.locked");
  EXPECT_EQ(code("save_connection", args(R"({"input":{"id":"c1","name":"b","uri":"mongodb://u:new@h/"}})")),
            "vault.locked");
  EXPECT_EQ(code("delete_saved_connection", args(R"({"id":"c1"})")), "vault.locked");
  EXPECT_EQ(read_text(connections_file()), before);
  // Locked, the stored password is still reported, so that an edit (a rename) saved from the form
  // keeps it rather than removing it once the vault is unlocked; keeping needs no vault.
  EXPECT_EQ(json::serialize(ok("get_saved_connection_uri", args(R"({"id":"c1"})"))),
            R"({"uri":"mongodb://u@h/","hasPassword":true})");
  ok("save_connection", args(R"({"input":{"id":"c1","name":"renamed","uri":"mongodb://u@h/","keepPassword":true}})"));
  // An entry without a user needs no vault.
  ok("save_connection", args(R"({"input":{"id":"c3","name":"c","uri":"mongodb://h3/"}})"));
  ok("delete_saved_connection", args(R"({"id":"c3"})"));

  ok("vault_unlock", args(R"({"password":"password1","remember":false})"));
  EXPECT_EQ(vault_state->manager.peek("c1")->view(), "p%40w");
  ok("save_connection", args(R"({"input":{"id":"c1","name":"b","uri":"mongodb://u@h/"}})"));
  EXPECT_FALSE(vault_state->manager.holds("c1"));
  ok("save_connection", args(R"({"input":{"id":"c1","name":"b","uri":"mongodb://u:x@h/"}})"));
  EXPECT_EQ(ok("delete_saved_connection", args(R"({"id":"c1"})")), nullptr);
  EXPECT_FALSE(vault_state->manager.holds("c1"));
  EXPECT_EQ(ok("delete_saved_connection", args(R"({"id":"nobody"})")), nullptr);

  // A file that cannot be written: a new entry's password does not stay in the vault.
  {
    Immutable frozen(connections_file());
    if (frozen.active()) {
      EXPECT_EQ(code("save_connection", args(R"({"input":{"id":"n0","name":"n","uri":"mongodb://u:pw@h/"}})")), "io");
      EXPECT_FALSE(vault_state->manager.holds("n0"));
    }
  }

  // A damaged file is never rewritten, and a password is not stored on its way to it.
  std::ofstream(connections_file()) << "[{";
  EXPECT_EQ(code("save_connection", args(R"({"input":{"name":"n","uri":"mongodb://h/"}})")), "json");
  EXPECT_EQ(code("save_connection", args(R"({"input":{"id":"n1","name":"n","uri":"mongodb://u:pw@h/"}})")), "json");
  EXPECT_FALSE(vault_state->manager.holds("n1"));
  EXPECT_EQ(code("delete_saved_connection", args(R"({"id":"x"})")), "json");
  EXPECT_EQ(code("list_saved_connections"), "json");
  EXPECT_EQ(read_text(connections_file()), "[{");
}

// A backup of `connections` (JSON text) and `secrets`, sealed with `password` by a separate vault.
std::vector<std::uint8_t> make_backup(const fs::path& dir, const std::string& password, const std::string& connections,
                                      std::vector<std::pair<std::string, vault::SecretString>> secrets) {
  auto m = vault::VaultManager::with_kdf(dir / "vault.bin", std::make_unique<vault::OsKeyStore>(), VaultFixture::kFast);
  EXPECT_TRUE(m.create(password, true));
  EXPECT_TRUE(m.set_many(std::move(secrets)));
  auto bytes = *m.export_backup(password, connections);
  (void)m.store().remove();
  return bytes;
}

void write_file(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A file a newer version wrote keeps the keys this version does not know through every rewrite
// (an edit, a use, another entry's removal, a backup and its restore), while a password given
// in the string still goes to the vault only.
TEST_F(VaultCommands, KeysOfANewerVersionStayThroughEveryRewrite) {
  fs::create_directories(app->data_folder);
  const std::string tunnel = R"({"host":"jump","port":22,"hops":[1.5,null,{"user":"me"}]})";
  std::ofstream(connections_file()) << R"([{"id":"a","name":"a","uri":"mongodb://h/","tunnel":)" << tunnel
                                    << R"(,"tags":["prod"]},{"id":"b","name":"b","uri":"mongodb://h2/","group":"g"}])";
  ok("vault_create", args(R"({"password":"password1","remember":false})"));
  // {id: unknown keys as compact JSON} of the file as written.
  auto unknown = [&] {
    std::map<std::string, std::string> out;
    const json::value file = json::parse(read_text(connections_file()));
    for (const auto& e : file.as_array()) {
      json::object rest;
      for (const auto& kv : e.as_object())
        if (!std::set<std::string_view>{"id", "name", "uri", "color", "favorite", "lastUsed"}.count(kv.key()))
          rest.emplace(kv.key(), kv.value());
      out[std::string(e.at("id").as_string())] = json::serialize(rest);
    }
    return out;
  };
  using Keys = std::map<std::string, std::string>;
  // Compact, as the helper writes them (key order kept).
  const Keys before{{"a", json::serialize(json::parse(R"({"tunnel":)" + tunnel + R"(,"tags":["prod"]})"))},
                    {"b", R"({"group":"g"})"}};

  auto saved = ok("save_connection", args(R"({"input":{"id":"a","name":"renamed","uri":"mongodb://u:pw@h/","color":"#ff6b6b"}})"));
  EXPECT_EQ(unknown(), before);
  EXPECT_EQ(read_text(connections_file()).find("pw@"), std::string::npos);
  EXPECT_EQ(vault_state->manager.peek("a")->view(), "pw");
  EXPECT_EQ(store::find(*app, "a")->uri, "mongodb://u@h/");
  EXPECT_EQ(saved.at("tunnel"), json::parse(tunnel));
  ASSERT_TRUE(store::touch(*app, "a"));
  ok("save_connection", args(R"({"input":{"id":"c","name":"new","uri":"mongodb://h3/"}})"));
  Keys with_new = before;
  with_new["c"] = "{}";
  EXPECT_EQ(unknown(), with_new);
  ok("delete_saved_connection", args(R"({"id":"c"})"));
  EXPECT_EQ(unknown(), before);

  std::string path = (root / "out" / "b.qnvault").string();
  ok("vault_backup", json::value{{"password", "password1"}, {"path", path}});
  fs::remove_all(app->data_folder);
  restart();
  ok("vault_restore", json::value{{"password", "password1"}, {"path", path}, {"remember", false}});
  EXPECT_EQ(unknown(), before);
  EXPECT_EQ(read_text(connections_file()).find("pw@"), std::string::npos);
  EXPECT_EQ(vault_state->manager.peek("a")->view(), "pw");
}

// The options that carry passwords (key file, proxy, and the legacy aliases) live in the vault as
// the user-info password does, under "<id>:<option>"; the saved string keeps "****" in their place.
TEST_F(VaultCommands, SecretOptionsLiveInTheVaultLikeThePassword) {
  const std::string kc = "c1:tlsCertificateKeyFilePassword", px = "c1:proxyPassword";
  EXPECT_EQ(code("save_connection", args(R"({"input":{"id":"c1","name":"a","uri":"mongodb://h/?tlsCertificateKeyFilePassword=k3y"}})")),
            "vault.missing");
  ok("vault_create", args(R"({"password":"password1","remember":false})"));
  auto saved = ok("save_connection", args(R"({"input":{"id":"c1","name":"a","uri":)"
                                          R"("mongodb://u:pw@h/?tls=true&TLSCertificateKeyFilePassword=k%263y&proxyPassword=pr0xy&appName=x"}})"));
  EXPECT_EQ(saved.at("uri"), "mongodb://u@h/?tls=true&TLSCertificateKeyFilePassword=****&proxyPassword=****&appName=x");
  EXPECT_EQ(vault_state->manager.peek(kc)->view(), "k%263y");
  EXPECT_EQ(vault_state->manager.peek(px)->view(), "pr0xy");
  EXPECT_EQ(vault_state->manager.peek("c1")->view(), "pw");
  for (const char* secret : {"k%263y", "pr0xy"}) {
    EXPECT_EQ(read_text(connections_file()).find(secret), std::string::npos) << secret;
    EXPECT_EQ(json::serialize(ok("list_saved_connections")).find(secret), std::string::npos) << secret;
  }
  // Connecting puts the values back where the placeholders stand.
  {
    std::lock_guard lock(vault_state->mutex);
    EXPECT_EQ(store::get_with_secret(*app, vault_state->manager, "c1")->uri,
              "mongodb://u:pw@h/?tls=true&TLSCertificateKeyFilePassword=k%263y&proxyPassword=pr0xy&appName=x");
  }
  // So does a test or connect from the form, which shows the saved string; only for its own server.
  const desktop::App& app_ref = *app;
  EXPECT_EQ(*commands::connection::fill_password(*vault_state, app_ref, "mongodb://u@h/?proxyPassword=****&tls=true",
                                                 std::string("c1")),
            "mongodb://u:pw@h/?proxyPassword=pr0xy&tls=true");
  EXPECT_EQ(*commands::connection::fill_password(*vault_state, app_ref, "mongodb://u@other/?proxyPassword=****",
                                                 std::string("c1")),
            "mongodb://u@other/?proxyPassword=****");

  // An edit that keeps the placeholders keeps the values; a new value replaces one; a removed
  // option takes its value out of the vault.
  ok("save_connection", args(R"({"input":{"id":"c1","name":"b","keepPassword":true,"uri":)"
                             R"("mongodb://u@h/?tls=true&tlsCertificateKeyFilePassword=****&proxyPassword=****"}})"));
  EXPECT_EQ(vault_state->manager.peek(kc)->view(), "k%263y");
  EXPECT_EQ(vault_state->manager.peek(px)->view(), "pr0xy");
  ok("save_connection", args(R"({"input":{"id":"c1","name":"b","keepPassword":true,"uri":)"
                             R"("mongodb://u@h/?tls=true&tlsCertificateKeyFilePassword=new"}})"));
  EXPECT_EQ(vault_state->manager.peek(kc)->view(), "new");
  EXPECT_FALSE(vault_state->manager.holds(px));

  // Locked: storing or dropping one is refused, keeping it is not.
  ok("vault_lock");
  EXPECT_EQ(code("save_connection", args(R"({"input":{"id":"c1","name":"b","keepPassword":true,"uri":"mongodb://u@h/?tls=true"}})")),
            "vault.locked");
  EXPECT_EQ(code("save_connection", args(R"({"input":{"id":"c1","name":"b","keepPassword":true,"uri":)"
                                         R"("mongodb://u@h/?tls=true&tlsCertificateKeyFilePassword=x"}})")),
            "vault.locked");
  ok("save_connection", args(R"({"input":{"id":"c1","name":"c","keepPassword":true,"uri":)"
                             R"("mongodb://u@h/?tls=true&tlsCertificateKeyFilePassword=****"}})"));
  ok("vault_unlock", args(R"({"password":"password1","remember":false})"));
  EXPECT_EQ(vault_state->manager.peek(kc)->view(), "new");

  // The legacy aliases, on an entry without a user; deleting the entry takes them away.
  ok("save_connection", args(R"({"input":{"id":"c2","name":"l","uri":)"
                             R"("mongodb://h/?sslClientCertificateKeyPassword=a1&sslPEMKeyPassword=b2"}})"));
  EXPECT_EQ(store::find(*app, "c2")->uri, "mongodb://h/?sslClientCertificateKeyPassword=****&sslPEMKeyPassword=****");
  EXPECT_EQ(vault_state->manager.peek("c2:sslClientCertificateKeyPassword")->view(), "a1");
  EXPECT_EQ(vault_state->manager.peek("c2:sslPEMKeyPassword")->view(), "b2");
  ok("vault_lock");
  EXPECT_EQ(code("delete_saved_connection", args(R"({"id":"c2"})")), "vault.locked");
  ok("vault_unlock", args(R"({"password":"password1","remember":false})"));
  ok("delete_saved_connection", args(R"({"id":"c2"})"));
  EXPECT_FALSE(vault_state->manager.holds("c2:sslClientCertificateKeyPassword"));
  EXPECT_FALSE(vault_state->manager.holds("c2:sslPEMKeyPassword"));
  ok("delete_saved_connection", args(R"({"id":"c1"})"));
  EXPECT_FALSE(vault_state->manager.holds(kc));

  // A restored record that carries a value in its string: moved into the vault as well.
  auto backup = make_backup(root / "other", "backup pass",
                            R"([{"id":"r","name":"r","uri":"mongodb://h/?proxyPassword=in-uri"}])", {});
  std::string bpath = (root / "in.qnvault").string();
  write_file(bpath, backup);
  ok("vault_restore", json::value{{"password", "backup pass"}, {"path", bpath}, {"remember", false}});
  EXPECT_EQ(store::find(*app, "r")->uri, "mongodb://h/?proxyPassword=****");
  EXPECT_EQ(vault_state->manager.peek("r:proxyPassword")->view(), "in-uri");
}

TEST_F(VaultCommands, BackupAndRestore) {
  std::string path = (root / "out" / "b.qnvault").string();
  EXPECT_EQ(code("vault_backup", json::value{{"password", "password1"}, {"path", path}}), "vault.missing");
  ok("vault_create", args(R"({"password":"password1","remember":false})"));
  EXPECT_EQ(ok("vault_backup", json::value{{"password", "password1"}, {"path", path}}), 0);
  EXPECT_EQ(code("vault_backup", json::value{{"password", "password2"}, {"path", path}}), "vault.wrongPassword");
  // A folder where the file should go, or be read from: a file error.
  EXPECT_EQ(code("vault_backup", json::value{{"password", "password1"}, {"path", root.string()}}), "io");
  EXPECT_EQ(code("vault_restore", json::value{{"password", "password1"}, {"path", root.string()}, {"remember", false}}),
            "io");

  ok("save_connection", args(R"({"input":{"id":"a","name":"a","uri":"mongodb://h/"}})"));
  ok("save_connection", args(R"({"input":{"id":"b","name":"b","uri":"mongodb://u:pb@h/"}})"));
  // Three connections, two of them already saved; one carries its password in its string.
  auto backup = make_backup(root / "other", "backup pass",
                            R"([{"id":"a","name":"a2","uri":"mongodb://h/","color":null,"favorite":false,"lastUsed":null},)"
                            R"({"id":"b","name":"b2","uri":"mongodb://u@h/","color":null,"favorite":false,"lastUsed":null},)"
                            R"({"id":"c","name":"c","uri":"mongodb://u:in-uri@h/","color":null,"favorite":true,"lastUsed":9}])",
                            {{"b", vault::SecretString("pb2")}});
  std::string bpath = (root / "in.qnvault").string();
  write_file(bpath, backup);

  EXPECT_EQ(code("vault_restore", json::value{{"password", "wrong pass"}, {"path", bpath}, {"remember", false}}),
            "vault.wrongPassword");
  EXPECT_EQ(code("vault_restore", json::value{{"password", "x"}, {"path", (root / "none").string()}, {"remember", false}}),
            "io");
  auto restored = ok("vault_restore", json::value{{"password", "backup pass"}, {"path", bpath}, {"remember", false}});
  EXPECT_EQ(json::serialize(restored),
            R"({"connections":3,"vault":{"status":"unlocked","authorized":false,"migrated":0}})");
  auto list = store::load_all(*app);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].name, "a2");
  EXPECT_EQ((*list)[2].uri, "mongodb://u@h/");  // the password moved into the vault
  EXPECT_EQ(vault_state->manager.peek("c")->view(), "in-uri");
  EXPECT_EQ(vault_state->manager.peek("b")->view(), "pb2");

  // The program's own backup restores into a fresh data folder as the vault, remembered.
  EXPECT_EQ(ok("vault_backup", json::value{{"password", "password1"}, {"path", path}}), 3);
  ok("vault_lock");
  EXPECT_EQ(code("vault_restore", json::value{{"password", "password1"}, {"path", path}, {"remember", true}}),
            "vault.unlockBeforeRestore");
  fs::remove_all(app->data_folder);
  restart();
  auto adopted = ok("vault_restore", json::value{{"password", "password1"}, {"path", path}, {"remember", true}});
  EXPECT_EQ(adopted.at("connections"), 3);
  restart();
  EXPECT_EQ(ok("vault_status").at("status"), "unlocked");
  EXPECT_EQ(vault_state->manager.peek("c")->view(), "in-uri");
}

// A restored entry without a password of its own keeps the one stored for the entry it replaces
// only while both name the same server and login: an older backup must not send today's
// password to yesterday's server.
TEST_F(VaultCommands, ARestoredEntryKeepsAStoredPasswordOnlyForItsOwnLogin) {
  ok("vault_create", args(R"({"password":"password1","remember":false})"));
  ok("save_connection", args(R"({"input":{"id":"moved","name":"m","uri":"mongodb://u:today@new-host/"}})"));
  ok("save_connection", args(R"({"input":{"id":"same","name":"s","uri":"mongodb://u:kept@h/"}})"));
  ok("save_connection", args(R"({"input":{"id":"given","name":"g","uri":"mongodb://u:mine@h2/"}})"));
  auto backup = make_backup(root / "other", "backup pass",
                            R"([{"id":"moved","name":"m","uri":"mongodb://u@old-host/"},)"
                            R"({"id":"same","name":"s","uri":"mongodb://u@h/?appName=x"},)"
                            R"({"id":"given","name":"g","uri":"mongodb://u@h3/"}])",
                            {{"given", vault::SecretString("from-backup")}});
  std::string bpath = (root / "in.qnvault").string();
  write_file(bpath, backup);
  ok("vault_restore", json::value{{"password", "backup pass"}, {"path", bpath}, {"remember", false}});
  EXPECT_FALSE(vault_state->manager.holds("moved"));
  EXPECT_EQ(vault_state->manager.peek("same")->view(), "kept");
  EXPECT_EQ(vault_state->manager.peek("given")->view(), "from-backup");
  EXPECT_EQ(store::find(*app, "moved")->uri, "mongodb://u@old-host/");
}

TEST_F(VaultCommands, AFailedRestoreChangesNothing) {
  ok("vault_create", args(R"({"password":"password1","remember":false})"));
  ok("save_connection", args(R"({"input":{"id":"a","name":"a","uri":"mongodb://u:pa@h/"}})"));
  std::string bpath = (root / "in.qnvault").string();
  auto restore = [&] {
    return code("vault_restore", json::value{{"password", "backup pass"}, {"path", bpath}, {"remember", false}});
  };
  // Connections that are not saved-connection records.
  write_file(bpath, make_backup(root / "o1", "backup pass", R"([{"id":"a"}])", {{"a", vault::SecretString("new")}}));
  std::string vault_before = read_text(vault_file()), conns_before = read_text(connections_file());
  EXPECT_EQ(restore(), "vault.badBackup");
  write_file(bpath, make_backup(root / "o2", "backup pass", R"({"a":1})", {{"a", vault::SecretString("new")}}));
  EXPECT_EQ(restore(), "vault.badBackup");
  EXPECT_EQ(read_text(vault_file()), vault_before);
  EXPECT_EQ(read_text(connections_file()), conns_before);
  // An unreadable connections file: the vault keeps its secrets.
  write_file(bpath, make_backup(root / "o3", "backup pass", "[]", {{"a", vault::SecretString("new")}}));
  std::ofstream(connections_file()) << "not json";
  EXPECT_EQ(restore(), "json");
  EXPECT_EQ(read_text(vault_file()), vault_before);
  EXPECT_EQ(vault_state->manager.peek("a")->view(), "pa");
  // A connections file that cannot be replaced once the vault was written: the vault is put back.
  std::ofstream(connections_file(), std::ios::trunc) << conns_before;
  write_file(bpath, make_backup(root / "o4", "backup pass",
                                R"([{"id":"b","name":"b","uri":"mongodb://u@h2/","color":null,"favorite":false,"lastUsed":null}])",
                                {{"a", vault::SecretString("new")}, {"b", vault::SecretString("pb")}}));
  {
    Immutable frozen(connections_file());
    if (frozen.active()) {
      EXPECT_EQ(restore(), "io");
      EXPECT_EQ(vault_state->manager.peek("a")->view(), "pa");
      EXPECT_FALSE(vault_state->manager.peek("b"));
      EXPECT_EQ(read_text(connections_file()), conns_before);
    }
  }
  // The same backup restores once the file is gone.
  fs::remove(connections_file());
  EXPECT_EQ(restore(), "");
  EXPECT_EQ(vault_state->manager.peek("a")->view(), "new");
}

TEST_F(VaultCommands, LegacyEntriesMoveIntoTheVaultAndOnlyMovedOnesAreDeleted) {
  ok("vault_create", args(R"({"password":"password1","remember":false})"));
  ok("save_connection", args(R"({"input":{"id":"c1","name":"a","uri":"mongodb://u@h/"}})"));
  ok("save_connection", args(R"({"input":{"id":"c2","name":"b","uri":"mongodb://h/"}})"));
  ASSERT_TRUE(vault_state->manager.set("ai:openai", "vault-key-wins"));
  ok("vault_lock");
  ASSERT_TRUE(store_legacy("c1", "legacy-pw"));
  ASSERT_TRUE(store_legacy("ai-key-openai", "old-openai"));
  ASSERT_TRUE(store_legacy("ai-key-anthropic", "old-anthropic"));
  ASSERT_TRUE(store_legacy("unrelated", "stays"));

  auto unlocked = ok("vault_unlock", args(R"({"password":"password1","remember":false})"));
  EXPECT_EQ(unlocked.at("migrated"), 2);
  EXPECT_EQ(vault_state->manager.peek("c1")->view(), "legacy-pw");
  EXPECT_EQ(vault_state->manager.peek("ai:anthropic")->view(), "old-anthropic");
  EXPECT_EQ(vault_state->manager.peek("ai:openai")->view(), "vault-key-wins");
  EXPECT_EQ(lookup_legacy("c1"), "");
  EXPECT_EQ(lookup_legacy("ai-key-openai"), "");  // its value was already in the vault
  EXPECT_EQ(lookup_legacy("ai-key-anthropic"), "");
  EXPECT_EQ(lookup_legacy("unrelated"), "stays");
  (void)std::system(("secret-tool clear service '" + store::keyring_service() + "' username unrelated").c_str());
  ok("vault_lock");
  EXPECT_EQ(ok("vault_unlock", args(R"({"password":"password1","remember":false})")).at("migrated"), 0);
}

}  // namespace
