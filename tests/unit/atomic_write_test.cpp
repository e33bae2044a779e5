/*
 * Runs write_atomic against a real folder, then checks the hex formatter and the job progress
 * event. Each file test gets a temporary folder of its own from the fixture, writes through
 * write_atomic, and reads back content, permission bits and the sorted names in the folder. A
 * leftover temporary file therefore shows up as an extra name. The progress event is checked as
 * serialized JSON and again as what a fake app records when it is emitted.
 */
#include "atomic_write.h"
#include "hex.h"
#include "job_progress.h"

#include "support/fake_app.h"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

using namespace orvendix;
namespace fs = std::filesystem;

namespace {

class AtomicWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so it needs a writable string and not the
    // path itself.
    std::string t = (fs::temp_directory_path() / "orvendix-aw-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(t.data()));
    dir = t;
  }
  void TearDown() override { fs::remove_all(dir); }

  // A file that cannot be opened reads as empty text, so a match with non-empty content also shows
  // that the file exists.
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void put(const fs::path& p, const std::string& content) { std::ofstream(p, std::ios::binary) << content; }
  static unsigned mode(const fs::path& p) {
    // Zeroed first, so that a failed stat gives mode 0 and not leftover stack bytes.
    struct stat st{};
    stat(p.c_str(), &st);
    return st.st_mode & 0777;
  }
  // Sorted because a directory iterator promises no order.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir;
};

TEST_F(AtomicWrite, CreatesPrivateFoldersAndFile) {
  const fs::path target = dir / "a" / "b" / "vault.bin";
  ASSERT_TRUE(write_atomic(target, "secret").ok());
  EXPECT_EQ(read(target), "secret");
  // Both missing parents are made by the call itself, closed to group and others like the file.
  EXPECT_EQ(mode(dir / "a"), 0700u);
  EXPECT_EQ(mode(dir / "a" / "b"), 0700u);
  EXPECT_EQ(mode(target), 0600u);
}

TEST_F(AtomicWrite, ReplacesAndLeavesNothingBeside) {
  const fs::path target = dir / "settings.json";
  put(target, "old");
  put(dir / "settings.tmp", "an unrelated file");  // the old scheme's temporary name
  ASSERT_TRUE(write_atomic(target, "new").ok());
  EXPECT_EQ(read(target), "new");
  EXPECT_EQ(read(dir / "settings.tmp"), "an unrelated file");
  EXPECT_EQ(names(), (std::vector<std::string>{"settings.json", "settings.tmp"}));
}

TEST_F(AtomicWrite, TargetNamedTmpIsStillReplacedWhole) {
  const fs::path target = dir / "notes.tmp";
  put(target, "old");
  ASSERT_TRUE(write_atomic(target, "new").ok());
  EXPECT_EQ(read(target), "new");
  EXPECT_EQ(names(), std::vector<std::string>{"notes.tmp"});
}

TEST_F(AtomicWrite, FailuresKeepTheTargetAndLeaveNoTemporaryFile) {
  // Root passes permission checks, so every failure here is one root meets too.
  put(dir / "file", "x");
  fs::create_directories(dir / "busy" / "inside");
  struct Case {
    fs::path target;
  } cases[] = {
      {dir / "file" / "settings.json"},  // a file where the folder should be
      {dir / "busy"},                    // the rename meets a non-empty folder
  };
  for (const auto& c : cases) {
    auto r = write_atomic(c.target, "new");
    ASSERT_FALSE(r.ok()) << c.target;
    EXPECT_EQ(r.error().code(), "io");
    EXPECT_TRUE(r.error().detail_text() && !r.error().detail_text()->empty());
  }
  // In the first case this file stands where a folder is needed; it must come through the failed
  // call unchanged.
  EXPECT_EQ(read(dir / "file"), "x");
  EXPECT_TRUE(fs::is_directory(dir / "busy" / "inside"));
  EXPECT_EQ(names(), (std::vector<std::string>{"busy", "file"}));
}

TEST_F(AtomicWrite, FailedWriteKeepsOldContent) {
  const fs::path target = dir / "chat.json";
  put(target, "old content");
  // A file-size limit makes the write itself fail, for root as well.
  struct rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  // The default action of SIGXFSZ ends the process. Ignored, it lets the write return an error
  // instead.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit drops, so it can be raised again without privileges. Of the 25 new bytes
  // at most 4 fit in the file.
  small.rlim_cur = 4;
  setrlimit(RLIMIT_FSIZE, &small);
  auto r = write_atomic(target, "a much longer new content");
  // The limit and the signal handler belong to the whole process, so both are restored before any
  // assertion can leave the test.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code(), "io");
  EXPECT_EQ(read(target), "old content");
  EXPECT_EQ(names(), std::vector<std::string>{"chat.json"});
}

TEST_F(AtomicWrite, ConcurrentWritersLeaveOneWholeContent) {
  const fs::path target = dir / "ai-settings.json";
  std::vector<std::string> contents;
  // Eight contents, 'a' to 'h', each 64 KiB of one letter: a file mixed from two writers would
  // equal none of them.
  for (char c = 'a'; c < 'i'; ++c) contents.emplace_back(64 * 1024, c);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (const auto& content : contents)
    threads.emplace_back([&, content] {
      for (int i = 0; i < 3; ++i)
        if (!write_atomic(target, content).ok()) ++failures;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  const std::string result = read(target);
  // Which writer finishes last is open, so any one of the contents will do.
  EXPECT_NE(std::find(contents.begin(), contents.end(), result), contents.end());
  EXPECT_EQ(names(), std::vector<std::string>{"ai-settings.json"});
}

TEST(Hex, Bytes) {
  // 0 and 15 show that the leading zero of a byte is kept: "00" and "0f".
  const std::uint8_t bytes[] = {0, 15, 16, 255};
  EXPECT_EQ(hex(bytes), "000f10ff");
  EXPECT_EQ(hex(std::string_view()), "");
  EXPECT_EQ(hex(std::string_view("\xde\xad\xbe\xef")), "deadbeef");
}

TEST(JobProgressEvent, CompactFormAndEmit) {
  // The second count is the largest 64-bit unsigned value; passed through a signed integer it
  // would print as -1. A missing total is written as null, not left out.
  struct Case {
    JobProgress progress;
    const char* json;
  } cases[] = {
      {{"job-1", 10, std::nullopt, 0}, R"({"jobId":"job-1","processed":10,"total":null,"failed":0})"},
      {{"j", 18446744073709551615u, 20, 3}, R"({"jobId":"j","processed":18446744073709551615,"total":20,"failed":3})"},
  };
  for (const auto& c : cases) EXPECT_EQ(boost::json::serialize(c.progress.to_value()), c.json);

  orvendix::test_support::FakeApp app;
  emit_progress(app, cases[0].progress);
  auto events = app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "job-progress");
  EXPECT_EQ(boost::json::serialize(events[0].second), cases[0].json);
}

}  // namespace
