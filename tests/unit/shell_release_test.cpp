// Reading the shell's release feed, choosing the build, unpacking paths, and the locating rules.
#include "commands/shell/install.h"
#include "commands/shell/locate.h"
#include "commands/shell/release_feed.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

using namespace orvendix;
using namespace orvendix::shell;
namespace fs = std::filesystem;

namespace {

// Exercises the shell support in separate steps: reading the release feed and choosing a build,
// turning archive paths into install paths, reading version output, and finding installed
// executables. The feed tests need no network: build writes one version entry as JSON, and pick
// wraps such entries in a feed and runs parse_metadata and then pick_release on it. The locating
// test works on real files in its own temporary folder, and its steps depend on their order,
// because each settings file written there decides what the next located call returns.
std::string build(const std::string& version, const std::string& extra = "",
                  const std::string& arch = "x86_64", const std::string& distro = "linux") {
  // extra is spliced in between two members of the download object, so a non-empty one must end
  // with a comma, as in "sharedOpenssl": null, with the comma included.
  return R"({"version": ")" + version + R"(", "downloads": [{"arch": ")" + arch + R"(", "distro": ")" + distro +
         R"(", )" + extra + R"("archive": {"type": "tgz", "url": "https://d/)" + version + R"(.tgz", "sha256": "ab"}}]})";
}

// versions is a comma-separated list of entries and may be empty. An empty result means that no
// build matched; a feed that fails to parse also gives one, but fails the test with the reason.
std::optional<Release> pick(const std::string& versions, const char* os = "linux", const char* arch = "x86_64") {
  std::string why;
  auto feed = parse_metadata(R"({"versions": [)" + versions + "]}", &why);
  EXPECT_TRUE(feed) << why;
  return feed ? pick_release(*feed, os, arch) : std::nullopt;
}

}  // namespace

// Exactly three numbers separated by dots, where leading zeros and a plus sign are accepted. Each
// number must fit in 64 unsigned bits: 18446744073709551615 passes and one more is refused.
TEST(ReleaseFeed, StableVersions) {
  struct Case {
    const char* text;
    bool stable;
  } cases[] = {{"2.3.1", true}, {"02.0.0", true}, {"+2.0.0", true}, {"2.3", false}, {"2.3.1.4", false},
               {" 2.3.1", false}, {"v2.3.1", false}, {"2.3.1-rc.0", false}, {"2.3.-1", false},
               {"2..1", false}, {"18446744073709551616.0.0", false}, {"18446744073709551615.0.0", true}};
  for (const Case& c : cases) EXPECT_EQ(stable_version(c.text).has_value(), c.stable) << c.text;
  EXPECT_EQ(stable_version("02.10.+3"), std::tuple(2u, 10u, 3u));
}

TEST(ReleaseFeed, PicksTheNewestStableBuild) {
  // Parts compare as numbers, so 2.10.0 beats 2.9.9, which would win as text. 2.11.0-rc.1 is
  // higher still but not stable.
  EXPECT_EQ(pick(build("2.9.9") + "," + build("2.10.0") + "," + build("2.11.0-rc.1"))->version, "2.10.0");
  // The version comes back as the feed spelled it, plus sign included.
  EXPECT_EQ(pick(build("+3.0.0") + "," + build("2.10.0"))->version, "+3.0.0");
  // Equal versions: the later entry.
  auto later = pick(build("2.0.0") + R"(, {"version": "2.0.0", "downloads": [{"arch": "x86_64", "distro": "linux",
      "archive": {"type": "tgz", "url": "https://d/second.tgz"}}]})");
  EXPECT_EQ(later->url, "https://d/second.tgz");
  // The second entry has no sha256, and the result must say so instead of borrowing the one from
  // the first.
  EXPECT_FALSE(later->sha256);
  EXPECT_TRUE(later->is_tgz);
  // A shared-OpenSSL build is never chosen; an older one without it is.
  EXPECT_EQ(pick(build("1.0.0") + "," + build("2.0.0", R"("sharedOpenssl": "openssl3", )"))->version, "1.0.0");
  // A null sharedOpenssl counts as absent, so this build stays eligible.
  EXPECT_EQ(pick(build("1.0.0") + "," + build("2.0.0", R"("sharedOpenssl": null, )"))->version, "2.0.0");
  // Exact keys only; other platforms map their names.
  EXPECT_FALSE(pick(build("1.0.0", "", "x86_64", "Linux")));
  EXPECT_FALSE(pick(build("1.0.0", "", "x64")));
  // The machine name aarch64 is looked up as the feed's arm64, whereas a feed entry spelled x64
  // does not match x86_64.
  EXPECT_TRUE(pick(build("1.0.0", "", "arm64"), "linux", "aarch64"));
  EXPECT_FALSE(pick(build("1.0.0"), "freebsd"));
  // An empty version list is a valid feed that offers nothing; pick would fail here if it did not
  // parse.
  EXPECT_FALSE(pick(""));
  EXPECT_FALSE(pick(R"({"version": "1.0.0", "downloads": [{"arch": "x86_64", "distro": "linux",
      "archive": {"type": "tgz", "url": ""}}]})"));
  // The first matching download of a version; extra keys are ignored.
  auto first = pick(R"({"version": "1.0.0", "targets": [1], "downloads": [
      {"arch": "x86_64", "distro": "linux", "archive": {"type": "tgz", "url": "https://d/a"}},
      {"arch": "x86_64", "distro": "linux", "archive": {"type": "tgz", "url": "https://d/b"}}]})");
  EXPECT_EQ(first->url, "https://d/a");
}

