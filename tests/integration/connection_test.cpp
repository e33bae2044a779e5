// Connecting, testing and disconnecting against the FerretDB test server (scripts/test-env), and
// against scripted wire replies (tests/mock/mongo_topology_mock.py) for what FerretDB cannot say
// of itself: a replica-set member's and a query router's hello.
#include "vault_fixture.h"

#include "commands/metrics/commands.h"
#include "commands/metrics/monitor.h"

#include "store.h"
#include "support/child_process.h"
#include "support/closed_port.h"
#include "support/mongo_mock.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <map>

using namespace orvendix;
using namespace orvendix::test_support;
namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

// Runs the connection commands by name against live servers and compares their JSON answers with
// the state they leave behind. A test usually takes the connId that connect returns, uses it to
// look up the client or the monitor in the shared state, and hands it back to disconnect, so that
// the list of active connections has a known size for the next check. Server addresses come from
// environment variables, and the fixture skips its tests when the main one is missing. Scripted
// replies and the TLS server come from child processes started by helper classes. Where a saved
// login carries a password, the vault is created before the entry is saved.
json::value args(const char* text) { return json::parse(text); }

// The test server's address, or "" (the test is skipped).
std::string server_uri() {
  // getenv gives a null pointer for an unset variable, and a std::string must not be built from
  // null, so that case becomes "".
  const char* uri = std::getenv("ORVENDIX_TEST_MONGO_URI");
  return uri ? uri : "";
}
std::string server_port() {
  const char* port = std::getenv("ORVENDIX_TEST_FERRETDB_PORT");
  return port ? port : "";
}

using test_support::closed_port;

class Connections : public VaultFixture {
 protected:
  void SetUp() override {
    VaultFixture::SetUp();
    // A skip in the base SetUp returns from that function only, so it has to be looked for here
    // before going on.
    if (IsSkipped()) return;
    if (server_uri().empty()) GTEST_SKIP() << "needs the test server of scripts/test-env";
  }
  // Also the name the tests expect for a connection that has none of its own: a missing name, "",
  // " " and " \t" are each shown as this host and port.
  std::string host() const { return "127.0.0.1:" + server_port(); }
};

TEST_F(Connections, ConnectTestAndDisconnectOnTheTestServer) {
  auto tested = ok("test_connection", json::value{{"uri", server_uri()}});
  // The whole text is compared, so the order of the fields counts too, and a standalone server
  // must give an empty host list and a null set name.
  EXPECT_EQ(json::serialize(tested), R"({"version":"7.0.42","topology":"Standalone","hosts":[],"setName":null})");
  // Testing a connection must leave nothing registered.
  EXPECT_EQ(ok("list_active_connections"), json::array());

  // A name with visible characters is kept exactly, outer blanks included; only one made of blanks
  // gives way to the host.
  auto a = ok("connect", json::value{{"uri", server_uri()}, {"name", "  my server "}});
  auto b = ok("connect", json::value{{"uri", server_uri()}, {"name", " \t"}});
  std::string id_a(a.at("connId").as_string()), id_b(b.at("connId").as_string());
  EXPECT_EQ(id_a.size(), 36u);
  // Both were opened with the same URI, so an id cannot be derived from the address.
  EXPECT_NE(id_a, id_b);
  EXPECT_EQ(a.at("name"), "  my server ");
  EXPECT_EQ(b.at("name"), host().c_str());
  EXPECT_EQ(a.at("server").at("version"), "7.0.42");
  // A page loaded again (its web process ended) shows each as connecting answered.
  auto listed = ok("list_active_connections").as_array();
  ASSERT_EQ(listed.size(), 2u);
  // The order of the list is not relied on: each entry is matched by its connId with the answer
  // connect gave for it.
  for (const auto& c : listed) {
    const auto& answered = c.at("connId") == a.at("connId") ? a : b;
    EXPECT_EQ(json::serialize(c), json::serialize(answered));
  }

  // The registered client works for the other commands.
  auto client = state->client(id_a);
  ASSERT_TRUE(client);
  mongo::Bson ping = mongo::make_bson();
  BSON_APPEND_INT32(ping.get(), "ping", 1);
  bson_error_t error;
  // The message is read only if the expectation fails, which is when the driver has filled in the
  // error.
  EXPECT_TRUE((*client)->lease()->command("admin", *ping, nullptr, &error)) << error.message;
  // Gives up the test's own reference to the client, so that it does not outlast the disconnect
  // that follows.
  client->reset();

  EXPECT_EQ(ok("disconnect", json::value{{"connId", id_a}}), nullptr);
  EXPECT_EQ(state->client(id_a).error().code(), "conn.notConnected");
  // Disconnecting can be repeated: an id already gone and one that never existed both answer null,
  // although the lookup above reports conn.notConnected.
  EXPECT_EQ(ok("disconnect", json::value{{"connId", id_a}}), nullptr);
  EXPECT_EQ(ok("disconnect", json::value{{"connId", "no such id"}}), nullptr);
  ASSERT_EQ(ok("list_active_connections").as_array().size(), 1u);
  EXPECT_EQ(ok("list_active_connections").at(0).at("connId"), id_b.c_str());
  ok("disconnect", json::value{{"connId", id_b}});
}

