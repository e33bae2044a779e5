// What connecting learns and derives without a server: the server description read from the
// hello and buildInfo replies, the display name of a connection string, and whether a typed
// string still names the server and login of a saved one.
#pragma once

#include <bson/bson.h>
#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvendix::commands::connection {

struct ServerInfo {
  std::string version;   // "?" when buildInfo has no text version
  std::string topology;  // "Standalone", "ReplicaSet" or "Sharded"
  std::vector<std::string> hosts;
  std::optional<std::string> set_name;

  // {"version","topology","hosts","setName"}.
  boost::json::value to_value() const;
};

// "Sharded" when hello's msg is "isdbgrid" (before anything else), "ReplicaSet" when setName is
// a text, else "Standalone"; hosts are the text elements of hello's hosts array.
ServerInfo server_info(const bson_t& hello, const bson_t& build_info);

// The host list of a string (password removed): after "://", after the last "@" before the
// first "/", before the first "/" or "?". May be empty.
std::string default_name(std::string_view uri);

// True when `name` holds a character that is not Unicode white space.
bool has_visible_char(std::string_view name);

// True when both strings parse and agree on scheme (SRV or not), hosts, user, auth source and
// mechanism, and `typed` keeps TLS when `saved` has it: only then may the saved password go
// into `typed`.
bool same_login(std::string_view typed, std::string_view saved);

// A random UUID version 4, hyphenated lower-case.
std::string new_uuid();

}  // namespace orvendix::commands::connection