TEST(ReleaseFeed, StrictReading) {
  // One bad entry refuses the whole feed: missing or null members, wrong types, repeated keys and
  // text after the closing brace all count. Unknown keys do not, as the "targets" entry in the
  // test above shows.
  for (const char* bad : {"", "[]", "{}", R"({"versions": null})", R"({"versions": [{}]})",
                          R"({"versions": [{"version": "1", "downloads": null}]})",
                          R"({"versions": [{"version": 1}]})", R"({"versions": []} x)",
                          R"({"versions": [], "versions": []})",
                          R"({"versions": [{"version": "1", "downloads": [{"archive": {"url": 3}}]}]})"}) {
    std::string why;
    EXPECT_FALSE(parse_metadata(bad, &why)) << bad;
    EXPECT_FALSE(why.empty()) << bad;
  }
}

// The first component is dropped, and "." and empty components vanish, so top/./bin//mongosh gives
// bin/mongosh. An entry is skipped when nothing is left, when it is absolute, or when it has ".."
// anywhere, even if the path would end up inside the folder.
TEST(Install, StripTop) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: skipped
  } cases[] = {{"mongosh-2.3.1-linux-x64/bin/mongosh", "bin/mongosh"}, {"top/./bin//mongosh", "bin/mongosh"},
               {"top/", nullptr}, {"mongosh", nullptr}, {"bin/mongosh", "mongosh"}, {"/abs/bin/mongosh", nullptr},
               {"top/../bin/mongosh", nullptr}, {"top/bin/../../x", nullptr}};
  for (const Case& c : cases) {
    auto r = strip_top(c.in);
    if (c.out) EXPECT_EQ(r, fs::path(c.out)) << c.in;
    else EXPECT_FALSE(r) << c.in;
  }
}

// The version must be alone on its line once blanks and carriage returns are trimmed. Other lines
// may come before it, but "mongosh 2.3.1" gives nothing.
TEST(Locate, VersionLine) {
  EXPECT_EQ(parse_version("\n  2.3.1  \n"), "2.3.1");
  EXPECT_EQ(parse_version("warning\r\n2.3.1\r\n"), "2.3.1");
  EXPECT_EQ(parse_version("2.3.1"), "2.3.1");
  EXPECT_FALSE(parse_version("mongosh 2.3.1\n"));
  EXPECT_FALSE(parse_version(""));
}

TEST(Locate, CandidatesInOrderAndSettings) {
  // The process id keeps parallel runs apart. Clearing the folder first matters because a failed
  // ASSERT returns before the clean-up at the end.
  const fs::path root = fs::temp_directory_path() / ("locate-test-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const fs::path data = root / "data", a = root / "a", b = root / "b", home = root / "home";
  for (const auto& d : {a, b, home / ".local/bin", data / "tools/mongosh/bin"}) fs::create_directories(d);
  // The files are created without execute permission, so located has to list them without it.
  for (const auto& f : {a / "mongosh", b / "mongosh", home / ".local/bin/mongosh", data / "tools/mongosh/bin/mongosh"})
    std::ofstream(f) << "#!/bin/sh\n";
  fs::create_directories(root / "dir/mongosh");  // a folder named mongosh does not count

  // Only absolute search-path entries: an empty or relative one would name the working folder.
  const std::string path = a.string() + "::relative:" + (root / "dir").string() + ":" + b.string();
  auto found = located(data, path.c_str(), home.c_str());
  std::vector<std::pair<fs::path, Source>> got;
  for (const auto& c : found) got.emplace_back(c.path, c.source);
  // Order is part of the result: the bundled copy, then the search path from left to right, then
  // the home folder, which is reported as a system source.
  std::vector<std::pair<fs::path, Source>> want = {{data / "tools/mongosh/bin/mongosh", Source::bundled},
                                                   {a / "mongosh", Source::path},
                                                   {b / "mongosh", Source::path},
                                                   {home / ".local/bin/mongosh", Source::system}};
  // The system folders may hold a mongosh on this machine: compare the rest.
  std::erase_if(got, [&](const auto& c) { return c.second == Source::system && c.first != home / ".local/bin/mongosh"; });
  EXPECT_EQ(got, want);

  // Settings: lenient reading (each of these counts as no path), a custom path listed first.
  const std::string x = "\"" + (a / "mongosh").string() + "\"";
  // An empty string, null, malformed text, a number, a repeated key (even with equal values) and
  // trailing text. The bundled copy still exists, so the list is not empty and front() is valid.
  for (const std::string& text : {std::string("{\"mongoshPath\": \"\"}"), std::string("{\"mongoshPath\": null}"),
                                  "{oops" + x, std::string("{\"mongoshPath\": 3}"),
                                  "{\"mongoshPath\": " + x + ", \"mongoshPath\": " + x + "}",
                                  "{\"mongoshPath\": " + x + "} ]"}) {
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // located reads it.
    std::ofstream(data / "shell-settings.json") << text;
    EXPECT_NE(located(data, nullptr, nullptr).front().source, Source::custom) << text;
  }
  // An unknown key beside the path does no harm.
  std::ofstream(data / "shell-settings.json") << "{\"other\": 1, \"mongoshPath\": " + x + "}";
  EXPECT_EQ(located(data, nullptr, nullptr).front().source, Source::custom);
  ASSERT_TRUE(write_settings(data, ShellSettings{(b / "mongosh").string()}));
  std::ifstream in(data / "shell-settings.json");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The file is replaced as a whole: the "other" key written above is gone, and no line feed
  // follows the brace.
  EXPECT_EQ(text, "{\n  \"mongoshPath\": \"" + (b / "mongosh").string() + "\"\n}");
  auto with_custom = located(data, nullptr, nullptr);
  EXPECT_EQ(with_custom.front().source, Source::custom);
  EXPECT_EQ(with_custom.front().path, b / "mongosh");
  fs::remove_all(root);
}
