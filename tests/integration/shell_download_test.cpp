// Downloading and installing mongosh against a loopback HTTPS server with a test certificate
// authority (tests/mock/https_feed.py): a release feed and archives built here with libarchive,
// with a top folder, ".." entries, absolute names and links that must never be written.
#include "commands/shell/download.h"
#include "commands/shell/install.h"
#include "commands/shell/locate.h"
#include "state.h"
#include "support/command_call.h"
#include "support/fake_app.h"
#include "support/https_feed.h"
#include "support/print_app_error.h"

#include <archive.h>
#include <archive_entry.h>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>
#include <sodium.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

using namespace orvendix;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// One archive member. `content` is written for files only and `link` is read for the two link
// kinds only; the fields' order matters, as the tests fill them by position.
struct Entry {
  std::string name;
  std::string content;
  enum Kind { file, dir, symlink, hardlink } kind = file;
  std::string link;
  unsigned mode = 0755;
};

// Writes the entries in the given order with their names unchanged, so a test can put in climbing
// or absolute names that an ordinary archiving tool might alter.
void write_archive(const fs::path& out, bool tgz, const std::vector<Entry>& entries) {
  archive* a = archive_write_new();
  if (tgz) {
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
  } else {
    archive_write_set_format_zip(a);
  }
  archive_write_open_filename(a, out.c_str());
  for (const Entry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, e.mode);
    archive_entry_set_mtime(entry, 1700000000, 0);
    // A hard link has no file type of its own in libarchive: it falls to the last branch as a
    // regular file, and the link target set afterwards makes it a link.
    if (e.kind == Entry::dir) archive_entry_set_filetype(entry, AE_IFDIR);
    else if (e.kind == Entry::symlink) archive_entry_set_filetype(entry, AE_IFLNK), archive_entry_set_symlink(entry, e.link.c_str());
    else archive_entry_set_filetype(entry, AE_IFREG);
    if (e.kind == Entry::hardlink) archive_entry_set_hardlink(entry, e.link.c_str());
    // The size has to be set before the header is written, since the header records it. Folders
    // and links have no body, so they get neither size nor data.
    if (e.kind == Entry::file) archive_entry_set_size(entry, la_int64_t(e.content.size()));
    archive_write_header(a, entry);
    if (e.kind == Entry::file) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}

// A file that cannot be opened reads as an empty string, so comparing with "old" or with the
// script fails if the file has disappeared.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// 32 bytes of digest make 64 hexadecimal digits, and the terminating zero makes 65. The digits are
// in lower case.
std::string sha256_hex(const std::string& bytes) {
  unsigned char d[32];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char hex[65];
  sodium_bin2hex(hex, sizeof hex, d, sizeof d);
  return hex;
}

// Stands in for the program: running it prints a version, the same one the feed announces.
const std::string kScript = "#!/bin/sh\necho 9.9.9\n";

// A release with the given archive path and checksum text (JSON, or null).
std::string feed(const std::string& path, const std::string& sha_json) {
  // `sha_json` goes in as raw JSON, so the caller passes either null or an already quoted string.
  // The {origin} marker is left in the text as it is.
  return R"({"versions": [{"version": "9.9.9", "downloads": [{"arch": "x86_64", "distro": "linux",
    "archive": {"type": "tgz", "url": "{origin})" + path + R"(", "sha256": )" + sha_json + "}}]}]}";
}

// Serializing escapes control characters, so a checksum ending in a line break still gives valid
// JSON.
std::string quoted(const std::string& s) { return json::serialize(json::value(s)); }

