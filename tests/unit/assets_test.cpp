/*
 * Checks how files held in a Brotli-compressed table are turned into responses with a body, a
 * status and a content type. FixtureTable builds such tables in memory, and serve_asset finds a
 * path in one, decompresses the entry and falls back to the main page when nothing matches.
 * StartupAssets does that work ahead of time on a runtime thread for the page and the files it
 * loads, then gives each result out once. Its results are compared with those of serve_asset, and
 * its tests rely on a single compute thread running tasks in order.
 */
#include "platform/desktop/asset_scheme.h"
#include "platform/desktop/assets.h"
#include "platform/runtime/runtime.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <future>
#include <list>
#include <string>
#include <vector>

using namespace orvendix::desktop;

namespace {

// Also the body expected for unmatched paths, so comparing with this text shows that a fallback
// took place.
const std::string page = "<!doctype html><html><head></head><body>app</body></html>";
const std::string bundle = "export const answer = 42;\n";

// A table like the build's, compressed the same way.
class FixtureTable {
 public:
  // Takes its files by value so they can be sorted in place. The entries refer to strings owned by
  // this object, which must therefore outlive each table taken from it.
  explicit FixtureTable(std::vector<std::pair<std::string, std::string>> files) {
    // Puts the entries in path order, however a test happens to list its files.
    std::sort(files.begin(), files.end());
    for (auto& [path, content] : files) {
      std::string out(BrotliEncoderMaxCompressedSize(content.size()) + 16, '\0');
      // Holds the buffer capacity going into the encoder and the number of bytes written coming
      // out.
      size_t size = out.size();
      BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, content.size(),
                            reinterpret_cast<const uint8_t*>(content.data()), &size,
                            reinterpret_cast<uint8_t*>(out.data()));
      // Without this cut the entry would carry the unused zero bytes after the compressed data.
      out.resize(size);
      // The entry must refer to this stored copy, not to the loop variable, which lives only as
      // long as the files parameter.
      auto& p = paths_.emplace_back(path);
      auto& d = data_.emplace_back(std::move(out));
      // The data pointer is taken after the move into the list. A short string keeps its bytes
      // inside the object, so a pointer taken before the move would be left behind.
      entries_.push_back({p, reinterpret_cast<const unsigned char*>(d.data()), d.size()});
    }
  }
  // A view of entries_, with nothing copied. It stays usable because entries_ no longer changes
  // once the constructor is done.
  AssetTable table() const { return {entries_.data(), entries_.size()}; }

 private:
  std::list<std::string> paths_, data_;  // stable addresses
  std::vector<AssetEntry> entries_;
};

// The font and image entries pass an explicit length because their bytes include zeros. Built from
// a plain literal, the font header would end before its first byte.
const FixtureTable fixture({
    {"/index.html", page},
    {"/assets/index-BU7Iya6A.js", bundle},
    {"/assets/index-PVL8hupG.css", "body{color:red}"},
    {"/docs.html", "<!doctype html>docs"},
    {"/guide/index.html", "<!doctype html>guide"},
    {"/assets/codicon-DF1abBS2.ttf", std::string("\x00\x01\x00\x00\x00\x10", 6) + "font"},
    {"/assets/logo-CR4H0DFE.webp", std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16)},
    {"/data.json", "{\"a\":1}"},
    {"/icon.svg", "<?xml version=\"1.0\"?><svg/>"},
    {"/héllo.js", bundle},
});

