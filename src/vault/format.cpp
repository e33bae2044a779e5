/*
 * Turns secrets into sealed file bytes and back. Writing runs from encode_secrets() or
 * encode_backup() to seal_file(), which puts an Envelope in front of the body. Reading starts with
 * check_header(), which splits the bytes without decrypting; then Envelope::unwrap_key() recovers
 * the data key from the password, Sealed::decrypt() opens the body and parse_secrets() or
 * parse_backup() reads the JSON. A caller that already has the data key skips the password step.
 * Both seals authenticate header bytes as well, so the offsets used for writing and reading must
 * change together.
 */
#include "vault/format.h"

#include <argon2.h>
#include <boost/json/memory_resource.hpp>
#include <boost/json/parser.hpp>
#include <boost/json/serialize.hpp>
#include <sodium.h>

#include <cstring>
#include <new>

namespace orvendix::vault {

namespace json = boost::json;

namespace {

// The range check_header() accepts from a file; 1048576 KiB is 1 GiB. derive() also uses
// kMinMemory, to choose between its two libraries.
constexpr std::uint32_t kMinMemory = 8, kMaxMemory = 1048576;
constexpr std::uint32_t kMaxIterations = 10, kMaxLanes = 8;

// Lowest byte first on any machine: 65536 (0x00010000) becomes 00 00 01 00.
void put_u32(std::uint8_t* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// Each byte is widened before its shift, because a byte of 0x80 or more shifted left by 24 does
// not fit in a signed int.
std::uint32_t get_u32(const std::uint8_t* in) {
  return std::uint32_t(in[0]) | std::uint32_t(in[1]) << 8 | std::uint32_t(in[2]) << 16 |
         std::uint32_t(in[3]) << 24;
}

// libsodium picks its implementations once per process; safe from any thread.
void init_sodium() {
  static const int ready = sodium_init();
  (void)ready;
}

AppError crypto_failed(std::string_view why) { return AppError("vault.cryptoFailed").detail(why); }

// Heap for parsed plaintext: every block is zero-filled before it is freed.
class ZeroingResource final : public json::memory_resource {
  void* do_allocate(std::size_t n, std::size_t align) override {
    return ::operator new(n, std::align_val_t(align));
  }
  // sodium_memzero() is not optimised away as a plain memset() before a free can be. The size and
  // alignment passed to delete must be those of the allocation.
  void do_deallocate(void* p, std::size_t n, std::size_t align) override {
    sodium_memzero(p, n);
    ::operator delete(p, n, std::align_val_t(align));
  }
  // Equal only to itself, so Boost.JSON copies a value instead of handing over its blocks when
  // source and target use different resources.
  bool do_is_equal(const json::memory_resource& o) const noexcept override { return this == &o; }
};

// The plaintext as one JSON value (white space around it allowed), held in wiped memory.
std::optional<json::value> parse_plaintext(std::span<const std::uint8_t> text) {
  json::storage_ptr sp = json::make_shared_resource<ZeroingResource>();
  // The constructor's resource serves the parser's temporary buffers.
  json::parser p(sp, json::parse_options{});
  // The resource for the resulting value is set separately; without this call the value would live
  // in the default heap and be freed without wiping.
  p.reset(sp);
  json::error_code ec;
  // write() wants the complete document in one call: text that ends early or has more than white
  // space after the value sets ec.
  p.write(reinterpret_cast<const char*>(text.data()), text.size(), ec);
  if (ec) return std::nullopt;
  return p.release();
}

void append(SecretBytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

// A JSON string literal: quotes, backslashes and control characters escaped, the rest as is.
void append_quoted(SecretBytes& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : s) {
    // Unsigned, because as a signed char a UTF-8 byte of 0x80 or more would be negative and pass
    // the "< 0x20" test below.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': append(out, "\\\""); break;
      case '\\': append(out, "\\\\"); break;
      case '\b': append(out, "\\b"); break;
      case '\f': append(out, "\\f"); break;
      case '\n': append(out, "\\n"); break;
      case '\r': append(out, "\\r"); break;
      case '\t': append(out, "\\t"); break;
      default:
        if (c < 0x20) {
          append(out, "\\u00");
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

void append_secrets(SecretBytes& out, const Secrets& secrets) {
  out.push_back('{');
  bool first = true;
  for (const auto& [name, value] : secrets) {
    if (!first) out.push_back(',');
    first = false;
    append_quoted(out, name);
    out.push_back(':');
    append_quoted(out, value.view());
  }
  out.push_back('}');
}

// All or nothing: one member that is not a string rejects the whole object, so a partly read set
// never reaches the caller.
std::optional<Secrets> secrets_of(const json::value& v) {
  if (!v.is_object()) return std::nullopt;
  Secrets out;
  for (const auto& member : v.get_object()) {
    if (!member.value().is_string()) return std::nullopt;
    const json::string& s = member.value().get_string();
    // The length is passed on explicitly, so a zero byte inside a value does not cut it short.
    out.insert_or_assign(std::string(member.key()), SecretString(std::string_view(s.data(), s.size())));
  }
  return out;
}

}  // namespace

void random_bytes(std::span<std::uint8_t> out) {
  init_sodium();
  randombytes_buf(out.data(), out.size()); }

Result<SecretBytes> derive(std::string_view password, std::span<const std::uint8_t, kSaltSize> salt,
                           const KdfParams& kdf) {
  init_sodium();
  SecretBytes key(kKeySize);
  // One lane within libsodium's lower limits goes to libsodium, which takes memory in bytes: 65536
  // KiB becomes 67108864. Everything else, values that are too small included, goes to libargon2,
  // whose error text explains a refusal.
  if (kdf.lanes == 1 && kdf.memory_kib >= kMinMemory && kdf.iterations >= 1) {
    // libsodium's Argon2id is the same function for one lane, and about twice as fast here.
    if (crypto_pwhash(key.data(), key.size(), password.data(), password.size(), salt.data(), kdf.iterations,
                      std::size_t(kdf.memory_kib) * 1024, crypto_pwhash_ALG_ARGON2ID13) != 0)
      return crypto_failed("Argon2id failed (out of memory?)");
    return key;
  }
  // libargon2 needs at least 8 KiB per lane, so 8 KiB with 2 lanes passes check_header() but is
  // refused here.
  int rc = argon2id_hash_raw(kdf.iterations, kdf.memory_kib, kdf.lanes, password.data(), password.size(),
                             salt.data(), salt.size(), key.data(), key.size());
  if (rc != ARGON2_OK) return crypto_failed(argon2_error_message(rc));
  return key;
}

// The same 52 bytes serve as associated data and as the file's bytes 8..59, so an offset here plus
// 8 is the offset in the file: the nonce at 28 lands at 36. A changed order would make existing
// envelopes impossible to open.
std::array<std::uint8_t, 52> Envelope::wrap_aad() const {
  std::array<std::uint8_t, 52> aad{};
  std::memcpy(aad.data(), salt.data(), kSaltSize);
  put_u32(aad.data() + 16, kdf.memory_kib);
  put_u32(aad.data() + 20, kdf.iterations);
  put_u32(aad.data() + 24, kdf.lanes);
  std::memcpy(aad.data() + 28, nonce.data(), kNonceSize);
  return aad;
}

Result<Envelope> Envelope::seal(std::string_view password, std::span<const std::uint8_t> key,
                                const KdfParams& kdf) {
  if (key.size() != kKeySize) return crypto_failed("the data key must be 32 bytes");
  Envelope e;
  e.kdf = kdf;
  // Salt and nonce must be filled before derive() and wrap_aad(), which both read from the
  // envelope.
  random_bytes(e.salt);
  random_bytes(e.nonce);
  auto wrapping = derive(password, e.salt, kdf);
  if (!wrapping) return std::move(wrapping).error();
  auto aad = e.wrap_aad();
  unsigned long long len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(e.wrapped.data(), &len, key.data(), key.size(), aad.data(),
                                                 aad.size(), nullptr, e.nonce.data(), wrapping->data()) != 0 ||
      len != kWrappedSize)
    return crypto_failed("XChaCha20-Poly1305 sealing failed");
  return e;
}

// The parameters come from the envelope itself, so a vault sealed with other settings still opens.
// A failed tag check cannot tell a wrong password from altered bytes, hence the single error for
// both.
Result<SecretBytes> Envelope::unwrap_key(std::string_view password) const {
  auto wrapping = derive(password, salt, kdf);
  if (!wrapping) return std::move(wrapping).error();
  auto aad = wrap_aad();
  SecretBytes key(kWrappedSize - kTagSize);
  unsigned long long len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(key.data(), &len, nullptr, wrapped.data(), wrapped.size(),
                                                 aad.data(), aad.size(), nonce.data(), wrapping->data()) != 0)
    return AppError("vault.wrongPassword");
  key.resize(len);
  if (key.size() != kKeySize) return AppError("vault.badFile");
  return key;
}

Result<std::vector<std::uint8_t>> seal_file(std::string_view magic, const Envelope& envelope,
                                            std::span<const std::uint8_t> key,
                                            std::span<const std::uint8_t> plaintext) {
  if (magic.size() != 8 || key.size() != kKeySize) return crypto_failed("bad magic or key size");
  // Header, body and tag: the plaintext "{}" of an empty vault gives 132 + 2 + 16 = 150 bytes.
  std::vector<std::uint8_t> out(kHeaderSize + plaintext.size() + kTagSize);
  std::memcpy(out.data(), magic.data(), 8);
  auto aad = envelope.wrap_aad();
  std::memcpy(out.data() + 8, aad.data(), aad.size());
  std::memcpy(out.data() + 60, envelope.wrapped.data(), kWrappedSize);
  std::span<std::uint8_t> nonce(out.data() + kAadSize, kNonceSize);
  // One data key seals every version of the body, so each call needs a new nonce; 24 random bytes
  // make a repeat practically impossible.
  random_bytes(nonce);
  unsigned long long len = 0;
  // Bytes 0..107 must already be in place, as they are the associated data. They include the
  // magic, so a backup relabelled as a vault does not decrypt.
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + kHeaderSize, &len, plaintext.data(),
                                                 plaintext.size(), out.data(), kAadSize, nullptr, nonce.data(),
                                                 key.data()) != 0)
    return crypto_failed("XChaCha20-Poly1305 sealing failed");
  out.resize(kHeaderSize + len);
  return out;
}

Result<SecretBytes> Sealed::decrypt(std::span<const std::uint8_t> key) const {
  // Needed here too: a body opened with a remembered key gets this far without derive() having
  // run.
  init_sodium();
  // Checked before the subtraction below, which would wrap around for a body shorter than a tag.
  if (ciphertext.size() < kTagSize || key.size() != kKeySize) return AppError("vault.decryptFailed");
  SecretBytes plain(ciphertext.size() - kTagSize);
  unsigned long long len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &len, nullptr, ciphertext.data(),
                                                 ciphertext.size(), aad.data(), aad.size(), nonce.data(),
                                                 key.data()) != 0)
    return AppError("vault.decryptFailed");
  plain.resize(len);
  return plain;
}