// A server that knows the handshake only as isMaster (MongoDB before 4.4; here the second test
// server) still connects.
TEST_F(Connections, OlderServersAnswerIsMasterInsteadOfHello) {
  const char* uri = std::getenv("ORVENDIX_TEST_MONGO2_URI");
  // The fixture's SetUp has already asked for the first server, so this test needs both servers to
  // be configured.
  if (!uri) GTEST_SKIP() << "ORVENDIX_TEST_MONGO2_URI is not set";
  auto tested = ok("test_connection", json::value{{"uri", uri}});
  EXPECT_EQ(tested.at("topology"), "Standalone");
  auto opened = ok("connect", json::value{{"uri", uri}});
  // Only checked for being there, since the version of the second server is not fixed by this
  // test.
  EXPECT_FALSE(opened.at("server").at("version").as_string().empty());
  ok("disconnect", json::value{{"connId", opened.at("connId")}});
}

TEST_F(Connections, FailuresAreDriverErrorsAndRegisterNothing) {
  std::string port = std::to_string(closed_port());
  // Each case pairs a URI with the code both commands must report. Port 99999999 is above the
  // limit of 65535 and counts as a bad argument, not as an unreachable server. The selection
  // timeouts bound how long the driver looks for a server before it gives up.
  struct Case {
    std::string uri;
    const char* code;
  } cases[] = {
      {"mongodb://127.0.0.1:" + port + "/?serverSelectionTimeoutMS=300", "mongo.unreachable"},
      {"mongodb://127.0.0.1:99999999/", "mongo.invalidArgument"},
      {"not a uri", "mongo.invalidArgument"},
      {"mongodb://h/?serverSelectionTimeoutMS=abc&connectTimeoutMS=-1", "mongo.invalidArgument"},
      {"mongodb+srv://cluster0.nothing.invalid/", "mongo.dns"},
      // FerretDB's SQLite handler has no users: any login is refused.
      {"mongodb://someone:Secret-Canary-1@" + host() + "/?serverSelectionTimeoutMS=3000", "mongo.auth"},
  };
  for (const Case& c : cases) {
    auto [resolved, v] = call("connect", json::value{{"uri", c.uri}});
    ASSERT_FALSE(resolved) << c.uri;
    EXPECT_EQ(v.at("code"), c.code) << c.uri << ": " << json::serialize(v);
    // Searches the complete error, whatever field a message might sit in. Only the login case
    // contains this password; for the others the check holds trivially.
    EXPECT_EQ(json::serialize(v).find("Secret-Canary-1"), std::string::npos);
    EXPECT_EQ(code("test_connection", json::value{{"uri", c.uri}}), c.code) << c.uri;
  }
  EXPECT_EQ(ok("list_active_connections"), json::array());
}

