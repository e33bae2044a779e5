// The launch plan of a shell session: the connection string `mongosh` is started with, and the
// password that the session types at the shell's own prompt instead. Pure text work; never fails.
#pragma once

#include "vault/secure.h"

#include <optional>
#include <string>
#include <string_view>

namespace orvendix::shell {

struct LaunchPlan {
  // Holds no password and none of the secret-bearing options (see without_secret_options).
  std::string connection_string;
  // Percent-decoded; none when the string had no password or an empty one, or when mongosh
  // asks for none (no user, or a mechanism it does not prompt for: it connects without one).
  std::optional<vault::SecretString> password;
  // A password mongosh would ask for holds a control character (U+0000 to U+001F or U+007F): its
  // prompt ends at CR or LF, cancels at Ctrl+C or Ctrl+D and erases at a backspace, so typing it
  // would send the rest into the shell. None is typed; the session says so at the prompt.
  bool password_untypable = false;
};

// Splits the password off, drops the secret-bearing options and, when `db` is given and not
// empty, points the string at that database (with_database).
LaunchPlan launch_plan(std::string_view connection_string, std::optional<std::string_view> db);

// The string with its path replaced by `db` (percent-encoded). When the string names a user, is
// not "mongodb+srv", uses no mechanism or a SCRAM one and has no "authSource" parameter,
// "authSource=" + the old path's database (or "admin") is appended, so the login keeps its
// source. Empty parameters drop out. A string without "://" comes back unchanged.
std::string with_database(std::string_view connection_string, std::string_view db);

// Every byte outside RFC 3986's unreserved set as "%" and two upper-case hexadecimal digits.
std::string percent_encode(std::string_view text);

// The string without the options that carry secrets: store::kSecretOptions and the
// AWS_SESSION_TOKEN entry of "authMechanismProperties". A child's command line is readable by
// every local user.
std::string without_secret_options(std::string_view connection_string);

}  // namespace orvendix::shell