Result<Header> check_header(std::span<const std::uint8_t> file, FileKind kind) {
  std::string_view magic = kind == FileKind::vault ? kVaultMagic : kBackupMagic;
  // The size test comes first so that memcmp() and the fixed offsets below stay inside the file. A
  // file of exactly 132 bytes has no body and is refused.
  if (file.size() <= kHeaderSize || std::memcmp(file.data(), magic.data(), 8) != 0)
    return AppError(kind == FileKind::vault ? "vault.badFile" : "vault.badBackup");
  Header h;
  Envelope& e = h.envelope;
  std::memcpy(e.salt.data(), file.data() + 8, kSaltSize);
  e.kdf = {get_u32(file.data() + 24), get_u32(file.data() + 28), get_u32(file.data() + 32)};
  // These numbers are read before anything is authenticated, and unwrap_key() would spend that
  // much memory and time on them, so the limits apply here.
  if (e.kdf.memory_kib < kMinMemory || e.kdf.memory_kib > kMaxMemory || e.kdf.iterations < 1 ||
      e.kdf.iterations > kMaxIterations || e.kdf.lanes < 1 || e.kdf.lanes > kMaxLanes)
    return AppError("vault.badFile");
  std::memcpy(e.nonce.data(), file.data() + 36, kNonceSize);
  std::memcpy(e.wrapped.data(), file.data() + 60, kWrappedSize);
  // Views into the caller's bytes: the file buffer must outlive the returned Header.
  h.sealed = {file.subspan(0, kAadSize), file.subspan(kAadSize, kNonceSize), file.subspan(kHeaderSize)};
  return h;
}