// Disconnect stops the connection's monitor before the connection leaves the registry.
TEST_F(Connections, DisconnectStopsTheMonitorFirst) {
  // Puts perf_start into the command table, which the test needs to give the connection a monitor.
  commands::metrics::register_metrics_commands(table);
  auto v = ok("connect", json::value{{"uri", server_uri()}});
  std::string id(v.at("connId").as_string());
  ok("perf_start", json::value{{"connId", id}, {"intervalMs", 250}});
  // Taken before the disconnect, because afterwards the state no longer finds a monitor under this
  // id and its cancel token could not be read.
  auto monitor = state->monitor(id);
  ASSERT_TRUE(monitor);
  ok("disconnect", json::value{{"connId", id}});
  ok("disconnect", json::value{{"connId", id}});  // twice: nothing left to do
  EXPECT_TRUE(monitor->cancel.is_cancelled());
  EXPECT_FALSE(state->monitor(id));
  EXPECT_FALSE(state->client(id));
}

// A second test server that speaks TLS only and wants a client certificate signed by its CA (a
// fresh self-signed certificate serves as both). Its SQLite handler takes any PLAIN login.
class TlsServer {
 public:
  // Makes the certificate, starts the server and waits until its TLS port accepts connections.
  // Each early return leaves ready_ false, and the test that uses the server then skips instead of
  // failing.
  explicit TlsServer(const fs::path& dir) : dir_(dir) {
    fs::path ferretdb = fs::path(ORVENDIX_SOURCE_DIR) / ".tools" / "bin" / "ferretdb";
    if (!fs::exists(ferretdb)) return;
    fs::create_directories(dir / "data");
    std::string d = dir.string();
    std::string make_cert = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
                            "-subj /CN=localhost -addext subjectAltName=IP:127.0.0.1 -keyout '" + d + "/key.pem' -out '" +
                            d + "/cert.pem' >/dev/null 2>&1 && cat '" + d + "/cert.pem' '" + d + "/key.pem' > '" + d +
                            "/client.pem'";
    if (std::system(make_cert.c_str()) != 0) return;
    // Two listeners, two ports: the plain one serves the PLAIN login, the TLS one the certificate
    // checks.
    plain_port_ = std::to_string(closed_port());
    tls_port_ = std::to_string(closed_port());
    // With exec the shell is replaced by ferretdb, so the process held in process_ is the server
    // itself. cert.pem is passed both as the server's certificate and as the CA, which is why
    // client.pem is accepted.
    std::string cmd = "exec '" + ferretdb.string() + "' --handler=sqlite --sqlite-url=file:" + d +
                      "/data/ --listen-addr=127.0.0.1:" + plain_port_ + " --listen-tls=127.0.0.1:" + tls_port_ +
                      " --listen-tls-cert-file=" + d + "/cert.pem --listen-tls-key-file=" + d +
                      "/key.pem --listen-tls-ca-file=" + d + "/cert.pem --telemetry=disable --debug-addr=- --state-dir=" +
                      d + "/data >" + d + "/ferretdb.log 2>&1";
    process_ = std::make_unique<ChildProcess>(std::vector<std::string>{"/bin/sh", "-c", cmd});
    // At most 200 tries with a pause of 25000 microseconds after each failure, so about 5 seconds
    // of waiting.
    for (int i = 0; i < 200 && !ready_; ++i) {
      // A new socket for each try, since POSIX leaves the state of a socket unspecified after a
      // failed connect.
      int s = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<std::uint16_t>(std::stoi(tls_port_)));
      // Shows only that the port accepts TCP; no TLS handshake takes place here.
      ready_ = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      close(s);
      if (!ready_) usleep(25000);
    }
  }
  bool ready() const { return ready_; }
  // The options are appended as they are, so each has to begin with "&". The timeout of 1500 ms
  // keeps the cases that must be refused short.
  std::string tls_uri(const std::string& options) const {
    return "mongodb://127.0.0.1:" + tls_port_ + "/?tls=true&serverSelectionTimeoutMS=1500" + options;
  }
  std::string plain_host() const { return "127.0.0.1:" + plain_port_; }
  std::string file(const char* name) const { return (dir_ / name).string(); }

 private:
  fs::path dir_;
  std::string plain_port_, tls_port_;
  std::unique_ptr<ChildProcess> process_;
  bool ready_ = false;
};

