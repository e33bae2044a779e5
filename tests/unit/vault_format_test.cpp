// The vault file layer: header checks, sealing and opening, and files written by an independent
// implementation (tests/fixtures/vault/vault_tool.py: argon2-cffi and PyNaCl) in both directions.
#include "vault/format.h"
#include "vault/manager.h"

#include "support/print_app_error.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace orvendix;
using namespace orvendix::vault;
namespace fs = std::filesystem;

namespace {

// Memory 64, one iteration and one lane keep derivation cheap, since most samples are sealed and
// opened with a real password.
constexpr KdfParams kFast{64, 1, 1};
const fs::path kFixtures = fs::path(ORVENDIX_SOURCE_DIR) / "tests" / "fixtures" / "vault";
constexpr std::string_view kFixturePassword = "correct horse battery";

// A file that can't be opened gives an empty vector and no error, so a caller that needs the file
// has to check the size.
std::vector<std::uint8_t> read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Copies the bytes into an ordinary string so that a failed comparison can print them.
std::string text(const SecretBytes& b) { return std::string(b.begin(), b.end()); }

// Opens a file with a password, as unlock does; the secrets or the first error.
Result<Secrets> open_vault(std::span<const std::uint8_t> file, std::string_view password,
                           FileKind kind = FileKind::vault) {
  // The three stages run in this order because each needs the result of the one before. The error
  // code therefore tells how far a file got: the header check, then the password, then the body.
  auto h = check_header(file, kind);
  if (!h) return std::move(h).error();
  auto key = h->envelope.unwrap_key(password);
  if (!key) return std::move(key).error();
  auto plain = h->sealed.decrypt(*key);
  if (!plain) return std::move(plain).error();
  return parse_secrets(*plain);
}

// A sealed vault file with the given secrets.
struct Sample {
  // The fixed key lets a test decrypt the body directly, without going through the password.
  SecretBytes key = SecretBytes(kKeySize, 7);
  Envelope envelope;
  std::vector<std::uint8_t> file;
};
// The password is password1 for every sample. Both results are dereferenced unchecked, so kdf must
// be a combination that Argon2 accepts.
Sample sample(const Secrets& secrets, KdfParams kdf = kFast, std::string_view magic = kVaultMagic) {
  Sample s;
  s.envelope = *Envelope::seal("password1", s.key, kdf);
  s.file = *seal_file(magic, s.envelope, s.key, encode_secrets(secrets));
  return s;
}

// Writes v in little-endian order, the lowest byte first: 1048577 is 0x00100001 and becomes 01 00
// 10 00. The vector must already hold four bytes from at onward.
void put_u32(std::vector<std::uint8_t>& f, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) f[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

TEST(VaultFormat, EmptyVaultIs150BytesAndOpens) {
  Sample s = sample({});
  // The size adds up as 108 header bytes, a 24-byte nonce, the 2 bytes of an empty JSON object and
  // a 16-byte tag.
  EXPECT_EQ(s.file.size(), 150u);
  EXPECT_EQ(std::memcmp(s.file.data(), "QNDXVLT1", 8), 0);
  auto opened = open_vault(s.file, "password1");
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_TRUE(opened->empty());
}

TEST(VaultFormat, RoundTripKeepsEveryByteOfTheSecrets) {
  Secrets secrets;
  secrets.emplace("b", SecretString("quote\" back\\ nl\n tab\t ctl\x01 ü 😀"));
  secrets.emplace("a:x", SecretString(""));
  Sample s = sample(secrets);
  auto opened = open_vault(s.file, "password1");
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_EQ(*opened, secrets);
  EXPECT_EQ(text(encode_secrets(secrets)), R"({"a:x":"","b":"quote\" back\\ nl\n tab\t ctl\u0001 ü 😀"})");
}

// The rejections every reader applies, as one table: each case edits a valid file.
TEST(VaultFormat, HeaderAndTamperingEdgeCases) {
  Sample s = sample({{"k", SecretString("v")}});
  // The edits rely on fixed offsets: salt at 8, memory at 24, iterations at 28, lanes at 32, body
  // nonce at 108 and body at 132. The body here is the 9 bytes of {"k":"v"}, so offset 140 is its
  // last byte before the tag.
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> edit;
    FileKind kind;
    // Changing the salt or a parameter within range derives another key, which looks the same as a
    // wrong password. Changes from offset 108 onward leave the wrapped key readable, so they show
    // up only when the body is decrypted.
    const char* code;  // nullptr: opens
  } cases[] = {
      {"as written", [](auto&) {}, FileKind::vault, nullptr},
      {"132 bytes", [](auto& f) { f.resize(132); }, FileKind::vault, "vault.badFile"},
      {"133 bytes: no room for a tag", [](auto& f) { f.resize(133); }, FileKind::vault, "vault.decryptFailed"},
      {"vault file read as a backup", [](auto&) {}, FileKind::backup, "vault.badBackup"},
      {"backup magic read as a vault", [](auto& f) { std::memcpy(f.data(), "QNDXBAK1", 8); }, FileKind::vault,
       "vault.badFile"},
      {"memory 7", [](auto& f) { put_u32(f, 24, 7); }, FileKind::vault, "vault.badFile"},
      {"memory 1048577", [](auto& f) { put_u32(f, 24, 1048577); }, FileKind::vault, "vault.badFile"},
      {"iterations 0", [](auto& f) { put_u32(f, 28, 0); }, FileKind::vault, "vault.badFile"},
      {"iterations 11", [](auto& f) { put_u32(f, 28, 11); }, FileKind::vault, "vault.badFile"},
      {"lanes 0", [](auto& f) { put_u32(f, 32, 0); }, FileKind::vault, "vault.badFile"},
      {"lanes 9", [](auto& f) { put_u32(f, 32, 9); }, FileKind::vault, "vault.badFile"},
      {"memory 8 with 2 lanes: Argon2id refuses",
       [](auto& f) { put_u32(f, 24, 8), put_u32(f, 32, 2); }, FileKind::vault, "vault.cryptoFailed"},
      {"in-range parameters changed", [](auto& f) { put_u32(f, 28, 2); }, FileKind::vault, "vault.wrongPassword"},
      {"bit in the salt", [](auto& f) { f[8] ^= 1; }, FileKind::vault, "vault.wrongPassword"},
      {"bit in the wrapped key", [](auto& f) { f[107] ^= 0x80; }, FileKind::vault, "vault.wrongPassword"},
      {"bit in the body nonce", [](auto& f) { f[108] ^= 1; }, FileKind::vault, "vault.decryptFailed"},
      {"bit in the body", [](auto& f) { f[140] ^= 4; }, FileKind::vault, "vault.decryptFailed"},
      {"bit in the tag", [](auto& f) { f.back() ^= 1; }, FileKind::vault, "vault.decryptFailed"},
  };
  for (const Case& c : cases) {
    // Each case edits its own copy, so edits don't add up from row to row.
    auto file = s.file;
    c.edit(file);
    auto opened = open_vault(file, "password1", c.kind);
    if (!c.code) {
      // The message is built only when the expectation fails, so error() is not called on a
      // successful result.
      EXPECT_TRUE(opened) << c.what << ": " << opened.error().to_string();
      continue;
    }
    ASSERT_FALSE(opened) << c.what;
    EXPECT_EQ(opened.error().code(), c.code) << c.what;
  }
  // A backup whose memory field reads 4 is a bad file, not a bad backup.
  Sample b = sample({}, kFast, kBackupMagic);
  put_u32(b.file, 24, 4);
  EXPECT_EQ(check_header(b.file, FileKind::backup).error().code(), "vault.badFile");
  EXPECT_EQ(open_vault(s.file, "password2").error().code(), "vault.wrongPassword");
}