// "/docs" has no entry of its own and is found as "/docs.html", and "/guide" as
// "/guide/index.html". A path that matches nothing still answers 200 with the page, even when it
// names a script, so the status alone does not show that a file exists. "%C3%A9" decodes to the
// two UTF-8 bytes of é and matches, while a lone "%E9" does not.
TEST(ServeAsset, PathsAndFallbacks) {
  struct Case {
    const char* path;
    std::string body;
    const char* type;
  } cases[] = {
      {"", page, "text/html"},
      {"/", page, "text/html"},
      {"/index.html", page, "text/html"},
      {"/index%2Ehtml", page, "text/html"},                         // decoded before the lookup
      {"/assets/index-BU7Iya6A.js", bundle, "text/javascript"},
      {"/assets/index-BU7Iya6A.js/", bundle, "text/javascript"},    // one trailing slash dropped
      {"/assets/index-PVL8hupG.css", "body{color:red}", "text/css"},
      {"/docs", "<!doctype html>docs", "text/html"},                  // path + ".html"
      {"/guide", "<!doctype html>guide", "text/html"},                // path + "/index.html"
      {"/connections", page, "text/html"},                            // a route: the page
      {"/assets/missing-XXXXXXXX.js", page, "text/html"},             // a missing script: the page, as html
      {"/data.json", "{\"a\":1}", "application/json"},
      {"/icon.svg", "<?xml version=\"1.0\"?><svg/>", "image/svg+xml"},  // svg is never sniffed
      {"/h%C3%A9llo.js", bundle, "text/javascript"},
      {"/h%E9llo.js", page, "text/html"},                             // not UTF-8: U+FFFD, no match
  };
  AssetTable table = fixture.table();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    AssetResponse r = serve_asset(table, c.path);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.body);
    // The type is compared whole, so an added charset parameter would fail these cases.
    EXPECT_EQ(r.content_type, c.type);
  }
}

// Both files are recognised by their first bytes: the font by 00 01 00 00, the image by RIFF
// followed four bytes later by WEBPVP.
TEST(ServeAsset, SniffedTypesWinOverTheExtension) {
  AssetTable table = fixture.table();
  EXPECT_EQ(serve_asset(table, "/assets/codicon-DF1abBS2.ttf").content_type, "application/font-sfnt");
  EXPECT_EQ(serve_asset(table, "/assets/logo-CR4H0DFE.webp").content_type, "image/webp");
}

// The fallback needs "/index.html" in the table. Without it an unmatched path gives 500 rather
// than 404, while exact matches are served as usual.
TEST(ServeAsset, NoPageIsAServerError) {
  FixtureTable empty({{"/other.js", bundle}});
  EXPECT_EQ(serve_asset(empty.table(), "/nothing").status, 500);
  EXPECT_EQ(serve_asset(empty.table(), "/other.js").status, 200);
}

// The path is found, but its bytes are not a Brotli stream, so the failure comes from
// decompression and not from the lookup.
TEST(ServeAsset, CorruptEntryIsAServerError) {
  static const unsigned char junk[] = {0xff, 0xff, 0xff, 0xff};
  AssetEntry entries[] = {{"/index.html", junk, sizeof junk}};
  EXPECT_EQ(serve_asset({entries, 1}, "/").status, 500);
}

TEST(ServeAsset, ConcurrentRequestsGetTheWholeFile) {
  std::string big(3 << 20, 'x');
  // Changes every seventh byte of the 3 MiB body. The letters repeat only after 182 bytes, so a
  // lost or shifted piece is likely to show in the comparison.
  for (size_t i = 0; i < big.size(); i += 7) big[i] = char('a' + i % 26);
  FixtureTable table({{"/index.html", page}, {"/assets/big.js", big}});
  // The async policy forces a separate thread. With the default policy both calls could be
  // deferred until get() and run one after the other.
  auto a = std::async(std::launch::async, [&] { return serve_asset(table.table(), "/assets/big.js").body; });
  auto b = std::async(std::launch::async, [&] { return serve_asset(table.table(), "/assets/big.js").body; });
  EXPECT_EQ(a.get(), big);
  EXPECT_EQ(b.get(), big);
}

// "plain words" carries no known signature, so the extension decides. An unknown or missing
// extension gives text/html, not text/plain.
TEST(AssetContentType, ByExtension) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"a.js", "text/javascript"}, {"a.mjs", "text/javascript"}, {"a.less", "text/css"},
      {"a.jsonld", "application/ld+json"}, {"a.csv", "text/csv"}, {"a.txt", "text/plain"},
      {"a.ico", "image/vnd.microsoft.icon"}, {"a.rtf", "application/rtf"},
      {"a.bin", "application/octet-stream"}, {"a.unknown", "text/html"}, {"noextension", "text/html"},
  };
  for (const auto& c : cases) EXPECT_EQ(asset_content_type(c.path, "plain words"), c.type) << c.path;
  // The PNG signature outweighs the .js extension.
  EXPECT_EQ(asset_content_type("a.js", "\x89PNG\r\n\x1a\n...."), "image/png");
}

}  // namespace

