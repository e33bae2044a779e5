// Shell sessions through the real commands: the real mongosh (installed by scripts/setup) against
// the test server in a real pseudo-terminal, and a small fake mongosh
// (tests/fixtures/shell/fake-mongosh) only for what the real one cannot show: a split, coloured
// prompt with a chosen exit code, Enter before the prompt, a child that ignores SIGHUP, probes
// that fail or hang.
#include "commands/shell/locate.h"
#include "commands/shell/session.h"
#include "state.h"
#include "support/command_call.h"
#include "support/fake_app.h"
#include "support/print_app_error.h"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <signal.h>
#include <sodium.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>

using namespace orvendix;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

const fs::path kSource = ORVENDIX_SOURCE_DIR;
const fs::path kRealMongosh = kSource / ".tools/mongosh/node_modules/.bin/mongosh";
const fs::path kFake = kSource / "tests/fixtures/shell/fake-mongosh";

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

class ShellSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("shell-session-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
    app->data_folder = root / "data";
    app->manage(state);
    app->manage(shells);
  }
  void TearDown() override {
    shells->close_all();
    fs::remove_all(root);
  }

  void use_program(const fs::path& program) {
    ASSERT_TRUE(shell::write_settings(app->data_folder, {program.string()}));
  }
  void connect(const std::string& uri) { state->add_connection("c1", {"conn", uri, nullptr}); }

  // Opens a session; its events arrive on channel `channel`.
  std::string open(const std::string& channel, json::value db = nullptr, int cols = 80, int rows = 24) {
    auto [ok, v] = test_support::call(app, "shell_open",
                                      {{"connId", "c1"}, {"db", db}, {"cols", cols}, {"rows", rows},
                                       {"onEvent", {{"__channel", channel}}}});
    EXPECT_TRUE(ok) << json::serialize(v);
    return ok ? std::string(v.as_string()) : std::string();
  }
  void write(const std::string& id, const std::string& data) {
    EXPECT_TRUE(test_support::call(app, "shell_write", {{"id", id}, {"data", data}}).first);
  }

  // The output text without the terminal's colour and cursor sequences.
  std::string output(const std::string& channel) const {
    std::string out;
    for (const auto& m : app->channel_messages(channel))
      if (m.is_object() && m.at("kind") == "output") out += m.at("data").as_string();
    static const std::regex sequences("\x1b(\\[[0-9;?]*[@-~]|\\][^\x07]*\x07)");
    return std::regex_replace(out, sequences, "");
  }
  // Waits until the output holds `text` (from `from` on); the output so far.
  std::string wait_for(const std::string& channel, const std::string& text, std::size_t from = 0,
                       std::chrono::seconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string out;
    while (std::chrono::steady_clock::now() < deadline) {
      out = output(channel);
      if (out.find(text, from) != std::string::npos) return out;
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "no \"" << text << "\" in: " << out;
    return out;
  }
  // Waits for the channel's end; its messages.
  std::vector<json::value> wait_closed(const std::string& channel, std::chrono::seconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto m = app->channel_messages(channel);
      if (!m.empty() && m.back() == "end") return m;
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "channel " << channel << " never ended";
    return app->channel_messages(channel);
  }
  // The "closed" event, which must come last, before the end (after output and notices).
  static json::value closed_of(const std::vector<json::value>& m) {
    EXPECT_GE(m.size(), 2u);
    if (m.size() < 2) return nullptr;
    EXPECT_EQ(m[m.size() - 2].at("kind"), "closed");
    for (std::size_t i = 0; i + 2 < m.size(); ++i)
      EXPECT_TRUE(m[i].at("kind") == "output" || m[i].at("kind") == "notice") << m[i];
    return m[m.size() - 2].at("code");
  }

  fs::path root;
  std::shared_ptr<test_support::FakeApp> app = std::make_shared<test_support::FakeApp>();
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::shared_ptr<shell::ShellState> shells = std::make_shared<shell::ShellState>();
};

}  // namespace

