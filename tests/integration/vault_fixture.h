// A data folder, the real Secret Service key store and the connection and vault commands,
// called the way the dispatcher calls them. Cheap key-derivation parameters keep tests quick.
#pragma once

#include "commands/connection/connection.h"
#include "commands/vault/vault_commands.h"
#include "dispatch.h"
#include "state.h"
#include "store.h"
#include "vault/key_store.h"
#include "vault/manager.h"

#include "support/fake_app.h"
#include "support/print_app_error.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace orvendix::test_support {

class VaultFixture : public ::testing::Test {
 public:
  static constexpr vault::KdfParams kFast{64, 1, 1};

 protected:

  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs the Secret Service of scripts/test-env";
    root = std::filesystem::temp_directory_path() /
           ("orvendix-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root);
    (void)vault::OsKeyStore().remove();
    restart();
    commands::connection::register_connection_commands(table);
  }
  void TearDown() override {
    if (!root.empty()) std::filesystem::remove_all(root);
    (void)vault::OsKeyStore().remove();
  }

  // A fresh application over the same files and key store, as at the next start of the program
  // (managed states cannot be replaced).
  void restart() {
    app = std::make_shared<FakeApp>();
    app->data_folder = root / "data" / "com.quendrax.app";
    vault_state = std::make_shared<vault::VaultState>(
        vault::VaultManager::with_kdf(app->data_folder / "vault.bin", std::make_unique<vault::OsKeyStore>(), kFast));
    app->manage(vault_state);
    app->manage(state);
  }

  // Runs a command on this thread: (resolved, value).
  std::pair<bool, boost::json::value> call(const std::string& name, const boost::json::value& args = boost::json::object()) {
    const Command* c = table.find(name);
    EXPECT_TRUE(c) << name;
    auto r = std::make_shared<RecordingResponder>();
    run_command(*c, name, args.as_object(), app, r);
    return r->get();
  }
  boost::json::value ok(const std::string& name, const boost::json::value& args = boost::json::object()) {
    auto [resolved, v] = call(name, args);
    EXPECT_TRUE(resolved) << name << ": " << boost::json::serialize(v);
    return v;
  }
  // The code of a rejected call ("" when it resolved).
  std::string code(const std::string& name, const boost::json::value& args = boost::json::object()) {
    auto [resolved, v] = call(name, args);
    if (resolved) return "";
    if (v.is_object() && v.as_object().contains("code")) return std::string(v.at("code").as_string());
    return "argument error: " + boost::json::serialize(v);
  }

  std::string read_text(const std::filesystem::path& p) const {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::filesystem::path connections_file() const { return app->data_folder / "connections.json"; }
  std::filesystem::path vault_file() const { return app->data_folder / "vault.bin"; }

  std::filesystem::path root;
  std::shared_ptr<FakeApp> app;
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::shared_ptr<vault::VaultState> vault_state;
  CommandTable table;
};

// Makes a file impossible to replace, also for root (chattr +i), for as long as the guard lives;
// false from active() where the file system cannot.
class Immutable {
 public:
  explicit Immutable(const std::filesystem::path& p) : path_(p) {
    active_ = std::system(("chattr +i '" + p.string() + "' 2>/dev/null").c_str()) == 0;
  }
  ~Immutable() {
    if (active_) (void)std::system(("chattr -i '" + path_.string() + "'").c_str());
  }
  bool active() const { return active_; }

 private:
  std::filesystem::path path_;
  bool active_;
};

// Writes a legacy entry the way another program would: as text, through secret-tool.
inline bool store_legacy(const std::string& account, const std::string& value) {
  std::string cmd = "printf %s '" + value + "' | secret-tool store --label=legacy service '" + store::keyring_service() +
                    "' username '" + account + "'";
  return std::system(cmd.c_str()) == 0;
}
inline std::string lookup_legacy(const std::string& account) {
  std::string cmd = "secret-tool lookup service '" + store::keyring_service() + "' username '" + account + "' 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[256];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

}  // namespace orvendix::test_support