namespace {

// One compute thread runs tasks in order: once a task queued after the preparation has run, the
// preparation is done.
void drain(orvendix::runtime::Runtime& runtime) {
  std::promise<void> done;
  runtime.spawn([&] { done.set_value(); });
  done.get_future().wait();
}

// Covers three kinds of reference: files that are loaded and present, a stylesheet missing from
// the table, and a path that appears only as paragraph text.
const std::string startup_page = R"(<!doctype html><script type="module" crossorigin src="/assets/index-BU7Iya6A.js"></script>
    <link rel="stylesheet" crossorigin href="/assets/index-PVL8hupG.css"><link rel="stylesheet" href="/assets/gone.css">
    <p>/other.js</p>)";

TEST(StartupAssets, ThePageAndItsFilesAreHandedOutOnceEachAsServed) {
  FixtureTable files({{"/index.html", startup_page}, {"/assets/index-BU7Iya6A.js", bundle},
                      {"/assets/index-PVL8hupG.css", "body{color:red}"}, {"/other.js", bundle}});
  AssetTable table = files.table();
  // Every thread count is one, which gives the ordering that drain depends on. The files are
  // declared earlier and so outlive the runtime.
  orvendix::runtime::Runtime runtime({1, 1, 1});
  auto startup = StartupAssets::prepare(runtime, table);
  drain(runtime);
  for (const char* path : {"/index.html", "/assets/index-BU7Iya6A.js", "/assets/index-PVL8hupG.css"}) {
    SCOPED_TRACE(path);
    auto ready = startup->take(path);
    ASSERT_TRUE(ready);
    AssetResponse served = serve_asset(table, path);
    EXPECT_EQ(ready->status, 200);
    EXPECT_EQ(ready->body, served.body);
    EXPECT_EQ(ready->content_type, served.content_type);
    // The first take removes the result, so a later request for the same path has to go through
    // serve_asset.
    EXPECT_FALSE(startup->take(path)) << "handed out twice";
  }
  // Files the page does not load, or that the table lacks: left to the ordinary path.
  EXPECT_FALSE(startup->take("/assets/gone.css"));
  EXPECT_FALSE(startup->take("/other.js"));
  EXPECT_FALSE(startup->take("/"));
}

// The order matters: block the thread, queue the preparation, ask for the page, then release. The
// early request marks the page as no longer wanted, so its later result is dropped, while the
// script, not yet asked for, is still kept.
TEST(StartupAssets, AFileAskedForBeforeItIsReadyIsNotKept) {
  FixtureTable files({{"/index.html", startup_page}, {"/assets/index-BU7Iya6A.js", bundle}});
  orvendix::runtime::Runtime runtime({1, 1, 1});
  // The only compute thread waits until the page has been asked for.
  std::promise<void> asked;
  // Shared so that the lambda can hold its own copy, which a plain std::future does not allow.
  std::shared_future<void> asked_future = asked.get_future().share();
  runtime.spawn([asked_future] { asked_future.wait(); });
  auto startup = StartupAssets::prepare(runtime, files.table());
  // Must return at once. Waiting for the preparation here would hang, because the thread is
  // released only on the next line.
  EXPECT_FALSE(startup->take("/index.html"));  // served the ordinary way meanwhile
  asked.set_value();
  drain(runtime);
  EXPECT_FALSE(startup->take("/index.html"));
  EXPECT_TRUE(startup->take("/assets/index-BU7Iya6A.js"));
}

// The files to prepare are found through the page, so without one even a file present in the table
// is left alone.
TEST(StartupAssets, NoPageNothingPrepared) {
  FixtureTable files({{"/other.js", bundle}});
  orvendix::runtime::Runtime runtime({1, 1, 1});
  auto startup = StartupAssets::prepare(runtime, files.table());
  // Ensures the misses below mean that nothing was prepared, not that the work had yet to run.
  drain(runtime);
  EXPECT_FALSE(startup->take("/index.html"));
  EXPECT_FALSE(startup->take("/other.js"));
}

}  // namespace