TEST_F(Connections, TlsWithClientCertificatesAndPlainLogins) {
  TlsServer server(root / "tls");
  if (!server.ready()) GTEST_SKIP() << "could not start the TLS test server";
  std::string ca = "&tlsCAFile=" + server.file("cert.pem");
  std::string client = "&tlsCertificateKeyFile=" + server.file("client.pem");
  EXPECT_EQ(ok("test_connection", json::value{{"uri", server.tls_uri(ca + client)}}).at("version"), "7.0.42");
  // An unknown certificate authority is refused, and so is a client without a certificate.
  EXPECT_EQ(code("test_connection", json::value{{"uri", server.tls_uri(client)}}), "mongo.unreachable");
  // A failed handshake has no code of its own here: the driver finds no usable server, and that is
  // reported as unreachable.
  EXPECT_EQ(code("test_connection", json::value{{"uri", server.tls_uri(ca)}}), "mongo.unreachable");

  // A saved PLAIN login opens with the password kept in the vault.
  ok("vault_create", args(R"({"password":"password1","remember":false})"));
  // PLAIN logins are checked outside the server's own user databases, which is what
  // authSource=$external says.
  std::string uri = "mongodb://reader:pl41n@" + server.plain_host() + "/?authMechanism=PLAIN&authSource=$external";
  ok("save_connection", json::value{{"input", {{"id", "p1"}, {"name", "plain"}, {"uri", uri}}}});
  // The entry on disk must not contain the password; connect_saved has to put it back from the
  // vault.
  EXPECT_EQ(store::find(*app, "p1")->uri.find("pl41n"), std::string::npos);
  auto opened = ok("connect_saved", args(R"({"id":"p1"})"));
  EXPECT_EQ(opened.at("server").at("version"), "7.0.42");
  ok("disconnect", json::value{{"connId", opened.at("connId")}});
}

// The server refusing buildInfo (scripted replies: the test server never refuses it).
TEST_F(Connections, RefusedDescriptionCommands) {
  // Code 13 has an error code of its own, while another refusal, here 59, becomes the general
  // mongo.command.
  struct Case {
    const char* rules;
    const char* code;
  } cases[] = {
      {R"([{"command": "buildInfo", "reply": {"ok": 0, "code": 13, "codeName": "Unauthorized", "errmsg": "no"}}])",
       "mongo.unauthorized"},
      {R"([{"command": "buildInfo", "reply": {"ok": 0, "code": 59, "codeName": "CommandNotFound", "errmsg": "no"}}])",
       "mongo.command"},
  };
  for (const Case& c : cases) {
    // Started anew for each case, since the rules are fixed when the mock is created.
    MongoMock mock(c.rules);
    ASSERT_TRUE(mock.started());
    // The connection itself would succeed, but without buildInfo the server cannot be described,
    // and connect then fails as a whole.
    EXPECT_EQ(code("connect", json::value{{"uri", mock.uri()}}), c.code);
  }
  EXPECT_EQ(ok("list_active_connections"), json::array());
}

class TopologyMock {
 public:
  // The hello reply is handed to the script as an argument, and the port it listens on is read
  // from the first line it prints.
  explicit TopologyMock(const std::string& hello)
      : process_({"/usr/bin/python3", (mock_dir() / "mongo_topology_mock.py").string(), hello}),
        port_(process_.first_line()) {}
  std::string uri() const { return "mongodb://127.0.0.1:" + port_ + "/?serverSelectionTimeoutMS=5000"; }

 private:
  // Must stay declared before port_: members are initialised in the order of declaration, and
  // port_ is read from this process.
  ChildProcess process_;
  std::string port_;
};

TEST_F(Connections, ReplicaSetMemberAndQueryRouterDescribeThemselves) {
  // The 3 among the hosts is not a string and is dropped, leaving "a:27017" and "b:27017". In the
  // second reply "isdbgrid" decides for Sharded even though a set name is present, and that name
  // is still reported.
  struct Case {
    const char* hello;
    const char* server;
  } cases[] = {
      {R"({"ok": 1, "isWritablePrimary": true, "setName": "rs0", "hosts": ["a:27017", 3, "b:27017"]})",
       R"({"version":"7.0.0","topology":"ReplicaSet","hosts":["a:27017","b:27017"],"setName":"rs0"})"},
      {R"({"ok": 1, "isWritablePrimary": true, "msg": "isdbgrid", "setName": "x"})",
       R"({"version":"7.0.0","topology":"Sharded","hosts":[],"setName":"x"})"},
  };
  for (const Case& c : cases) {
    TopologyMock mock(c.hello);
    auto v = ok("connect", json::value{{"uri", mock.uri()}});
    EXPECT_EQ(json::serialize(v.at("server")), c.server);
    ok("disconnect", json::value{{"connId", v.at("connId")}});
  }
}

