/*
 * Answers a web view request by turning its raw path into a table key, unpacking the Brotli data
 * stored under that key and naming the content type. serve_asset drives it: it trims and decodes
 * the path, tries up to four keys in the sorted table, decompresses the hit into the response body
 * and takes the type from the unpacked bytes first, from the path second. Nothing is kept between
 * requests, so they need no order. A request ends in 500 only when no key matches or the data does
 * not unpack.
 */
#include "platform/desktop/assets.h"

#include "platform/utf8.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

namespace orvendix::desktop {

// Binary search: entries must be sorted by path in byte order, or files that exist are missed.
// lower_bound gives the first path not less than the one asked for, so equality is still checked.
const AssetEntry* AssetTable::find(std::string_view path) const {
  const AssetEntry* end = entries + count;
  const AssetEntry* it = std::lower_bound(entries, end, path,
                                          [](const AssetEntry& e, std::string_view p) { return e.path < p; });
  return it != end && it->path == path ? it : nullptr;
}

// Fills out piece by piece and replaces what it held. After false it may hold the part decoded so
// far, so the caller has to discard it.
bool brotli_decompress(const unsigned char* data, std::size_t size, std::string& out) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!state) return false;
  out.clear();
  std::size_t available_in = size;
  const uint8_t* next_in = data;
  std::array<uint8_t, 64 * 1024> buffer;
  for (;;) {
    std::size_t available_out = buffer.size();
    uint8_t* next_out = buffer.data();
    BrotliDecoderResult r = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                          &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
    // Bytes left over after the end of the stream count as failure: the data must be exactly one
    // stream.
    if (r == BROTLI_DECODER_RESULT_SUCCESS) return available_in == 0;
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return false;  // error, or a truncated stream
  }
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes once and keeps malformed escapes as they are: "a%2Fb%zz" becomes "a/b%zz", and "%2541"
// becomes "%41".
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    int hi, lo;
    if (in[i] == '%' && i + 2 < in.size() &&
        (hi = hex_digit(in[i + 1])) >= 0 && (lo = hex_digit(in[i + 2])) >= 0) {
      out.push_back(char(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

// Magic numbers of the formats a front end can hold; "" when none matches.
std::string_view sniff(std::string_view c) {
  using namespace std::string_view_literals;
  if (starts_with(c, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (starts_with(c, "\xFF\xD8\xFF"sv)) return "image/jpeg";
  if (starts_with(c, "GIF87a"sv) || starts_with(c, "GIF89a"sv)) return "image/gif";
  if (c.size() >= 12 && starts_with(c, "RIFF"sv) && c.substr(8, 4) == "WEBP"sv) return "image/webp";
  // The sv suffix keeps the zero bytes: as a plain C string this prefix would be empty and match
  // every file.
  if (starts_with(c, "\x00\x00\x01\x00"sv)) return "image/x-icon";
  if (starts_with(c, "BM"sv) && c.size() > 14) return "image/bmp";
  if (starts_with(c, "\x00\x01\x00\x00\x00"sv) || starts_with(c, "OTTO"sv)) return "application/font-sfnt";
  if (starts_with(c, "wOFF"sv)) return "application/font-woff";
  if (starts_with(c, "wOF2"sv)) return "application/font-woff";
  if (starts_with(c, "%PDF-"sv)) return "application/pdf";
  if (starts_with(c, "PK\x03\x04"sv)) return "application/zip";
  if (starts_with(c, "\x1F\x8B"sv)) return "application/gzip";
  // Split in two because a hex escape would take the a of asm as one more digit.
  if (starts_with(c, "\x00" "asm"sv)) return "application/wasm";
  if (c.size() >= 12 && c.substr(4, 4) == "ftyp"sv) return "video/mp4";
  if (starts_with(c, "OggS"sv)) return "audio/ogg";
  if (starts_with(c, "ID3"sv) || starts_with(c, "fLaC"sv)) return "audio/mpeg";
  // Markup is looked for only within the first 64 bytes, after leading blanks.
  std::string_view t = c.substr(0, 64);
  while (!t.empty() && (t[0] == ' ' || t[0] == '\t' || t[0] == '\r' || t[0] == '\n')) t.remove_prefix(1);
  if (starts_with_ci(t, "<!doctype html") || starts_with_ci(t, "<html")) return "text/html";
  if (starts_with(t, "<?xml"sv)) return "text/xml";
  if (starts_with(c, "#!"sv)) return "text/x-shellscript";
  return "";
}

}  // namespace

std::string asset_content_type(std::string_view path, std::string_view content) {
  // An SVG may open with an XML declaration, which sniff reports as text/xml, so its type comes
  // from the extension alone.
  bool svg = path.size() >= 4 && path.substr(path.size() - 4) == ".svg";
  if (!svg) {
    std::string_view sniffed = sniff(content);
    if (!sniffed.empty() && sniffed != "text/plain") return std::string(sniffed);
  }
  auto dot = path.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
  static constexpr std::pair<std::string_view, std::string_view> by_extension[] = {
      {"js", "text/javascript"}, {"mjs", "text/javascript"}, {"css", "text/css"}, {"less", "text/css"},
      {"sass", "text/css"}, {"styl", "text/css"}, {"html", "text/html"}, {"json", "application/json"},
      {"jsonld", "application/ld+json"}, {"csv", "text/csv"}, {"txt", "text/plain"},
      {"svg", "image/svg+xml"}, {"ico", "image/vnd.microsoft.icon"}, {"mp4", "video/mp4"},
      {"rtf", "application/rtf"}, {"bin", "application/octet-stream"}};
  for (auto [e, type] : by_extension)
    if (e == ext) return std::string(type);
  return "text/html";
}

AssetResponse serve_asset(const AssetTable& table, std::string_view raw_path) {
  // Example: "/docs/" becomes "docs", then "/docs", "/docs.html", "/docs/index.html" and
  // "/index.html" are tried in turn.
  if (!raw_path.empty() && raw_path.back() == '/') raw_path.remove_suffix(1);
  std::string path = utf8::lossy(percent_decode(raw_path));
  if (path.empty())
    path = "index.html";
  else if (path.front() == '/')
    path.erase(0, 1);

  const AssetEntry* entry = table.find("/" + path);
  if (!entry) entry = table.find("/" + path + ".html");
  if (!entry) entry = table.find("/" + path + "/index.html");
  if (!entry) entry = table.find("/index.html");

  AssetResponse response;
  if (!entry || !brotli_decompress(entry->data, entry->size, response.body)) {
    response.status = 500;
    response.content_type = "text/plain";
    response.body.clear();
    return response;
  }
  response.content_type = asset_content_type(path, response.body);
  return response;
}

}  // namespace orvendix::desktop