SecretBytes encode_secrets(const Secrets& secrets) {
  SecretBytes out;
  out.reserve(128);
  append_secrets(out, secrets);
  return out;
}

Result<Secrets> parse_secrets(std::span<const std::uint8_t> plaintext) {
  auto v = parse_plaintext(plaintext);
  if (!v) return AppError("vault.badFile");
  auto secrets = secrets_of(*v);
  if (!secrets) return AppError("vault.badFile");
  return std::move(*secrets);
}

// connections_json is pasted in unchecked, so it must be one complete JSON value. With "[]" and no
// secrets the body is {"connections":[],"secrets":{}}.
SecretBytes encode_backup(std::string_view connections_json, const Secrets& secrets) {
  SecretBytes out;
  out.reserve(128 + connections_json.size());
  append(out, "{\"connections\":");
  append(out, connections_json);
  append(out, ",\"secrets\":");
  append_secrets(out, secrets);
  out.push_back('}');
  return out;
}

Result<BackupBody> parse_backup(std::span<const std::uint8_t> plaintext) {
  auto v = parse_plaintext(plaintext);
  if (!v) return AppError("vault.badBackup");
  const json::value *connections = nullptr, *secrets = nullptr;
  if (v->is_object()) {
    connections = v->get_object().if_contains("connections");
    secrets = v->get_object().if_contains("secrets");
  } else if (v->is_array() && v->get_array().size() == 2) {
    connections = &v->get_array()[0];
    secrets = &v->get_array()[1];
  }
  if (!connections || !secrets) return AppError("vault.badBackup");
  auto parsed = secrets_of(*secrets);
  if (!parsed) return AppError("vault.badBackup");
  // A plain copy would use the default heap; passing the storage keeps the copy in wiped memory,
  // which its shared ownership keeps alive after v is gone.
  return BackupBody{json::value(*connections, connections->storage()), std::move(*parsed)};
}

}  // namespace orvendix::vault