TEST_F(ShellSessions, RealMongoshRunsCommandsResizesAndReportsItsExit) {
  const char* uri = std::getenv("ORVENDIX_TEST_MONGO_URI");
  if (!uri) GTEST_SKIP() << "no test server";
  ASSERT_TRUE(fs::exists(kRealMongosh)) << "run scripts/setup";
  use_program(kRealMongosh);
  connect(uri);
  const std::string id = open("c1", "shelltest", 0, 5000);  // clamped to 1 x 1000
  ASSERT_FALSE(id.empty());
  EXPECT_TRUE(shells->contains(id));
  std::string out = wait_for("c1", "shelltest>");
  write(id, "print('cols=' + process.stdout.columns + ' rows=' + process.stdout.rows)\r");
  out = wait_for("c1", "rows=1000", out.size());
  EXPECT_NE(out.find("cols=1 "), std::string::npos);
  EXPECT_TRUE(test_support::call(app, "shell_resize", {{"id", id}, {"cols", 120}, {"rows", 40}}).first);
  write(id, "db.runCommand({ping: 1})\r");
  out = wait_for("c1", "ok: 1", out.size());
  write(id, "print('cols=' + process.stdout.columns + ' rows=' + process.stdout.rows)\r");
  wait_for("c1", "cols=120 rows=40", out.size());
  write(id, "exit(7)\r");
  EXPECT_EQ(closed_of(wait_closed("c1")), 7);
  // The session is gone; later calls change nothing.
  EXPECT_FALSE(shells->contains(id));
  write(id, "x\r");
  EXPECT_TRUE(test_support::call(app, "shell_resize", {{"id", id}, {"cols", 1}, {"rows", 1}}).first);
  EXPECT_TRUE(test_support::call(app, "shell_close", {{"id", id}}).first);
}

// The password is typed at the real shell's own prompt: the shell logs in with it, and it is in
// neither the child's command line nor its environment.
TEST_F(ShellSessions, RealMongoshGetsThePasswordAtItsPrompt) {
  const char* uri = std::getenv("ORVENDIX_TEST_MONGO_URI");
  if (!uri) GTEST_SKIP() << "no test server";
  ASSERT_TRUE(fs::exists(kRealMongosh)) << "run scripts/setup";
  use_program(kRealMongosh);
  const std::string host = std::string(uri).substr(10, std::string(uri).find('/', 10) - 10);
  connect("mongodb://reader:Canary-Pw%407@" + host + "/?authMechanism=PLAIN&authSource=$external");
  const std::string id = open("c1");
  std::string out = wait_for("c1", "Enter password");
  out = wait_for("c1", ">", out.find("Enter password") + 14);
  write(id, "print('PID=' + process.pid); db.runCommand({connectionStatus: 1}).authInfo.authenticatedUsers\r");
  out = wait_for("c1", "user: 'reader'", out.size());
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, std::regex("PID=(\\d+)")));
  const fs::path proc = fs::path("/proc") / m[1].str();
  // (mongosh rewrites its own process title; the fake below shows the command line as given.)
  const std::string cmdline = read_file(proc / "cmdline"), environ = read_file(proc / "environ");
  for (const std::string& secret : {"Canary-Pw", "Canary"}) {
    EXPECT_EQ(cmdline.find(secret), std::string::npos);
    EXPECT_EQ(environ.find(secret), std::string::npos);
    EXPECT_EQ(out.find(secret), std::string::npos);
  }
  EXPECT_NE(environ.find("TERM=xterm-256color"), std::string::npos);
  EXPECT_TRUE(test_support::call(app, "shell_close", {{"id", id}}).first);
  EXPECT_FALSE(shells->contains(id));
  auto messages = wait_closed("c1");
  closed_of(messages);
  EXPECT_FALSE(fs::exists(proc));
}

// mongosh asks for no password when the mechanism is not one it prompts for (its list is
// case-sensitive, the driver's is not: "plain" logs in without asking). A prompt-like line printed
// by the user's start-up script must then not get the stored password typed into the shell.
TEST_F(ShellSessions, RealMongoshThatAsksNothingGetsNoPasswordFromAScriptsPrompt) {
  const char* uri = std::getenv("ORVENDIX_TEST_MONGO_URI");
  if (!uri) GTEST_SKIP() << "no test server";
  ASSERT_TRUE(fs::exists(kRealMongosh)) << "run scripts/setup";
  use_program(kRealMongosh);
  const fs::path home = root / "home";
  fs::create_directories(home);
  std::ofstream(home / ".mongoshrc.js") << "print('Enter password:'); sleep(500); print('RC DONE');\n";
  const char* old_home = std::getenv("HOME");
  const std::string saved_home = old_home ? old_home : "";
  setenv("HOME", home.c_str(), 1);
  const std::string host = std::string(uri).substr(10, std::string(uri).find('/', 10) - 10);
  connect("mongodb://reader:Canary-Pw%407@" + host + "/?authMechanism=plain&authSource=$external");
  const std::string id = open("c1");
  if (old_home) setenv("HOME", saved_home.c_str(), 1);
  else unsetenv("HOME");
  std::string out = wait_for("c1", "RC DONE");
  write(id, "print('AFTER ' + 'RC')\r");
  out = wait_for("c1", "AFTER RC", out.size());
  EXPECT_EQ(out.find("Enter password:"), out.rfind("Enter password:")) << out;
  EXPECT_EQ(out.find("Canary"), std::string::npos) << out;
  EXPECT_TRUE(test_support::call(app, "shell_close", {{"id", id}}).first);
  closed_of(wait_closed("c1"));
}