// Decrypting with the stored key skips the password, so a changed header can't be noticed through
// a failed unwrap. The body's own check has to cover the header too: offsets 9 and 64 lie in the
// header, 120 in the nonce and the last byte in the tag.
TEST(VaultFormat, OpeningWithTheStoredKeyNoticesAnyChangedBit) {
  Sample s = sample({{"k", SecretString("v")}});
  for (std::size_t at : {std::size_t(9), std::size_t(64), std::size_t(120), s.file.size() - 1}) {
    auto file = s.file;
    // None of these offsets touches the magic or the parameters at 24 to 35, so check_header still
    // accepts the file and the failure comes from decrypt.
    file[at] ^= 1;
    auto h = check_header(file, FileKind::vault);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->sealed.decrypt(s.key).error().code(), "vault.decryptFailed") << at;
  }
}

TEST(VaultFormat, DerivationRefusalsCarryArgon2Text) {
  std::array<std::uint8_t, kSaltSize> salt{};
  // Argon2 needs at least 8 units of memory per lane, so two lanes need 16 and 8 is refused. The
  // same memory with one lane passes at the end of the test.
  auto refused = derive("pw", salt, {8, 1, 2});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "vault.cryptoFailed");
  EXPECT_TRUE(refused.error().detail_text());
  EXPECT_TRUE(derive("pw", salt, {8, 1, 1}));
}