// Archives and the HTTPS server are costly and never changed by a test, so the suite shares them;
// the data folder, the app and its state are new for each test. The feed, the allowed origin and
// the certificate authority reach the code through environment variables, which belong to the
// whole process.
class ShellDownload : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps two runs on one machine from deleting each other's files.
    dir = fs::temp_directory_path() / ("shell-download-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string top = "mongosh-9.9.9-linux-x64/";
    // Only the first three entries may lead to something on disk. The others each try one way out
    // of the installation folder or lie beside the top folder.
    write_archive(dir / "good.tgz", true,
                  {{top, "", Entry::dir},
                   {top + "bin/mongosh", kScript},
                   {top + "bin/crypt.so", "library", Entry::file, "", 0644},
                   {top + "../escaped", "x"},
                   {"/tmp/orvendix-absolute-" + std::to_string(::getpid()), "x"},
                   {top + "bin/link", "", Entry::symlink, "/etc/passwd"},
                   {top + "bin/hard", "", Entry::hardlink, top + "bin/mongosh"},
                   {"loose-file", "x"}});
    // Large enough for several progress steps; incompressible so its size stays.
    std::string noise(1200000, '\0');
    randombytes_buf(noise.data(), noise.size());
    // The whole noise sits in one extra file, and the script comes first, so this archive installs
    // like the small one.
    write_archive(dir / "big.tgz", true, {{top + "bin/mongosh", kScript}, {top + "noise", noise}});
    const std::string good = read_file(dir / "good.tgz"), big = read_file(dir / "big.tgz");
    const std::string sum = sha256_hex(good);
    // The good feed gives the checksum in upper case with a line break after it, so the comparison
    // must ignore case and surrounding blanks.
    std::string upper = sum;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    // Most faults are tried alone: /other/good.tgz has the right bytes and checksum and differs
    // only in lying outside /dl/, and the redirect leads to the good archive, so only the redirect
    // itself can be the ground for refusal.
    json::object routes{
        {"/feed/good", {{"body", feed("/dl/good.tgz", quoted(upper + "\n"))}}},
        {"/feed/wrong-sum", {{"body", feed("/dl/good.tgz", quoted(std::string(64, 'a')))}}},
        {"/feed/no-sum", {{"body", feed("/dl/good.tgz", "null")}}},
        {"/feed/outside", {{"body", feed("/other/good.tgz", quoted(sum))}}},
        {"/feed/redirect", {{"body", feed("/dl/redirect.tgz", quoted(sum))}}},
        {"/feed/cut", {{"body", feed("/dl/cut.tgz", quoted(sum))}}},
        {"/feed/slow", {{"body", feed("/dl/slow.tgz", quoted(sha256_hex(big)))}}},
        {"/feed/no-length", {{"body", feed("/dl/no-length.tgz", quoted(sha256_hex(big)))}}},
        {"/feed/none", {{"body", R"({"versions": [{"version": "1.0.0-rc.1", "downloads": []}]})"}}},
        {"/feed/not-json", {{"body", "<html>"}}},
        {"/feed/missing", {{"status", 404}, {"body", "gone"}}},
        {"/dl/good.tgz", {{"file", (dir / "good.tgz").string()}}},
        {"/other/good.tgz", {{"file", (dir / "good.tgz").string()}}},
        {"/dl/redirect.tgz", {{"location", "https://localhost:{port}/dl/good.tgz"}}},
        {"/dl/cut.tgz", {{"file", (dir / "good.tgz").string()}, {"cut", 100}}},
        {"/dl/slow.tgz", {{"file", (dir / "big.tgz").string()}, {"piece", 100000}, {"pace", 0.3}}},  // 3.6 s
        {"/dl/no-length.tgz", {{"file", (dir / "big.tgz").string()}, {"no_length", true}}},
    };
    server = new test_support::HttpsFeed(json::serialize(routes));
  }
  static void TearDownTestSuite() {
    // The server goes first, since its routes read their files from this folder.
    delete server;
    fs::remove_all(dir);
  }

  void SetUp() override {
    // A fatal failure here keeps the test body from running against a server that is not there.
    ASSERT_TRUE(server->started());
    // A folder named after the test starts each one without an installation, settings or
    // leftovers.
    data = dir / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(data);
    app->data_folder = data;
    app->manage(state);
    // Downloads are allowed only below /dl/, not from the whole server; the feed with /other/
    // depends on that.
    setenv("ORVENDIX_MONGOSH_ORIGIN", server->url("/dl/").c_str(), 1);
    setenv("ORVENDIX_MONGOSH_CA_FILE", server->ca_file().c_str(), 1);
  }
  void TearDown() override {
    // The feed is set by download(), not by SetUp(), but is removed here with the other two so
    // that no test inherits it.
    unsetenv("ORVENDIX_MONGOSH_FEED");
    unsetenv("ORVENDIX_MONGOSH_ORIGIN");
    unsetenv("ORVENDIX_MONGOSH_CA_FILE");
  }

  // Points the program at one feed and returns once the command has been answered. A test that
  // needs to act during the download must do so from another thread.
  std::pair<bool, json::value> download(const std::string& feed_path, const std::string& job = "mongosh-job") {
    setenv("ORVENDIX_MONGOSH_FEED", server->url(feed_path).c_str(), 1);
    return test_support::call(app, "shell_download_mongosh", {{"jobId", job}});
  }
  // The code and detail of a failed download.
  std::pair<std::string, std::string> failure(const std::string& feed_path) {
    auto [ok, v] = download(feed_path);
    EXPECT_FALSE(ok) << json::serialize(v);
    // An unexpected success gives two empty strings, so the caller's comparison of codes fails
    // with a message instead of at() throwing.
    if (ok || !v.is_object()) return {};
    const auto& d = v.at("detail");
    return {std::string(v.at("code").as_string()), d.is_string() ? std::string(d.as_string()) : ""};
  }
  // Pairs of bytes done and total, in the order they were sent. The total stays a JSON value
  // because it is null while the length is unknown.
  std::vector<std::pair<std::uint64_t, json::value>> progress() const {
    std::vector<std::pair<std::uint64_t, json::value>> out;
    for (const auto& [name, p] : app->events())
      if (name == "job-progress") out.emplace_back(p.at("processed").to_number<std::uint64_t>(), p.at("total"));
    return out;
  }
  // Anything left in "tools" but the installation itself.
  std::vector<std::string> leftovers() const {
    // The error_code form of the iterator turns a missing folder into an empty list; without it, a
    // refusal that comes before the folder is made would throw here.
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data / "tools", ec))
      if (e.path().filename() != "mongosh") out.push_back(e.path().filename().string());
    return out;
  }

  static fs::path dir;
  static test_support::HttpsFeed* server;
  fs::path data;
  std::shared_ptr<test_support::FakeApp> app = std::make_shared<test_support::FakeApp>();
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
};