TEST_F(Connections, SavedConnectionsOpenWithTheirStoredPasswordOnlyForTheirOwnServer) {
  ok("vault_create", args(R"({"password":"password1","remember":false})"));
  std::string saved_uri = "mongodb://app:pw@" + host() + "/?serverSelectionTimeoutMS=3000";
  ok("save_connection", json::value{{"input", {{"id", "s1"}, {"name", "srv"}, {"uri", saved_uri}}}});
  ok("save_connection", json::value{{"input", {{"id", "s2"}, {"name", ""}, {"uri", server_uri()}}}});

  // The password goes into a string for the same server and login, and nowhere else.
  std::string same = "mongodb://app@" + host() + "/?serverSelectionTimeoutMS=3000&appName=x";
  // Same port and user, but another host address, which is enough to make it a different server.
  std::string other = "mongodb://app@127.0.0.2:" + server_port() + "/";
  auto& app_ref = *app;
  // Called directly, because no command answer shows the completed string. Without a match, a
  // savedId or a known entry the URI comes back unchanged, and none of these is an error.
  EXPECT_EQ(*commands::connection::fill_password(*vault_state, app_ref, same, std::string("s1")),
            store::insert_password(same, "pw"));
  EXPECT_EQ(*commands::connection::fill_password(*vault_state, app_ref, other, std::string("s1")), other);
  EXPECT_EQ(*commands::connection::fill_password(*vault_state, app_ref, same, std::nullopt), same);
  EXPECT_EQ(*commands::connection::fill_password(*vault_state, app_ref, same, std::string("nope")), same);

  // Locked: a string with a user cannot be opened, one without a user can.
  ok("vault_lock");
  EXPECT_EQ(code("connect_saved", args(R"({"id":"s1"})")), "vault.locked");
  EXPECT_EQ(code("connect", json::value{{"uri", same}, {"savedId", "s1"}}), "vault.locked");
  // An unknown id is reported as such even while the vault is locked.
  EXPECT_EQ(code("connect_saved", args(R"({"id":"missing"})")), "conn.savedNotFound");
  EXPECT_EQ(ok("list_active_connections"), json::array());
  auto first = ok("connect_saved", args(R"({"id":"s2"})"));
  // Opening one entry twice gives two separate connections.
  auto second = ok("connect_saved", args(R"({"id":"s2"})"));
  EXPECT_NE(first.at("connId"), second.at("connId"));
  EXPECT_EQ(first.at("name"), host().c_str());
  // Kept in a named value: a temporary behind as_array() could end before the loop runs.
  const json::value active = ok("list_active_connections");
  for (const auto& c : active.as_array()) EXPECT_EQ(c.at("savedId"), "s2");
  EXPECT_TRUE(store::find(*app, "s2")->last_used);
  // s1 has only been refused so far, and a refused attempt does not count as a use.
  EXPECT_FALSE(store::find(*app, "s1")->last_used);

  // The saved login is refused by the test server (it has no users): the stored password was
  // sent, and the error does not carry it.
  ok("vault_unlock", args(R"({"password":"password1","remember":false})"));
  EXPECT_EQ(code("connect_saved", args(R"({"id":"s1"})")), "mongo.auth");

  // "Last used" cannot be recorded: the connection is open all the same, and listed.
  {
    // Holds the connections file unwritable for this block only, since the file is removed further
    // down. Where that does not take hold, active() is false and the check is passed over.
    Immutable frozen(connections_file());
    if (frozen.active()) {
      auto opened = ok("connect_saved", args(R"({"id":"s2"})"));
      EXPECT_TRUE(state->client(std::string(opened.at("connId").as_string())));
      // The two connections opened while locked and this one. It is closed again, so that the
      // count of 2 at the end holds.
      EXPECT_EQ(ok("list_active_connections").as_array().size(), 3u);
      ok("disconnect", json::value{{"connId", opened.at("connId")}});
    }
  }

  // A connections file that cannot be read stops before connecting.
  fs::remove(connections_file());
  // A folder at the file's path makes reading fail whatever the user's rights are.
  fs::create_directory(connections_file());
  EXPECT_EQ(code("connect_saved", args(R"({"id":"s2"})")), "io");
  EXPECT_EQ(code("connect", json::value{{"uri", same}, {"savedId", "s1"}}), "io");
  EXPECT_EQ(code("test_connection", json::value{{"uri", same}, {"savedId", "s1"}}), "io");
  // The two connections that were already open are not affected by the unreadable file.
  EXPECT_EQ(ok("list_active_connections").as_array().size(), 2u);
  fs::remove(connections_file());
}