// A stored password holding a control character cannot go through mongosh's prompt, which ends
// at CR or LF: the rest went into the shell, ran, showed and stayed in its history. Nothing is
// typed; the page is told at the prompt, and the user types a password there.
TEST_F(ShellSessions, RealMongoshGetsNoPasswordItsPromptCannotTake) {
  const char* uri = std::getenv("ORVENDIX_TEST_MONGO_URI");
  if (!uri) GTEST_SKIP() << "no test server";
  ASSERT_TRUE(fs::exists(kRealMongosh)) << "run scripts/setup";
  use_program(kRealMongosh);
  const std::string host = std::string(uri).substr(10, std::string(uri).find('/', 10) - 10);
  // "Canary-Pw@7", a CR, then "print('LE'+'AKED')".
  connect("mongodb://reader:Canary-Pw%407%0Dprint(%27LE%27%2B%27AKED%27)@" + host +
          "/?authMechanism=PLAIN&authSource=$external");
  const std::string id = open("c1");
  std::string out = wait_for("c1", "Enter password");
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  auto notices = [&] {
    std::vector<json::value> found;
    for (const auto& m : app->channel_messages("c1"))
      if (m.is_object() && m.at("kind") == "notice") found.push_back(m.at("error"));
    return found;
  };
  while (notices().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  auto seen = notices();
  ASSERT_EQ(seen.size(), 1u) << out;
  EXPECT_EQ(seen[0].at("code"), "shell.passwordNotTyped");
  EXPECT_TRUE(seen[0].at("params").is_object());
  // The notice follows the prompt's output.
  std::string before;
  for (const auto& m : app->channel_messages("c1")) {
    if (m.at("kind") == "notice") break;
    before += m.at("data").as_string();
  }
  EXPECT_NE(before.find("Enter password"), std::string::npos) << before;
  write(id, "Canary-Pw@7\r");
  out = wait_for("c1", ">", out.find("Enter password") + 14);
  write(id, "print('AFTER ' + 'LOGIN'); db.runCommand({connectionStatus: 1}).authInfo.authenticatedUsers\r");
  out = wait_for("c1", "user: 'reader'", out.size());
  EXPECT_NE(out.find("AFTER LOGIN"), std::string::npos);
  EXPECT_EQ(out.find("LE'+'AKED"), std::string::npos) << out;
  EXPECT_EQ(out.find("LEAKED"), std::string::npos) << out;
  EXPECT_TRUE(test_support::call(app, "shell_close", {{"id", id}}).first);
  closed_of(wait_closed("c1"));
}

// The shell opened is the one the setup's search finds and shows: a broken mongosh earlier on
// the search path (one that fails its version run) is passed over, not run.
TEST_F(ShellSessions, OpensTheMongoshTheSearchChose) {
  const char* uri = std::getenv("ORVENDIX_TEST_MONGO_URI");
  if (!uri) GTEST_SKIP() << "no test server";
  ASSERT_TRUE(fs::exists(kRealMongosh)) << "run scripts/setup";
  const fs::path broken = root / "broken", good = root / "good";
  fs::create_directories(broken);
  fs::create_directories(good);
  std::ofstream(broken / "mongosh") << "#!/bin/sh\n"
                                       "if [ \"$1\" = --version ]; then echo 'needs a newer node' >&2; exit 1; fi\n"
                                       "echo BROKEN MONGOSH RAN; exit 9\n";
  fs::permissions(broken / "mongosh", fs::perms(0755));
  fs::create_symlink(fs::absolute(kRealMongosh), good / "mongosh");
  const char* old_path = std::getenv("PATH");
  const std::string saved = old_path ? old_path : "";
  setenv("PATH", (broken.string() + ":" + good.string() + ":" + saved).c_str(), 1);
  auto [found, info] = test_support::call(app, "shell_find_mongosh", {{"customPath", nullptr}});
  connect(uri);
  const std::string id = open("c1");
  setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(found);
  EXPECT_EQ(info.at("path"), json::value((good / "mongosh").string()));
  EXPECT_EQ(info.at("source"), "path");
  std::string out = wait_for("c1", "test>");
  write(id, "exit(0)\r");
  EXPECT_EQ(closed_of(wait_closed("c1")), 0);
  EXPECT_EQ(output("c1").find("BROKEN MONGOSH RAN"), std::string::npos) << output("c1");
}

// Opening after the search runs no second version probe while the program's file is unchanged;
// a changed file is probed again, and one that now fails is not run.
TEST_F(ShellSessions, OpenReusesTheSearchsProbeOfAnUnchangedFile) {
  const fs::path prog = root / "counting-mongosh", runs = root / "version-runs";
  std::ofstream(prog) << "#!/bin/bash\n"
                         "if [ \"$1\" = --version ]; then echo run >> '" + runs.string() + "';\n"
                         "  if [ -e '" + (root / "fail").string() + "' ]; then exit 1; fi; echo 2.3.1; exit 0; fi\n"
                         "echo RAN; exit 0\n";
  fs::permissions(prog, fs::perms(0755));
  use_program(prog);
  connect("mongodb://h/");
  auto count = [&] {
    const std::string text = read_file(runs);
    return std::count(text.begin(), text.end(), '\n');
  };
  ASSERT_TRUE(test_support::call(app, "shell_find_mongosh", {{"customPath", nullptr}}).first);
  EXPECT_EQ(count(), 1);
  open("a");
  EXPECT_EQ(closed_of(wait_closed("a")), 0);
  EXPECT_EQ(count(), 1);
  // The search itself always runs it again.
  ASSERT_TRUE(test_support::call(app, "shell_find_mongosh", {{"customPath", nullptr}}).first);
  EXPECT_EQ(count(), 2);
  // Rewritten (same text, new times): probed again, and now failing, so not run.
  std::ofstream(root / "fail") << "";
  fs::last_write_time(prog, fs::last_write_time(prog) - 1h);
  const char* old_path = std::getenv("PATH");
  const std::string saved = old_path ? old_path : "";
  fs::create_directories(root / "empty");
  setenv("PATH", (root / "empty").c_str(), 1);
  const bool system_has_one = shell::located(app->data_folder).size() > 1;
  auto [ok, v] = test_support::call(app, "shell_open", {{"connId", "c1"}, {"db", nullptr}, {"cols", 80}, {"rows", 24},
                                                         {"onEvent", {{"__channel", "b"}}}});
  setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(count(), 3);
  if (!system_has_one) {
    EXPECT_FALSE(ok);
    EXPECT_EQ(v.at("code"), "shell.notFound");
  }
  EXPECT_TRUE(app->channel_messages("b").empty());
}

TEST_F(ShellSessions, FakePromptSplitAndColouredGetsThePasswordOnce) {
  use_program(kFake);
  connect("mongodb://u:s3cret%21@h/?mode=prompt&tls=true&tlsCertificateKeyFilePassword=k3y-Canary");
  const std::string id = open("c1");
  auto messages = wait_closed("c1");
  EXPECT_EQ(closed_of(messages), 3);
  unsigned char digest[32];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>("s3cret!"), 7);
  char hex[65];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  const std::string out = output("c1");
  EXPECT_NE(out.find("typed " + std::string(hex, 16)), std::string::npos) << out;
  // Neither the password nor the key password is on the command line or in the environment.
  EXPECT_NE(out.find("argv mongodb://u@h/?mode=prompt&tls=true --quiet"), std::string::npos) << out;
  EXPECT_NE(out.find("COLORTERM=truecolor"), std::string::npos);
  EXPECT_EQ(out.find("s3cret"), std::string::npos);
  EXPECT_EQ(out.find("k3y-Canary"), std::string::npos);
  EXPECT_FALSE(shells->contains(id));
}

