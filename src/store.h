// The saved connections ("connections.json" in the data folder) and the helpers that take a
// password out of a connection string and put it back. A saved string never holds a password:
// it lives in the vault under the entry's id (the secret options' values likewise). The store
// keeps nothing in memory; every operation reads the file afresh and every change rewrites it
// whole (atomically).
#pragma once

#include "error.h"
#include "platform/desktop/app.h"
#include "vault/secure.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvendix::store {

struct SavedConnection {
  std::string id;
  std::string name;
  std::string uri;  // without the password; secret options hold kSecretPlaceholder
  std::optional<std::string> color;
  bool favorite = false;
  std::optional<std::int64_t> last_used;  // epoch milliseconds
  // Keys this version does not know (a newer one wrote them), in file order: written back as
  // they came, so that a save here does not take them from the newer version.
  boost::json::object unknown;

  bool operator==(const SavedConnection&) const = default;
};

// {"id","name","uri","color","favorite","lastUsed"} in that order, then the unknown keys;
// absent values as null.
boost::json::value to_value(const SavedConnection& c);
// One record as the file holds it: id, name and uri required strings, favorite a boolean
// (missing: false), color a string or null, lastUsed an integer in the signed 64-bit range or
// null; other keys kept in `unknown`. "json" with the reason otherwise.
Result<SavedConnection> from_value(const boost::json::value& v);

// The file's text: strict JSON (no comments, trailing commas or repeated keys) holding an array
// of records; "json" with the line and column of the fault.
Result<std::vector<SavedConnection>> parse_list(std::string_view text);
// Two-space pretty print, every key written (the unknown ones last), no final newline; "[]" for
// an empty list.
std::string format_list(const std::vector<SavedConnection>& list);

// The data folder's "connections.json"; creates the folder. "other" when the shell names no
// folder, "io" when it cannot be created.
Result<std::filesystem::path> store_path(const desktop::App& app);
// The list in file order; empty when the file does not exist. "io" (unreadable, not UTF-8),
// "json" (not a valid list). A file that fails to read is never rewritten by any operation here.
Result<std::vector<SavedConnection>> load_all(const desktop::App& app);
// Replaces the file atomically; "io" on failure (the old file stays whole).
Status save_all(const desktop::App& app, const std::vector<SavedConnection>& list);
// The first entry with exactly this id; "conn.savedNotFound" when there is none.
Result<SavedConnection> find(const desktop::App& app, std::string_view id);
// Replaces entries with the same id in place (also ones added earlier in this call), appends the
// others, writes the file; the number of records given.
Result<std::size_t> merge(const desktop::App& app, const std::vector<SavedConnection>& records);
// In memory: replaces the first entry with the record's id, keeping its place, or appends it.
void put(std::vector<SavedConnection>& list, const SavedConnection& record);
// put() of each record in order.
void merge_into(std::vector<SavedConnection>& list, const std::vector<SavedConnection>& records);
// Sets lastUsed of the entry to now; no write when no entry has the id.
Status touch(const desktop::App& app, std::string_view id);

// Serialises the read-modify-write sequences of the file (commands, touch, merge) so that one
// cannot overwrite another's change. Taken after the vault's mutex when both are held.
std::mutex& file_mutex();

// Byte span [first, second) of the user information of a connection string: after "://", up to
// the last "@" before the first "/". None without "://" or "@".
std::optional<std::pair<std::size_t, std::size_t>> userinfo_span(std::string_view uri);
// True when the string has user information that is not empty.
bool has_user(std::string_view uri);
// The string without ":password" and the password exactly as written (percent escapes kept);
// an empty password gives none, its ":" still removed.
std::pair<std::string, std::optional<vault::SecretString>> split_password(std::string_view uri);
// Whether the string holds a password that is not empty (without copying it out).
bool has_password(std::string_view uri);
// Puts ":password" back after the user; unchanged when there is no user information or it
// already holds a ":".
std::string insert_password(std::string_view uri, std::string_view password);

// The options whose values are passwords: libmongoc's key-file password and its legacy alias,
// the proxy password, and the key-file alias of older drivers. Kept in the vault as the password
// is, under option_secret_name; a saved string holds kSecretPlaceholder as their value.
inline constexpr std::array<std::string_view, 4> kSecretOptions = {
    "tlsCertificateKeyFilePassword", "sslClientCertificateKeyPassword", "sslPEMKeyPassword", "proxyPassword"};
inline constexpr std::string_view kSecretPlaceholder = "****";
// "<id>:<option>", the option spelt as in kSecretOptions.
std::string option_secret_name(std::string_view id, std::string_view option);
// The kSecretOptions entry that `key` names (any case), or empty.
std::string_view secret_option(std::string_view key);

struct OptionSecret {
  std::string_view option;                   // as spelt in kSecretOptions
  std::optional<vault::SecretString> value;  // as written; none where the placeholder stands
};
// The string with the value of every secret option replaced by the placeholder, and the secret
// options it holds (an empty value counts as none). A key repeated gives one entry per piece.
std::pair<std::string, std::vector<OptionSecret>> split_option_secrets(std::string_view uri);
// Puts `value` where the placeholder stands as the value of `option`.
std::string insert_option_secret(std::string_view uri, std::string_view option, std::string_view value);

// Fixes the Secret Service name once per process: "Quendrax" for the built-in identifier,
// "Quendrax:<identifier>" otherwise. A second call keeps the first value.
void init_keyring_service(std::string_view identifier);
// The name in force.
std::string keyring_service();

}  // namespace orvendix::store