fs::path ShellDownload::dir;
test_support::HttpsFeed* ShellDownload::server = nullptr;

}  // namespace

// The full path from feed to located program, including what must not reach the disk and what the
// progress events report.
TEST_F(ShellDownload, InstallsTheVerifiedBuildAndFindsItAsBundled) {
  auto [ok, v] = download("/feed/good");
  ASSERT_TRUE(ok) << json::serialize(v);
  const fs::path exe = data / "tools/mongosh/bin/mongosh";
  EXPECT_EQ(v, (json::value{{"path", exe.string()}, {"version", "9.9.9"}, {"source", "bundled"}}));
  EXPECT_EQ(read_file(exe), kScript);
  // The modes come from the archive, 0755 by default and 0644 for the library. The mask drops the
  // bits that are not permissions.
  EXPECT_EQ(fs::status(exe).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(fs::status(data / "tools/mongosh/bin/crypt.so").permissions() & fs::perms::all, fs::perms(0644));
  // Links, climbing and absolute names, and files beside the top folder are never written.
  EXPECT_FALSE(fs::exists(fs::symlink_status(data / "tools/mongosh/bin/link")));
  EXPECT_FALSE(fs::exists(data / "tools/mongosh/bin/hard"));
  // Two places are checked because "../escaped" could land in either: beside the installation if
  // the climb were followed, inside it if the dots were merely dropped.
  EXPECT_FALSE(fs::exists(data / "tools/escaped"));
  EXPECT_FALSE(fs::exists(data / "tools/mongosh/escaped"));
  EXPECT_FALSE(fs::exists("/tmp/orvendix-absolute-" + std::to_string(::getpid())));
  EXPECT_TRUE(leftovers().empty());
  auto events = progress();
  ASSERT_GE(events.size(), 2u);
  const auto size = fs::file_size(dir / "good.tgz");
  // The first event comes before any data and already knows the total from the declared length;
  // the last has both numbers equal to the archive's size.
  EXPECT_EQ(events.front(), std::make_pair(std::uint64_t(0), json::value(size)));
  EXPECT_EQ(events.back(), std::make_pair(std::uint64_t(size), json::value(size)));
  // The job's entry is gone; the managed copy is what locating finds.
  EXPECT_EQ(test_support::call(app, "cancel_job", {{"jobId", "mongosh-job"}}).second, false);
  auto found = shell::find_mongosh(data);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->source, shell::Source::bundled);
  EXPECT_EQ(found->path, exe.string());
}