TEST(VaultFormat, SavingTwiceKeepsTheHeaderAndChangesTheRest) {
  // The process id keeps test runs at the same time out of each other's directory.
  fs::path dir = fs::temp_directory_path() / ("vault-format-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  Sample s = sample({});
  // The directory was just removed and is not created here, so save has to create it.
  Vault v{dir / "vault.bin", s.key, {{"a", SecretString("1")}}, s.envelope};
  ASSERT_TRUE(v.save());
  auto first = read_bytes(v.path);
  ASSERT_TRUE(v.save());
  auto second = read_bytes(v.path);
  // The sizes must match before the comparisons below, because this form of std::equal assumes the
  // second range is at least as long as the first.
  ASSERT_EQ(first.size(), second.size());
  // Saving reuses the stored envelope, so bytes 0 to 107 repeat. The body gets a new nonce at 108
  // on each save, so the rest differs even though the secrets are the same.
  EXPECT_TRUE(std::equal(first.begin(), first.begin() + 108, second.begin()));
  EXPECT_FALSE(std::equal(first.begin() + 108, first.end(), second.begin() + 108));
  fs::remove_all(dir);
}

// A backup body may be an object with both members, where unknown members are ignored, or an array
// holding the connections and then the secrets. A missing part, a secret that is not a string, or
// text after the JSON makes it a bad backup.
TEST(VaultFormat, BackupBodies) {
  Secrets secrets{{"id1", SecretString("pw")}};
  EXPECT_EQ(text(encode_backup("[]", secrets)), R"({"connections":[],"secrets":{"id1":"pw"}})");
  // The span only views the text, so the text must outlive it; the string literals used here do.
  auto as_span = [](std::string_view s) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  struct Case {
    const char* body;
    bool ok;
  } cases[] = {
      {R"( {"secrets":{"a":"b"},"connections":[{"x":1}],"other":0} )", true},
      {R"([[], {"a":"b"}])", true},
      {R"({"connections":[]})", false},
      {R"({"connections":[],"secrets":{"a":1}})", false},
      {R"([[]])", false},
      {R"({"connections":[],"secrets":{}} x)", false},
      {"", false},
  };
  for (const Case& c : cases) {
    auto parsed = parse_backup(as_span(c.body));
    EXPECT_EQ(parsed.ok(), c.ok) << c.body;
    if (!parsed.ok()) {
      EXPECT_EQ(parsed.error().code(), "vault.badBackup") << c.body;
    }
  }
  // Secrets of the wrong shape are reported as a bad file when read on their own, not as a bad
  // backup.
  EXPECT_EQ(parse_secrets(as_span(R"({"a":["b"]})")).error().code(), "vault.badFile");
  EXPECT_EQ(parse_secrets(as_span("[]")).error().code(), "vault.badFile");
}

// Files sealed by the independent tool open here, for both derivation paths and a backup, and
// the program's own encoding of what they hold is byte for byte the tool's.
TEST(VaultKnownAnswer, FilesFromTheIndependentToolOpen) {
  for (const char* name : {"known-2lanes.bin", "known-1lane.bin"}) {
    auto file = read_bytes(kFixtures / name);
    // A missing fixture reads as empty and stops here with its name. 132 bytes is the header plus
    // the body nonce, so a usable file is longer.
    ASSERT_GT(file.size(), 132u) << name;
    auto h = check_header(file, FileKind::vault);
    ASSERT_TRUE(h) << name;
    auto key = h->envelope.unwrap_key(kFixturePassword);
    ASSERT_TRUE(key) << name << ": " << key.error().to_string();
    // The fixtures wrap the bytes 1 to 32 as their key, so derivation and unwrapping are proved
    // before the body is looked at.
    EXPECT_EQ(*key, SecretBytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23,
                                 24, 25, 26, 27, 28, 29, 30, 31, 32}));
    auto plain = h->sealed.decrypt(*key);
    ASSERT_TRUE(plain) << name;
    auto secrets = parse_secrets(*plain);
    ASSERT_TRUE(secrets) << name;
    EXPECT_EQ((*secrets)["9b2f7c1e-0000-4000-8000-000000000001"].view(), "p@ss:w/rd?%41");
    EXPECT_EQ((*secrets)["ai:openai"].view(), "sk-ünïcøde \"q\"\n");
    EXPECT_EQ(text(encode_secrets(*secrets)), text(*plain)) << name;
    // A password that differs only in the case of its last letter must fail.
    EXPECT_EQ(h->envelope.unwrap_key("correct horse batterY").error().code(), "vault.wrongPassword");
  }
  auto backup = read_bytes(kFixtures / "known-backup.qnvault");
  auto h = check_header(backup, FileKind::backup);
  ASSERT_TRUE(h);
  auto key = h->envelope.unwrap_key(kFixturePassword);
  ASSERT_TRUE(key);
  auto body = parse_backup(*h->sealed.decrypt(*key));
  ASSERT_TRUE(body);
  EXPECT_TRUE(body->connections.is_array());
  EXPECT_EQ(body->secrets.size(), 2u);
}

