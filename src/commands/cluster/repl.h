// Replica-set and sharding status read from server replies: members with the configuration's
// settings merged in and their replication lag, shards. Pure; the requests are in fetch.h.
#pragma once

#include <bson/bson.h>
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvendix::commands::cluster {

// One member as parse_member reads it from the status reply. An empty optional means there was no
// usable value; lag_secs and the configuration settings at the end are filled later by
// parse_repl_status.
struct ReplMember {
  std::optional<double> id;
  std::string name;
  std::optional<double> health;
  // 6 is UNKNOWN in the server's numbering, kept when the reply gives no state.
  std::int32_t state = 6;
  std::string state_str;
  bool is_self = false;
  std::optional<double> uptime_secs;
  // Seconds and increment of the timestamp joined by a colon, such as "1700000000:3".
  std::optional<std::string> optime_ts;
  std::optional<double> optime_term;
  std::optional<std::int64_t> optime_date_ms;
  // Never negative once parsed; empty for arbiters and for members without an optime date.
  std::optional<double> lag_secs;
  std::optional<std::int64_t> last_heartbeat_ms, last_heartbeat_recv_ms;
  std::optional<double> ping_ms;
  std::optional<std::string> sync_source_host;
  std::optional<double> config_version, config_term;
  std::optional<std::int64_t> election_date_ms;
  std::optional<std::string> info_message, last_heartbeat_message;
  std::optional<double> priority, votes;
  bool hidden = false, arbiter_only = false;
  std::optional<double> secondary_delay_secs;
};

struct ShardInfo {
  std::string id, host;
  std::optional<double> state;
  bool draining = false;
};

// parse_repl_status sets kind to "replicaSet" and leaves shards, balancer_mode, partial_error,
// message, fetched_at_ms and elapsed_ms for its caller.
struct ReplStatus {
  std::string kind;  // "replicaSet", "mongos", "standalone", "uninitialized"
  std::optional<std::string> set_name;
  std::optional<std::int64_t> date_ms;
  std::optional<std::int32_t> my_state;
  std::optional<double> term, heartbeat_interval_ms, majority_vote_count, write_majority_count,
      voting_members_count;
  std::optional<std::int64_t> last_committed_wall_ms, last_election_date_ms;
  std::optional<std::string> last_election_reason;
  std::optional<std::string> primary;
  // "primary" or "newest", telling whose optime date the lags are measured from; empty when no
  // member has one.
  std::optional<std::string> lag_reference;
  std::optional<double> max_lag_secs;
  std::vector<ReplMember> members;
  std::optional<std::vector<ShardInfo>> shards;
  std::optional<std::string> balancer_mode;
  boost::json::value partial_error;  // null or an AppError's JSON form
  std::optional<std::string> message;
  boost::json::value raw;
  std::int64_t fetched_at_ms = 0;
  double elapsed_ms = 0;
};

ReplMember parse_member(const bson_t& member);
// config may be null; priority, votes and the other configuration settings then keep their
// defaults.
ReplStatus parse_repl_status(const bson_t& status, const bson_t* config);
std::vector<ShardInfo> read_shards(const bson_t& list_shards_reply);

boost::json::value to_json(const ReplStatus& s);

}  // namespace orvendix::commands::cluster