// Whatever step refuses the build, the program installed earlier keeps working and nothing is left
// beside it.
TEST_F(ShellDownload, RefusalsLeaveTheEarlierInstallation) {
  fs::create_directories(data / "tools/mongosh/bin");
  std::ofstream(data / "tools/mongosh/bin/mongosh") << "old";
  // An empty `detail_part` accepts any detail, because searching for an empty string finds it at
  // position 0.
  struct Case {
    const char* feed;
    const char* code;
    const char* detail_part;
  } cases[] = {
      {"/feed/wrong-sum", "shell.checksum", "expected aaaa"},
      {"/feed/no-sum", "shell.metadata", "no SHA-256"},
      {"/feed/outside", "shell.metadata", "unexpected URL https://127.0.0.1"},
      {"/feed/redirect", "shell.download", "redirect refused"},
      {"/feed/cut", "shell.download", "body"},
      {"/feed/none", "shell.noBuild", ""},
      {"/feed/not-json", "shell.metadata", "decoding"},
      {"/feed/missing", "shell.metadata", "404 Not Found"},
  };
  for (const Case& c : cases) {
    auto [code, detail] = failure(c.feed);
    EXPECT_EQ(code, c.code) << c.feed;
    EXPECT_NE(detail.find(c.detail_part), std::string::npos) << c.feed << ": " << detail;
    // Checked after each case, so that damage is blamed on the feed that caused it.
    EXPECT_EQ(read_file(data / "tools/mongosh/bin/mongosh"), "old") << c.feed;
    EXPECT_TRUE(leftovers().empty()) << c.feed;
  }
  // The received digest is calculated from the archive and cannot stand in the table of constants.
  // The message must show both sums, expected and received.
  auto [code, detail] = failure("/feed/wrong-sum");
  EXPECT_NE(detail.find(", got " + sha256_hex(read_file(dir / "good.tgz"))), std::string::npos) << detail;
}

TEST_F(ShellDownload, CancelDuringTheDownload) {
  // The download below blocks this thread, so the cancellation comes from a second one. Its wait
  // is bounded: 400 rounds of 20 ms are 8 s, after which it cancels anyway instead of hanging.
  std::thread canceller([&] {
    // Once some of the body has arrived.
    for (int i = 0; i < 400 && (progress().empty() || progress().back().first == 0); ++i) std::this_thread::sleep_for(20ms);
    test_support::call(app, "cancel_job", {{"jobId", "slow"}});
  });
  const auto started = std::chrono::steady_clock::now();
  auto [ok, v] = download("/feed/slow", "slow");
  // Joined before the first fatal check: an ASSERT returns from the test, and destroying a thread
  // that has not been joined ends the whole process.
  canceller.join();
  EXPECT_GT(progress().back().first, 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);  // the archive takes 3.6 s in full
  ASSERT_FALSE(ok);
  EXPECT_EQ(v.at("code"), "job.cancelled");
  EXPECT_TRUE(leftovers().empty());
  // Nothing was installed before, so a cancelled download must not leave a partial installation
  // either.
  EXPECT_FALSE(fs::exists(data / "tools/mongosh"));
}

