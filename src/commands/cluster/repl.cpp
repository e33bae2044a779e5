/*
 * Reads replica-set status, configuration and shard-list replies into ReplStatus and ShardInfo
 * values, and writes a ReplStatus as JSON. The main path, parse_repl_status, takes the set-wide
 * fields, parses the members, merges the configuration into them, then finds the primary and works
 * out the lag. That order matters: the merge needs members to match, and the lag step skips those
 * the merge marked as arbiters. A missing field does not stop the parse; it leaves an empty
 * optional or a default.
 */
#include "commands/cluster/repl.h"

#include "commands/cluster/overview.h"
#include "commands/common.h"
#include "ejson.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <cmath>
#include <limits>
#include <string_view>

namespace orvendix::commands::cluster {

namespace json = boost::json;

namespace {

std::optional<double> number(const bson_t& doc, const char* path) { return ejson::get_path_f64(doc, path); }

// A date after the epoch, as milliseconds.
std::optional<std::int64_t> date(const bson_t& doc, const char* path) {
  auto it = ejson::get_path(doc, path);
  if (!it || !BSON_ITER_HOLDS_DATE_TIME(&*it)) return std::nullopt;
  const std::int64_t ms = bson_iter_date_time(&*it);
  // Zero counts as no date; a member with an optimeDate of 0 would otherwise show a lag counted
  // from 1970.
  if (ms <= 0) return std::nullopt;
  return ms;
}

// Only a BSON true counts; a missing key, a false or a number such as 1 gives false.
bool flag(const bson_t& doc, const char* key) {
  bson_iter_t it;
  return bson_iter_init_find(&it, &doc, key) && BSON_ITER_HOLDS_BOOL(&it) && bson_iter_bool(&it);
}

// The array index is the state number, so the order of the names must not change. The range check
// keeps a state such as -1 or 11 from reading outside the array.
const char* state_name(std::int32_t state) {
  static const char* const names[] = {"STARTUP", "PRIMARY",  "SECONDARY", "RECOVERING", "UNKNOWN", "STARTUP2",
                                      "UNKNOWN", "ARBITER",  "DOWN",      "ROLLBACK",   "REMOVED"};
  return state >= 0 && state <= 10 ? names[state] : "UNKNOWN";
}

// Calls f with each embedded document of the array at `key`.
template <class F>
void each_document(const bson_t& doc, const char* key, F&& f) {
  bson_iter_t it, child;
  // A missing key, or a value that is not an array, means no calls rather than an error.
  if (!bson_iter_init_find(&it, &doc, key) || !BSON_ITER_HOLDS_ARRAY(&it) || !bson_iter_recurse(&it, &child)) return;
  while (bson_iter_next(&child)) {
    if (!BSON_ITER_HOLDS_DOCUMENT(&child)) continue;
    std::uint32_t len = 0;
    const std::uint8_t* data = nullptr;
    bson_iter_document(&child, &len, &data);
    bson_t sub;
    // sub only views the bytes of doc and copies nothing, so f must copy what it wants to keep
    // past the call.
    if (bson_init_static(&sub, data, len)) f(sub);
  }
}

void merge_config(ReplMember& m, const bson_t& c) {
  m.priority = number(c, "priority");
  m.votes = number(c, "votes");
  m.hidden = flag(c, "hidden");
  m.arbiter_only = flag(c, "arbiterOnly");
  // The setting goes by two names; slaveDelay is read only when secondaryDelaySecs is missing.
  auto delay = number(c, "secondaryDelaySecs");
  if (!delay) delay = number(c, "slaveDelay");
  // A delay of 0 is stored as none, so a present value means the member is really delayed.
  m.secondary_delay_secs = delay && *delay > 0 ? delay : std::nullopt;
}

}  // namespace

ReplMember parse_member(const bson_t& doc) {
  ReplMember m;
  m.id = number(doc, "_id");
  bson_iter_t it;
  if (bson_iter_init_find(&it, &doc, "name") && BSON_ITER_HOLDS_UTF8(&it)) {
    std::uint32_t len = 0;
    const char* s = bson_iter_utf8(&it, &len);
    m.name.assign(s, len);
  }
  m.health = number(doc, "health");
  // Without a state the member keeps the default 6, UNKNOWN. The text on the next line falls back
  // on this number, so the state has to be read first.
  if (auto s = number(doc, "state")) m.state = saturate_i32(*s);
  m.state_str = str_of(doc, "stateStr").value_or(state_name(m.state));
  m.is_self = flag(doc, "self");
  m.uptime_secs = number(doc, "uptime");
  // optime comes either as a bare timestamp or as a document: {ts: Timestamp(1700000000, 3), t: 5}
  // gives optime_ts "1700000000:3" and optime_term 5. The bare form leaves the term empty.
  if (bson_iter_init_find(&it, &doc, "optime")) {
    bson_iter_t ts = it;
    bool have_ts = BSON_ITER_HOLDS_TIMESTAMP(&it);
    if (BSON_ITER_HOLDS_DOCUMENT(&it)) {
      std::uint32_t len = 0;
      const std::uint8_t* data = nullptr;
      bson_iter_document(&it, &len, &data);
      bson_t optime;
      if (bson_init_static(&optime, data, len)) {
        m.optime_term = number(optime, "t");
        // ts now points into the nested document. It stays usable after optime goes out of scope,
        // because the bytes belong to doc.
        have_ts = bson_iter_init_find(&ts, &optime, "ts") && BSON_ITER_HOLDS_TIMESTAMP(&ts);
      }
    }
    if (have_ts) {
      std::uint32_t t = 0, i = 0;
      bson_iter_timestamp(&ts, &t, &i);
      m.optime_ts = std::to_string(t) + ":" + std::to_string(i);
    }
  }
  m.optime_date_ms = date(doc, "optimeDate");
  m.last_heartbeat_ms = date(doc, "lastHeartbeat");
  m.last_heartbeat_recv_ms = date(doc, "lastHeartbeatRecv");
  m.ping_ms = number(doc, "pingMs");
  m.sync_source_host = str_of(doc, "syncSourceHost");
  m.config_version = number(doc, "configVersion");
  m.config_term = number(doc, "configTerm");
  m.election_date_ms = date(doc, "electionDate");
  m.info_message = str_of(doc, "infoMessage");
  m.last_heartbeat_message = str_of(doc, "lastHeartbeatMessage");
  return m;
}

ReplStatus parse_repl_status(const bson_t& status, const bson_t* config) {
  ReplStatus r;
  r.kind = "replicaSet";
  r.set_name = str_of(status, "set");
  r.date_ms = date(status, "date");
  if (auto s = number(status, "myState")) r.my_state = saturate_i32(*s);
  r.term = number(status, "term");
  r.heartbeat_interval_ms = number(status, "heartbeatIntervalMillis");
  r.majority_vote_count = number(status, "majorityVoteCount");
  r.write_majority_count = number(status, "writeMajorityCount");
  r.voting_members_count = number(status, "votingMembersCount");
  r.last_committed_wall_ms = date(status, "optimes.lastCommittedWallTime");
  r.last_election_date_ms = date(status, "electionCandidateMetrics.lastElectionDate");
  r.last_election_reason = str_of(status, "electionCandidateMetrics.lastElectionReason");

  each_document(status, "members", [&](const bson_t& m) { r.members.push_back(parse_member(m)); });

  if (config) {
    each_document(*config, "members", [&](const bson_t& c) {
      if (r.members.empty()) return;
      const auto id = number(c, "_id");
      bson_iter_t it;
      std::optional<std::string> host;
      if (bson_iter_init_find(&it, &c, "host") && BSON_ITER_HOLDS_UTF8(&it)) {
        std::uint32_t len = 0;
        const char* s = bson_iter_utf8(&it, &len);
        host.emplace(s, len);
      }
      if (!id && !host) return;
      for (auto& m : r.members) {
        // Either match is enough, so a member is still found when one side lacks the id. Both ids
        // must be present before they are compared. The first matching member takes the settings
        // and the search ends.
        const bool by_id = id && m.id && *m.id == *id;
        const bool by_host = host && m.name == *host;
        if (by_id || by_host) {
          merge_config(m, c);
          return;
        }
      }
    });
  }

  for (const auto& m : r.members)
    if (m.state == 1) {
      r.primary = m.name;
      break;
    }

  // Lag is measured against the primary's optime date. With no primary, or one without a date, the
  // newest date among the members stands in: with 5000 and 8000 ms the reference is 8000, and the
  // lags are 3 and 0 seconds.
  std::optional<std::int64_t> reference;
  const ReplMember* first_primary = nullptr;
  for (const auto& m : r.members)
    if (m.state == 1) {
      first_primary = &m;
      break;
    }
  if (first_primary && first_primary->optime_date_ms) {
    reference = first_primary->optime_date_ms;
    r.lag_reference = "primary";
  } else {
    for (const auto& m : r.members)
      if (m.optime_date_ms && (!reference || *m.optime_date_ms > *reference)) reference = m.optime_date_ms;
    if (reference) r.lag_reference = "newest";
  }
  if (reference) {
    for (auto& m : r.members) {
      // State 7 is ARBITER and catches arbiters even when no configuration was merged. Arbiters
      // hold no data, so a lag would mean nothing for them.
      if (m.arbiter_only || m.state == 7 || !m.optime_date_ms) continue;
      double lag = double(*reference - *m.optime_date_ms) / 1000.0;
      // A member can carry a later date than the primary; that counts as no lag, not as a negative
      // one.
      if (lag < 0) lag = 0;
      m.lag_secs = lag;
      // A lag of 0 also sets the maximum, so it stays empty only when no member was measured.
      if (!r.max_lag_secs || lag > *r.max_lag_secs) r.max_lag_secs = lag;
    }
  }
  r.raw = ejson::bson_to_relaxed(status);
  return r;
}

// A document in the array gives an entry even without usable strings; its id or host is then left
// empty.
std::vector<ShardInfo> read_shards(const bson_t& reply) {
  std::vector<ShardInfo> shards;
  each_document(reply, "shards", [&](const bson_t& s) {
    ShardInfo info;
    bson_iter_t it;
    if (bson_iter_init_find(&it, &s, "_id") && BSON_ITER_HOLDS_UTF8(&it)) info.id = bson_iter_utf8(&it, nullptr);
    if (bson_iter_init_find(&it, &s, "host") && BSON_ITER_HOLDS_UTF8(&it)) info.host = bson_iter_utf8(&it, nullptr);
    info.state = number(s, "state");
    info.draining = flag(s, "draining");
    shards.push_back(std::move(info));
  });
  return shards;
}

// Absent values are written as null, so each key is present whatever the server sent.
json::value to_json(const ReplStatus& s) {
  json::array members;
  for (const auto& m : s.members) {
    json::object o;
    o.reserve(25);
    o.emplace("id", or_null(m.id));
    o.emplace("name", m.name);
    o.emplace("health", or_null(m.health));
    o.emplace("state", m.state);
    o.emplace("stateStr", m.state_str);
    o.emplace("isSelf", m.is_self);
    o.emplace("uptimeSecs", or_null(m.uptime_secs));
    o.emplace("optimeTs", or_null(m.optime_ts));
    o.emplace("optimeTerm", or_null(m.optime_term));
    o.emplace("optimeDateMs", or_null(m.optime_date_ms));
    o.emplace("lagSecs", or_null(m.lag_secs));
    o.emplace("lastHeartbeatMs", or_null(m.last_heartbeat_ms));
    o.emplace("lastHeartbeatRecvMs", or_null(m.last_heartbeat_recv_ms));
    o.emplace("pingMs", or_null(m.ping_ms));
    o.emplace("syncSourceHost", or_null(m.sync_source_host));
    o.emplace("configVersion", or_null(m.config_version));
    o.emplace("configTerm", or_null(m.config_term));
    o.emplace("electionDateMs", or_null(m.election_date_ms));
    o.emplace("infoMessage", or_null(m.info_message));
    o.emplace("lastHeartbeatMessage", or_null(m.last_heartbeat_message));
    o.emplace("priority", or_null(m.priority));
    o.emplace("votes", or_null(m.votes));
    o.emplace("hidden", m.hidden);
    o.emplace("arbiterOnly", m.arbiter_only);
    o.emplace("secondaryDelaySecs", or_null(m.secondary_delay_secs));
    members.push_back(std::move(o));
  }
  // null means the shard list was not set; an empty array means it was set and held no shards.
  json::value shards = nullptr;
  if (s.shards) {
    json::array a;
    for (const auto& sh : *s.shards) {
      json::object o;
      o.emplace("id", sh.id);
      o.emplace("host", sh.host);
      o.emplace("state", or_null(sh.state));
      o.emplace("draining", sh.draining);
      a.push_back(std::move(o));
    }
    shards = std::move(a);
  }
  json::object o;
  o.reserve(23);
  o.emplace("kind", s.kind);
  o.emplace("setName", or_null(s.set_name));
  o.emplace("dateMs", or_null(s.date_ms));
  o.emplace("myState", or_null(s.my_state));
  o.emplace("term", or_null(s.term));
  o.emplace("heartbeatIntervalMs", or_null(s.heartbeat_interval_ms));
  o.emplace("majorityVoteCount", or_null(s.majority_vote_count));
  o.emplace("writeMajorityCount", or_null(s.write_majority_count));
  o.emplace("votingMembersCount", or_null(s.voting_members_count));
  o.emplace("lastCommittedWallMs", or_null(s.last_committed_wall_ms));
  o.emplace("lastElectionDateMs", or_null(s.last_election_date_ms));
  o.emplace("lastElectionReason", or_null(s.last_election_reason));
  o.emplace("primary", or_null(s.primary));
  o.emplace("lagReference", or_null(s.lag_reference));
  o.emplace("maxLagSecs", or_null(s.max_lag_secs));
  o.emplace("members", std::move(members));
  o.emplace("shards", std::move(shards));
  o.emplace("balancerMode", or_null(s.balancer_mode));
  o.emplace("partialError", s.partial_error);
  o.emplace("message", or_null(s.message));
  o.emplace("raw", s.raw);
  o.emplace("fetchedAtMs", s.fetched_at_ms);
  o.emplace("elapsedMs", s.elapsed_ms);
  return o;
}

}  // namespace orvendix::commands::cluster