// Returns what the tool prints, or nothing if it can't be started or exits with an error. The
// arguments reach the shell as they stand, so the caller must quote values that contain spaces.
std::optional<std::string> run_tool(const std::string& args) {
  std::string cmd = "/usr/bin/python3 " + (kFixtures / "vault_tool.py").string() + " " + args + " 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[512];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // pclose gives the exit status, and the output counts only when that is zero, so partial output
  // from a failed run is dropped.
  if (::pclose(p) != 0) return std::nullopt;
  return out;
}

// The other direction: what the program writes opens with the independent reader, for the
// libsodium path (one lane) and the libargon2 path (two lanes).
TEST(VaultKnownAnswer, FilesThisProgramWritesOpenWithTheIndependentTool) {
  // Importing both modules first separates a missing tool, which skips the test, from a file the
  // tool can't open, which fails it.
  if (std::system("/usr/bin/python3 -c 'import argon2, nacl' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-argon2 and python3-nacl are not installed (scripts/setup installs them)";
  fs::path dir = fs::temp_directory_path() / ("vault-kat-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  for (KdfParams kdf : {KdfParams{256, 2, 1}, KdfParams{512, 1, 2}}) {
    SecretBytes key(kKeySize);
    random_bytes(key);
    // The space and the non-ASCII letter check that both sides derive from the same UTF-8 bytes.
    auto envelope = Envelope::seal("pässword 8", key, kdf);
    ASSERT_TRUE(envelope);
    Vault v{dir / "vault.bin", key, {{"id", SecretString("se\"cret\n")}, {"ai:openai", SecretString("ü")}}, *envelope};
    ASSERT_TRUE(v.save());
    auto out = run_tool("read " + v.path.string() + " 'pässword 8'");
    ASSERT_TRUE(out) << "the tool could not open the file (lanes " << kdf.lanes << ")";
    // The id entry was given first but ai:openai is expected first, since the secrets are written
    // in key order.
    EXPECT_EQ(*out, R"({"ai:openai":"ü","id":"se\"cret\n"})");
  }
  fs::remove_all(dir);
}

}  // namespace