// Without a declared length the total is null until the end, when the number of bytes received
// becomes the total.
TEST_F(ShellDownload, NoDeclaredLength) {
  auto [ok, v] = download("/feed/no-length");
  ASSERT_TRUE(ok) << json::serialize(v);
  auto events = progress();
  // Three events at least, or the loop below would have no middle one to check.
  ASSERT_GE(events.size(), 3u);
  const std::uint64_t size = fs::file_size(dir / "big.tgz");
  EXPECT_EQ(events.front(), std::make_pair(std::uint64_t(0), json::value(nullptr)));
  // Covers the events between the first and the last. The last is left out because it carries a
  // total and may follow after less than a full step.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_TRUE(events[i].second.is_null());
    EXPECT_GE(events[i].first - events[i - 1].first, shell::kProgressStep);
  }
  EXPECT_EQ(events.back(), std::make_pair(size, json::value(size)));
}

// Installation on its own: ZIP archives, a missing program, a failing probe.
TEST_F(ShellDownload, InstallArchiveOutcomes) {
  const fs::path tools = data / "tools";
  fs::create_directories(tools / "mongosh/bin");
  std::ofstream(tools / "mongosh/bin/mongosh") << "old";
  // A file the new archive lacks; it shows later whether the old folder was replaced or merely
  // written over.
  std::ofstream(tools / "mongosh/only-in-old") << "x";
  auto ok_probe = [](const fs::path&) -> Result<std::string> { return std::string("9.9.9"); };
  auto bad_probe = [](const fs::path& p) -> Result<std::string> {
    return AppError("shell.invalidMongosh").with("path", p).detail("broken");
  };

  // Here bin is itself the outermost folder. The installer expects one more folder above it, so
  // the program counts as not found.
  write_archive(data / "flat.tgz", true, {{"bin/mongosh", kScript}});
  auto flat = shell::install_archive(data / "flat.tgz", true, tools, ok_probe);
  ASSERT_FALSE(flat);
  EXPECT_EQ(flat.error().detail_text(), "mongosh not found in the archive");

  // From tools/mongosh, with "top" taken off, "../../zip-escaped" would climb to the data folder,
  // which is where its absence is checked below.
  write_archive(data / "top.zip", false,
                {{"top/bin/mongosh", kScript}, {"top/../../zip-escaped", "x"}, {"/zip-absolute", "x"}});
  auto failed = shell::install_archive(data / "top.zip", false, tools, bad_probe);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), "shell.invalidMongosh");
  // The probe reports the path it was given, and that is the final place of the program, not a
  // temporary one. The earlier program must nevertheless be there again after the failure.
  EXPECT_EQ(failed.error().params().at("path"), (tools / "mongosh/bin/mongosh").string());
  EXPECT_EQ(read_file(tools / "mongosh/bin/mongosh"), "old");

  // The same archive installs at the second attempt, so a failed probe neither uses up the archive
  // nor blocks the next try.
  auto installed = shell::install_archive(data / "top.zip", false, tools, ok_probe);
  ASSERT_TRUE(installed) << installed.error().to_string();
  EXPECT_EQ(read_file(installed->exe), kScript);
  EXPECT_FALSE(fs::exists(tools / "mongosh/only-in-old"));  // replaced as a whole
  EXPECT_FALSE(fs::exists(data / "zip-escaped"));
  EXPECT_FALSE(fs::exists("/zip-absolute"));
  std::vector<std::string> names;
  // The installation is the only entry left: unpacked copies and the old folder set aside are gone
  // after both the failures and the success.
  for (const auto& e : fs::directory_iterator(tools)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"mongosh"});

  // An archive that does not exist gives an error of its own kind, apart from a readable archive
  // without the program.
  auto missing = shell::install_archive(data / "nothing.tgz", true, tools, ok_probe);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), "io");
}