// Enter, or Ctrl+J (a line feed, which ends mongosh's prompt as well), before the prompt: the
// prompt takes that line, and the password would land in the shell itself.
TEST_F(ShellSessions, EnterBeforeThePromptDisarmsThePassword) {
  use_program(kFake);
  connect("mongodb://u:s3cret@h/?mode=late-prompt");
  for (const char* enter : {"\r", "\n"}) {
    const std::string channel = enter[0] == '\r' ? "cr" : "lf";
    const std::string id = open(channel);
    write(id, enter);
    EXPECT_EQ(closed_of(wait_closed(channel)), 0);
    EXPECT_NE(output(channel).find("nothing typed"), std::string::npos) << channel << ": " << output(channel);
  }
}

TEST_F(ShellSessions, ClosingEndsAChildThatIgnoresHangUp) {
  use_program(kFake);
  connect("mongodb://h/?mode=ignore-hup");
  const std::string id = open("c1");
  std::string out = wait_for("c1", "ready ");
  std::smatch m;
  out = wait_for("c1", "\n", out.find("ready "));
  ASSERT_TRUE(std::regex_search(out, m, std::regex("ready (\\d+)")));
  EXPECT_TRUE(test_support::call(app, "shell_close", {{"id", id}}).first);
  EXPECT_EQ(closed_of(wait_closed("c1", 15s)), 128 + SIGKILL);
  EXPECT_FALSE(fs::exists(fs::path("/proc") / m[1].str()));
}

