// The front end embedded in the program: a table of Brotli-compressed files looked up by exact
// path, and how one request of the web view is answered from it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvendix::desktop {

struct AssetEntry {
  std::string_view path;       // "/index.html", "/assets/index-XXXXXXXX.js"
  const unsigned char* data;   // one Brotli stream
  std::size_t size;
};

struct AssetTable {
  const AssetEntry* entries;   // sorted by path
  std::size_t count;
  // 'sha256-...' of every script, sorted: what a content security policy would list to allow each
  // script by its content. The policy the shell sends allows the app's own origin instead.
  const std::string_view* script_hashes = nullptr;
  std::size_t script_hash_count = 0;

  const AssetEntry* find(std::string_view path) const;
};

struct AssetResponse {
  int status = 200;            // 500 when not even the page exists
  std::string content_type;
  std::string body;            // the uncompressed file
};

// Answers one request; `path` is the URL's path on the app's origin (empty for any other URL).
// Routes that name no file get the page itself.
AssetResponse serve_asset(const AssetTable& table, std::string_view path);

// The content type from the content's magic numbers, else from the path's extension.
std::string asset_content_type(std::string_view path, std::string_view content);

// Decompresses one Brotli stream; false when it is not one.
bool brotli_decompress(const unsigned char* data, std::size_t size, std::string& out);

}  // namespace orvendix::desktop