// A path the user types in is trimmed, tried and then remembered; only a path that works may
// replace the saved one.
TEST_F(ShellDownload, FindWithACustomPath) {
  fs::create_directories(data);
  std::ofstream(data / "prog") << kScript;
  fs::permissions(data / "prog", fs::perms(0755));
  // The blanks around the path must not reach the saved setting, which is compared with the bare
  // path below.
  auto [ok, v] = test_support::call(app, "shell_find_mongosh", {{"customPath", "  " + (data / "prog").string() + " "}});
  ASSERT_TRUE(ok) << json::serialize(v);
  EXPECT_EQ(v, (json::value{{"path", (data / "prog").string()}, {"version", "9.9.9"}, {"source", "custom"}}));
  EXPECT_EQ(shell::read_settings(data).mongosh_path, (data / "prog").string());
  // A blank path searches and keeps the saved one; a bad one is refused and saves nothing.
  auto blank = test_support::call(app, "shell_find_mongosh", {{"customPath", "   "}});
  EXPECT_EQ(blank.second.at("source"), "custom");
  // A folder exists but cannot be run as the program, so checking for existence alone would let it
  // through.
  auto bad = test_support::call(app, "shell_find_mongosh", {{"customPath", data.string()}});
  EXPECT_FALSE(bad.first);
  EXPECT_EQ(bad.second.at("code"), "shell.invalidMongosh");
  EXPECT_EQ(shell::read_settings(data).mongosh_path, (data / "prog").string());
}

// A job that ended without cleaning up (the program killed, or cut off at exit) left its archive,
// its unpacked copy and a copy set aside: the next download removes them, and only them. A job
// still running in the meantime keeps its own files.
TEST_F(ShellDownload, TheNextDownloadRemovesLeftoversOfEndedJobs) {
  // The names follow the three patterns a job uses, each with 32 characters in the place of its
  // id. notes.txt follows none of them and has to survive.
  const fs::path tools = data / "tools";
  fs::create_directories(tools / ("mongosh.partial-" + std::string(32, 'a')) / "bin");
  std::ofstream(tools / ("mongosh.partial-" + std::string(32, 'a')) / "bin/mongosh") << kScript;
  fs::create_directories(tools / ("mongosh.old-" + std::string(32, 'b')));
  std::ofstream(tools / ("mongosh-" + std::string(32, 'c') + ".download")) << "half an archive";
  std::ofstream(tools / "notes.txt") << "the user's";
  auto [ok, v] = download("/feed/good");
  ASSERT_TRUE(ok) << json::serialize(v);
  EXPECT_EQ(leftovers(), std::vector<std::string>{"notes.txt"});

  // Set before the thread starts, because changing the environment while another thread reads it
  // is undefined. Both downloads therefore use the slow feed.
  setenv("ORVENDIX_MONGOSH_FEED", server->url("/feed/slow").c_str(), 1);
  std::pair<bool, json::value> slow;
  std::thread first([&] { slow = test_support::call(app, "shell_download_mongosh", {{"jobId", "slow"}}); });
  // Waits until the first job has received data, so that its archive is on disk when the second
  // job clears up.
  for (int i = 0; i < 400 && (progress().empty() || progress().back().first == 0); ++i) std::this_thread::sleep_for(20ms);
  auto second = test_support::call(app, "shell_download_mongosh", {{"jobId", "second"}});
  // The join comes before the checks because the thread writes `slow`, and because a thread still
  // joinable at an early return would end the process.
  first.join();
  EXPECT_TRUE(second.first) << json::serialize(second.second);
  // Had the second job removed the first one's archive or unpacked copy, the first would fail
  // here.
  EXPECT_TRUE(slow.first) << json::serialize(slow.second);
  EXPECT_EQ(leftovers(), std::vector<std::string>{"notes.txt"});
}
