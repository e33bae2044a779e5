// The front end as this build embedded it: every entry decompresses, the page and the editor's
// worker are there, and the script hashes match the scripts.
#include "platform/desktop/assets.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <string>
#include <vector>

namespace orvendix::desktop {
// A const object at namespace scope has internal linkage unless declared extern, so this
// declaration is what lets the test link to the table defined elsewhere.
extern const AssetTable embedded_assets;
}

using namespace orvendix::desktop;

namespace {

// Builds the source expression used in a Content-Security-Policy, single quotes included. It is 8
// characters of prefix, 44 of base64 for the 32-byte digest and a closing quote, 53 in all.
std::string hash_of(const std::string& content) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(content.data()), content.size());
  // The length macro already counts the terminating NUL, so the buffer can be read as a C string.
  char b64[sodium_base64_ENCODED_LEN(sizeof digest, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

TEST(EmbeddedAssets, TheBuildsFrontEnd) {
  const AssetTable& table = embedded_assets;
  ASSERT_NE(table.find("/index.html"), nullptr);
  std::vector<std::string> expected_hashes;
  bool worker = false;
  for (std::size_t i = 0; i < table.count; ++i) {
    const AssetEntry& e = table.entries[i];
    // Strict order also rules out two entries with the same path.
    if (i > 0) EXPECT_LT(table.entries[i - 1].path, e.path);  // sorted for the lookup
    std::string content;
    ASSERT_TRUE(brotli_decompress(e.data, e.size, content)) << e.path;
    AssetResponse r = serve_asset(table, e.path);
    EXPECT_EQ(r.body, content) << e.path;
    if (e.path.ends_with(".js")) {
      EXPECT_EQ(r.content_type, "text/javascript") << e.path;
      expected_hashes.push_back(hash_of(content));
      worker = worker || e.path.find("editor.worker") != std::string_view::npos;
    }
  }
  EXPECT_TRUE(worker) << "the code editor's worker is not embedded";
  // Only the expected list is sorted here, so the table must hold its hashes in sorted order, one
  // for each script.
  std::sort(expected_hashes.begin(), expected_hashes.end());
  std::vector<std::string> hashes(table.script_hashes, table.script_hashes + table.script_hash_count);
  EXPECT_EQ(hashes, expected_hashes);
  for (const auto& h : hashes) EXPECT_EQ(h.size(), 53u);
}

}  // namespace