// A saved entry renamed or recoloured while open: its connections show the entry as it is now
// (the assistant's list and a page loaded again read them); one opened without saving keeps the
// name and colour it was opened with.
TEST_F(Connections, OpenConnectionsFollowTheirSavedEntry) {
  ok("save_connection", json::value{{"input", {{"id", "s1"}, {"name", "first"}, {"uri", server_uri()}, {"color", "#4cc3ff"}}}});
  auto saved = ok("connect_saved", args(R"({"id":"s1"})"));
  // Opened with a full URI, but the savedId ties it to the entry, so it must follow later changes
  // just like the one from connect_saved.
  auto from_form = ok("connect", json::value{{"uri", server_uri()}, {"name", "first"}, {"savedId", "s1"}, {"color", "#4cc3ff"}});
  auto unsaved = ok("connect", json::value{{"uri", server_uri()}, {"name", "scratch"}, {"color", "#c792ea"}});
  auto plain = ok("connect", json::value{{"uri", server_uri()}});
  EXPECT_EQ(saved.at("color"), "#4cc3ff");
  EXPECT_EQ(unsaved.at("color"), "#c792ea");
  EXPECT_EQ(plain.at("color"), nullptr);

  // {connId: [name, color]} of every open connection.
  auto shown = [&] {
    std::map<std::string, std::pair<std::string, std::string>> out;
    const json::value listed = ok("list_active_connections");
    for (const auto& c : listed.as_array())
      out[std::string(c.at("connId").as_string())] = {
          std::string(c.at("name").as_string()), c.at("color").is_null() ? "null" : std::string(c.at("color").as_string())};
    return out;
  };
  auto id = [](const json::value& v) { return std::string(v.at("connId").as_string()); };
  using Shown = std::map<std::string, std::pair<std::string, std::string>>;
  EXPECT_EQ(shown(), (Shown{{id(saved), {"first", "#4cc3ff"}},
                            {id(from_form), {"first", "#4cc3ff"}},
                            {id(unsaved), {"scratch", "#c792ea"}},
                            {id(plain), {host(), "null"}}}));

  // Saving under an existing id replaces the entry. The open connections are not reconnected, yet
  // the list must show the new name and colour.
  ok("save_connection", json::value{{"input", {{"id", "s1"}, {"name", "second"}, {"uri", server_uri()}, {"color", "#ff6b6b"}}}});
  EXPECT_EQ(shown(), (Shown{{id(saved), {"second", "#ff6b6b"}},
                            {id(from_form), {"second", "#ff6b6b"}},
                            {id(unsaved), {"scratch", "#c792ea"}},
                            {id(plain), {host(), "null"}}}));
  // Saved without a colour or a name: the default colour and the entry's default name.
  ok("save_connection", json::value{{"input", {{"id", "s1"}, {"name", " "}, {"uri", server_uri()}}}});
  // An id missing from the list would yield two empty strings here and fail the comparison.
  EXPECT_EQ(shown()[id(saved)], (std::pair<std::string, std::string>{host(), "null"}));
  // Another entry's save touches none of them.
  ok("save_connection", json::value{{"input", {{"id", "s2"}, {"name", "other"}, {"uri", server_uri()}, {"color", "#ffc857"}}}});
  EXPECT_EQ(shown()[id(from_form)], (std::pair<std::string, std::string>{host(), "null"}));
  EXPECT_EQ(shown()[id(unsaved)], (std::pair<std::string, std::string>{"scratch", "#c792ea"}));
  for (const auto& c : {saved, from_form, unsaved, plain}) ok("disconnect", json::value{{"connId", c.at("connId")}});
}