TEST_F(ShellSessions, OpenFailures) {
  use_program(kFake);
  auto code = [&](json::object args) {
    auto [ok, v] = test_support::call(app, "shell_open", std::move(args));
    EXPECT_FALSE(ok);
    return v.is_object() ? std::string(v.at("code").as_string()) : json::serialize(v);
  };
  json::object args{{"connId", "c1"}, {"db", nullptr}, {"cols", 80}, {"rows", 24}, {"onEvent", {{"__channel", "x"}}}};
  EXPECT_EQ(code(args), "conn.notConnected");
  connect("mongodb://h/");
  // No program anywhere: an empty data folder, and a search path of one empty folder.
  fs::remove(app->data_folder / "shell-settings.json");
  const char* old_path = std::getenv("PATH");
  const std::string saved = old_path ? old_path : "";
  fs::create_directories(root / "empty");
  setenv("PATH", (root / "empty").c_str(), 1);
  const bool system_has_one = !shell::located(app->data_folder).empty();
  if (!system_has_one) {
    EXPECT_EQ(code(args), "shell.notFound");
  }
  // A program that cannot start is passed over as the search passes it over.
  std::ofstream(root / "not-a-program") << "text\n";
  use_program(root / "not-a-program");
  if (!system_has_one) {
    EXPECT_EQ(code(args), "shell.notFound");
  }
  setenv("PATH", saved.c_str(), 1);
  EXPECT_TRUE(app->channel_messages("x").empty());
}

TEST(ShellProbe, VersionRunOutcomes) {
  const fs::path pidfile = fs::temp_directory_path() / ("probe-pid-" + std::to_string(::getpid()));
  setenv("FAKE_MONGOSH_PIDFILE", pidfile.c_str(), 1);
  struct Case {
    const char* mode;
    const char* detail;  // nullptr: succeeds with 2.3.1
  } cases[] = {{"good", nullptr}, {"failing", "it broke"}, {"named", ""}, {"hang", "timeout"}};
  for (const Case& c : cases) {
    setenv("FAKE_MONGOSH_VERSION", c.mode, 1);
    auto r = shell::mongosh_version(kFake, 1500ms);
    if (!c.detail) {
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(*r, "2.3.1");
      continue;
    }
    ASSERT_FALSE(r) << c.mode;
    EXPECT_EQ(r.error().code(), "shell.invalidMongosh");
    EXPECT_EQ(r.error().params().at("path"), kFake.string());
    EXPECT_EQ(r.error().detail_text(), c.detail) << c.mode;
  }
  // The hanging probe is gone with its group.
  const std::string pid = read_file(pidfile);
  ASSERT_FALSE(pid.empty());
  EXPECT_FALSE(fs::exists(fs::path("/proc") / pid.substr(0, pid.find('\n'))));
  fs::remove(pidfile);
  unsetenv("FAKE_MONGOSH_VERSION");
  for (const fs::path& p : {fs::path("/nonexistent/mongosh"), fs::temp_directory_path()}) {
    auto r = shell::mongosh_version(p, 1500ms);
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().detail_text().value_or("").empty()) << p;
  }
}
