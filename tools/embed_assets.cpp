// Build tool: compresses every file of the front end's build output with Brotli and writes an
// assembly file that pulls the compressed files in with .incbin, plus the table that lists them
// and the window icon decoded to raw RGBA.
//
//   embed_assets DIST_DIR ICON_PNG OUT_DIR
#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Reads in binary mode, so the bytes that are hashed and compressed are exactly those on disk.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Leaves an unchanged file alone, so an unchanged front end recompiles nothing.
void write_if_changed(const fs::path& p, const std::string& content) {
  if (fs::exists(p) && read_file(p) == content) return;
  std::ofstream(p, std::ios::binary) << content;
}

std::string compress(const std::string& in) {
  // Quality 9 keeps builds quick on the multi-megabyte editor files at a ratio close to 11.
  int quality = in.size() > (1 << 20) ? 9 : 11;
  std::string out(BrotliEncoderMaxCompressedSize(in.size()), '\0');
  // On entry size is the capacity of the worst-case buffer, and the encoder replaces it with the
  // length it wrote. The resize below then cuts off the unused end.
  size_t size = out.size();
  if (!BrotliEncoderCompress(quality, 22, BROTLI_MODE_GENERIC, in.size(),
                             reinterpret_cast<const uint8_t*>(in.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    std::fprintf(stderr, "brotli failed\n");
    std::exit(1);
  }
  out.resize(size);
  return out;
}

// The form in which a content security policy names a script: 'sha256-<base64 of the digest>'.
std::string script_hash(const std::string& content) {
  // The digest is taken over the uncompressed script, because a browser checks the text it runs
  // and not the transfer encoding.
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(content.data()), content.size());
  // The length macro counts the terminating NUL: 32 digest bytes give 44 characters, so the array
  // has 45. Policies accept this variant, with + and / and padding.
  char b64[sodium_base64_ENCODED_LEN(sizeof digest, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

// Only quotes and backslashes are escaped, so a"b becomes "a\"b"; other characters pass through
// unchanged.
std::string cpp_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// A file's position in the sorted path list names its .br file and its symbols, and also orders
// the table. Exit code 2 means wrong usage, and 1 a failed step or unusable input.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: embed_assets DIST_DIR ICON_PNG OUT_DIR\n");
    return 2;
  }
  fs::path dist = argv[1], icon = argv[2], out = argv[3];
  // The directories must exist before the first write, since an output stream doesn't create them.
  fs::create_directories(out / "assets");

  std::vector<std::string> paths;
  for (const auto& e : fs::recursive_directory_iterator(dist))
    if (e.is_regular_file()) paths.push_back("/" + fs::relative(e.path(), dist).generic_string());
  // Directory iteration has no defined order, so without sorting the numbers could change between
  // builds and force needless rewrites.
  std::sort(paths.begin(), paths.end());
  if (std::find(paths.begin(), paths.end(), "/index.html") == paths.end()) {
    std::fprintf(stderr, "embed_assets: %s has no index.html\n", dist.c_str());
    return 1;
  }

  std::ostringstream s, table;
  std::vector<std::string> hashes;
  s << "  .section .rodata\n";
  // The symbols are defined in assembly under plain names, so the declarations need C linkage to
  // match them.
  table << "#include \"platform/desktop/assets.h\"\n\nextern \"C\" {\n";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // The path goes into .incbin, which would otherwise be resolved from wherever the assembler
    // runs.
    fs::path br = fs::absolute(out / "assets" / (std::to_string(i) + ".br"));
    // The leading slash has to go, because joining a path that starts with a slash would discard
    // dist.
    std::string content = read_file(dist / paths[i].substr(1));
    if (paths[i].ends_with(".js")) hashes.push_back(script_hash(content));
    write_if_changed(br, compress(content));
    // The start and end labels enclose the included bytes, so the table gets each size by
    // subtracting the two addresses.
    s << "  .balign 16\n  .global orvendix_asset_" << i << "\norvendix_asset_" << i << ":\n"
      << "  .incbin \"" << br.string() << "\"\n  .global orvendix_asset_" << i << "_end\norvendix_asset_" << i
      << "_end:\n";
    table << "extern const unsigned char orvendix_asset_" << i << "[], orvendix_asset_" << i << "_end[];\n";
  }
  // This marks the object as not needing an executable stack, which linkers may otherwise assume
  // for assembly.
  s << "  .section .note.GNU-stack,\"\",@progbits\n";
  table << "}\n\nnamespace orvendix::desktop {\n\nnamespace {\nconst AssetEntry entries[] = {\n";
  for (std::size_t i = 0; i < paths.size(); ++i)
    table << "    {" << cpp_string(paths[i]) << ", orvendix_asset_" << i << ", std::size_t(orvendix_asset_" << i
          << "_end - orvendix_asset_" << i << ")},\n";
  std::sort(hashes.begin(), hashes.end());
  table << "};\nconst std::string_view hashes[] = {\n";
  for (const auto& h : hashes) table << "    " << cpp_string(h) << ",\n";
  // C++ has no zero-length arrays, so a filler entry goes in when there are no scripts. The count
  // written below is still 0.
  if (hashes.empty()) table << "    \"\",\n";
  // A const object at namespace scope is local to its source file unless it is declared extern, so
  // the keyword makes the table visible to other files.
  table << "};\n}  // namespace\n\nextern const AssetTable embedded_assets{entries, " << paths.size() << ", hashes, "
        << hashes.size() << "};\n\n";

  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(icon.c_str(), &error);
  // The null test comes first, so the size calls run only on a loaded image. 32 by 32 pixels of 4
  // bytes fill exactly the 4096 bytes declared below.
  if (!pixbuf || gdk_pixbuf_get_width(pixbuf) != 32 || gdk_pixbuf_get_height(pixbuf) != 32 ||
      !gdk_pixbuf_get_has_alpha(pixbuf)) {
    std::fprintf(stderr, "embed_assets: %s is not a 32x32 RGBA image\n", icon.c_str());
    return 1;
  }
  const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  // Rows can be padded in memory, so each one is found by the stride and not by assuming 128
  // bytes.
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  table << "extern const unsigned char window_icon_rgba[4096] = {";
  for (int y = 0; y < 32; ++y) {
    table << "\n   ";
    // The cast to int prints a number; an unsigned char would be written as a raw character.
    for (int x = 0; x < 32 * 4; ++x) table << " " << int(pixels[y * stride + x]) << ",";
  }
  table << "\n};\n\n}  // namespace orvendix::desktop\n";
  g_object_unref(pixbuf);

  // Both generated sources are written only after the icon has passed, so a bad icon leaves the
  // earlier ones in place.
  write_if_changed(out / "assets.S", s.str());
  write_if_changed(out / "asset_index.cpp", table.str());
  return 0;
}