// After a full cycle (vault, saved connection with a password, connect, backup, restore) no file
// of the test's home and data folders holds the password or the vault key in the clear.
TEST_F(Connections, NoSecretIsLeftInTheClearAnywhere) {
  // Distinctive texts that could not turn up in a file by chance, so a hit means that the secret
  // was written.
  const std::string canary = "Canary-Pw-7f3a91";
  ok("vault_create", args(R"({"password":"Vault-Password-Canary","remember":true})"));
  // A second secret, carried in an option of the URI and not in its login part.
  const std::string option_canary = "Canary-Opt-2c8e";
  std::string uri = "mongodb://app:" + canary + "@" + host() + "/?serverSelectionTimeoutMS=3000&proxyPassword=" +
                    option_canary;
  ok("save_connection", json::value{{"input", {{"id", "s1"}, {"name", "srv"}, {"uri", uri}}}});
  std::string line = json::serialize(ok("list_saved_connections"));
  EXPECT_EQ(line.find(canary), std::string::npos);
  EXPECT_EQ(line.find(option_canary), std::string::npos);
  EXPECT_EQ(json::serialize(ok("get_saved_connection_uri", args(R"({"id":"s1"})"))).find(canary), std::string::npos);
  // call is used instead of ok because the test server refuses this login; what matters is that
  // the answer does not repeat the password.
  auto failed = call("connect_saved", args(R"({"id":"s1"})"));
  EXPECT_EQ(json::serialize(failed.second).find(canary), std::string::npos);
  auto direct = call("connect", json::value{{"uri", uri}});
  EXPECT_EQ(json::serialize(direct.second).find(canary), std::string::npos);
  auto opened = ok("connect", json::value{{"uri", server_uri()}});
  ok("disconnect", json::value{{"connId", opened.at("connId")}});

  // Placed inside the data folder so that the scan below reads the backup as well.
  std::string backup_path = (app->data_folder / "backups" / "all.qnvault").string();
  ok("vault_backup", json::value{{"password", "Vault-Password-Canary"}, {"path", backup_path}});
  ok("vault_restore", json::value{{"password", "Vault-Password-Canary"}, {"path", backup_path}, {"remember", true}});

  // Two levels to check: the load can fail, and it can succeed without finding a key. The vault
  // was created and restored with "remember", so a key must be there.
  auto key = vault::OsKeyStore().load();
  ASSERT_TRUE(key && *key);
  // The raw bytes are searched for; a std::string carries its length, so zero bytes in the key do
  // not cut it short.
  std::string key_bytes((*key)->begin(), (*key)->end());
  const char* env_root = std::getenv("ORVENDIX_TEST_ROOT");
  std::vector<fs::path> roots{root};
  if (env_root) roots.emplace_back(env_root);
  // Counts the files read, since a walk that found nothing would otherwise pass without having
  // checked anything.
  std::size_t scanned = 0;
  for (const fs::path& top : roots) {
    std::error_code ec;
    // The error_code forms keep the walk from throwing when a folder cannot be read or an entry
    // disappears.
    for (auto it = fs::recursive_directory_iterator(top, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec || !it->is_regular_file(ec)) continue;
      std::string content = read_text(it->path());
      ++scanned;
      EXPECT_EQ(content.find(canary), std::string::npos) << it->path();
      EXPECT_EQ(content.find(option_canary), std::string::npos) << it->path();
      EXPECT_EQ(content.find("Vault-Password-Canary"), std::string::npos) << it->path();
      EXPECT_EQ(content.find(key_bytes), std::string::npos) << it->path();
    }
  }
  EXPECT_GE(scanned, 3u);  // at least the vault, the backup and connections.json
}

}  // namespace
