// The vault file ("vault.bin", magic "QNDXVLT1") and backup files (".qnvault", "QNDXBAK1"):
//
//   0   8  magic            | 60  48 data key sealed under the password's key, with its tag
//   8  16  salt             | 108 24 body nonce (fresh for every write)
//   24 12  memory_kib, iterations, lanes (u32 little-endian)
//   36 24  envelope nonce   | 132 .. body sealed under the data key, then its 16-byte tag
//
// Argon2id v1.3 turns the password into the key that wraps the 32-byte data key; XChaCha20-
// Poly1305 seals the data key (associated data: bytes 8..59) and the body (bytes 0..107). The
// data key never changes for the life of a vault; a new password only re-wraps it.
// Every function is synchronous and keeps no state; derivations take about 64 MiB and a few
// hundred milliseconds with the program's parameters, so never call them on the GTK thread.
#pragma once

#include "error.h"
#include "vault/secure.h"

#include <boost/json/value.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvendix::vault {

inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kSaltSize = 16;
inline constexpr std::size_t kNonceSize = 24;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kWrappedSize = kKeySize + kTagSize;
inline constexpr std::size_t kAadSize = 108;            // magic and envelope
inline constexpr std::size_t kHeaderSize = kAadSize + kNonceSize;  // 132

inline constexpr std::string_view kVaultMagic = "QNDXVLT1";
inline constexpr std::string_view kBackupMagic = "QNDXBAK1";

struct KdfParams {
  std::uint32_t memory_kib = 65536;
  std::uint32_t iterations = 3;
  std::uint32_t lanes = 1;
  bool operator==(const KdfParams&) const = default;
};

// What the program seals new envelopes with.
inline constexpr KdfParams kDefaultKdf{65536, 3, 1};

// Secret name to secret value, in byte order of the names.
using Secrets = std::map<std::string, SecretString>;

// Argon2id (version 0x13) of the password's UTF-8 bytes; 32 bytes. libsodium for one lane,
// libargon2 for more (the same output). "vault.cryptoFailed" with the refusal's text when
// Argon2id refuses the parameters.
Result<SecretBytes> derive(std::string_view password, std::span<const std::uint8_t, kSaltSize> salt,
                           const KdfParams& kdf);

struct Envelope {
  std::array<std::uint8_t, kSaltSize> salt{};
  KdfParams kdf;
  std::array<std::uint8_t, kNonceSize> nonce{};
  std::array<std::uint8_t, kWrappedSize> wrapped{};

  // A fresh salt and nonce, the key wrapped under the password; "vault.cryptoFailed".
  static Result<Envelope> seal(std::string_view password, std::span<const std::uint8_t> key,
                               const KdfParams& kdf);
  // The data key; "vault.wrongPassword" (wrong password or a damaged envelope), "vault.badFile"
  // (not 32 bytes), "vault.cryptoFailed".
  Result<SecretBytes> unwrap_key(std::string_view password) const;

  // Bytes 8..59 of the file: salt, parameters, nonce (the wrapping seal's associated data).
  std::array<std::uint8_t, 52> wrap_aad() const;
  bool operator==(const Envelope&) const = default;
};

// The whole file: header, fresh body nonce, sealed plaintext; "vault.cryptoFailed".
Result<std::vector<std::uint8_t>> seal_file(std::string_view magic, const Envelope& envelope,
                                            std::span<const std::uint8_t> key,
                                            std::span<const std::uint8_t> plaintext);

// A read file taken apart; borrows the file's bytes.
struct Sealed {
  std::span<const std::uint8_t> aad;         // bytes 0..107
  std::span<const std::uint8_t> nonce;       // bytes 108..131
  std::span<const std::uint8_t> ciphertext;  // the rest, tag included
  // "vault.decryptFailed" when the body does not open under the key.
  Result<SecretBytes> decrypt(std::span<const std::uint8_t> key) const;
};

enum class FileKind { vault, backup };

struct Header {
  Envelope envelope;
  Sealed sealed;
};

// Every reader's check: longer than 132 bytes with the kind's magic ("vault.badFile" or
// "vault.badBackup"), parameters in range (memory 8..1048576 KiB, 1..10 passes, 1..8 lanes;
// "vault.badFile" for both kinds).
Result<Header> check_header(std::span<const std::uint8_t> file, FileKind kind);

// Compact JSON of the secrets ({} when empty), built straight into a wiped buffer.
SecretBytes encode_secrets(const Secrets& secrets);
// A JSON object of strings, white space allowed around it; "vault.badFile" otherwise.
Result<Secrets> parse_secrets(std::span<const std::uint8_t> plaintext);

// A backup's body: {"connections": <as given>, "secrets": {...}} as compact JSON.
SecretBytes encode_backup(std::string_view connections_json, const Secrets& secrets);
struct BackupBody {
  boost::json::value connections;  // as found; its memory is wiped when released
  Secrets secrets;
};
// An object with both keys (or an array of the two values); "vault.badBackup" otherwise.
Result<BackupBody> parse_backup(std::span<const std::uint8_t> plaintext);

// Random bytes from the system's secure source.
void random_bytes(std::span<std::uint8_t> out);

}  // namespace orvendix::vault
