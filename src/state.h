// The state every command shares: open connections, cancellable jobs and live performance
// monitors. Each registry lock is held only for its map operation, never across another wait,
// and never two at once.
#pragma once

#include "error.h"
#include "platform/mongo/client_pool.h"
#include "platform/runtime/cancellation.h"
#include "platform/runtime/lane.h"

#include <boost/json/value.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvendix {

namespace commands::patterns {
class CaptureSlot;
}

// How many calls to one connection's server run at once; more wait in its lane.
inline constexpr std::size_t kServerCallsPerConnection = 8;

struct ActiveConnection {
  std::string name;
  std::string uri;
  std::shared_ptr<mongo::ClientPool> client;
  // Where the calls to this server run (made on registration when not given).
  std::shared_ptr<runtime::Lane> lane;
  // What connecting told the page (version, topology, hosts) and the saved entry it came from:
  // a page loaded again shows the connection as the first one did.
  std::shared_ptr<const boost::json::value> server;
  std::string saved_id;
  // The colour the page shows it in (its saved entry's, or the one chosen before connecting).
  std::optional<std::string> color;
  // The pattern capture of this connection's monitors (owned by the monitoring code). It outlives
  // each monitor, so that profiler settings a capture could not put back are still known when the
  // monitor is started again.
  std::shared_ptr<commands::patterns::CaptureSlot> capture;
};

// What others may see of an open connection (never its connection string, which holds the
// password).
struct OpenConnection {
  std::string id;
  std::string name;
  std::shared_ptr<mongo::ClientPool> client;
  std::shared_ptr<runtime::Lane> lane;
  std::shared_ptr<const boost::json::value> server;
  std::string saved_id;
  std::optional<std::string> color;
};

// Owned by the monitoring code; the core only keeps it in the registry.
struct PerfMonitor;

class AppState {
 public:
  // The client pool of an open connection; "conn.notConnected" when no open connection has the id
  // (compared as exact bytes). The handle keeps the pool alive after a disconnect.
  Result<std::shared_ptr<mongo::ClientPool>> client(std::string_view conn_id) const;
  // The lane of an open connection (platform/runtime/lane.h), or null when none has the id.
  // A command registered as Runs::server already runs there. Server work that starts elsewhere
  // (a job's reader, an assistant's tool, a timer) posts its calls to this lane, so they count
  // against the connection's bound; file and keyring work goes to Runtime::spawn_local instead.
  // A lane task must not wait for another task of the same lane (use run_parallel, which works
  // through its own items).
  std::shared_ptr<runtime::Lane> lane(std::string_view conn_id) const;
  // A copy of the connection string the connection was opened with, password included: the
  // caller wipes it. "conn.notConnected" like client().
  Result<std::string> connection_string(std::string_view conn_id) const;

  // Connecting and disconnecting (the connection commands) change the map; everyone else reads it.
  void add_connection(std::string conn_id, ActiveConnection connection);
  // The removed entry, so the caller decides when to let its pool go.
  std::optional<ActiveConnection> remove_connection(std::string_view conn_id);
  // Every open connection, ordered by id.
  std::vector<OpenConnection> open_connections() const;
  // The connection's capture slot; `fresh` becomes it when it has none yet. Null when no open
  // connection has the id.
  std::shared_ptr<commands::patterns::CaptureSlot> capture_slot(
      std::string_view conn_id, std::shared_ptr<commands::patterns::CaptureSlot> fresh = nullptr);
  // Gives every connection opened from saved entry `saved_id` the entry's new name and colour.
  void rename_saved(std::string_view saved_id, const std::string& name, const std::optional<std::string>& color);

  // Registers a fresh, uncancelled token under `job_id`, replacing (not cancelling) any earlier
  // one, and returns it.
  runtime::CancellationToken register_job(std::string job_id);
  // Removes the entry of `job_id` when it still holds `token`: a job finishing after a newer job
  // took over its id leaves the newer job's entry in place.
  void finish_job(std::string_view job_id, const runtime::CancellationToken& token);
  // Cancels the token registered under `job_id`; false when there is none. The entry stays.
  bool cancel_job(std::string_view job_id);
  // Cancels every registered job (the window is closing).
  void cancel_all_jobs();

  std::shared_ptr<PerfMonitor> monitor(std::string_view conn_id) const;
  // Inserts or replaces; returns the monitor it replaced, if any.
  std::shared_ptr<PerfMonitor> set_monitor(std::string conn_id, std::shared_ptr<PerfMonitor> monitor);
  std::shared_ptr<PerfMonitor> remove_monitor(std::string_view conn_id);
  // Every registered monitor with its connection id, ordered by id.
  std::vector<std::pair<std::string, std::shared_ptr<PerfMonitor>>> monitors() const;

 private:
  // Heterogeneous lookup by string_view, without building a key string.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  template <class V>
  using Map = std::unordered_map<std::string, V, Hash, std::equal_to<>>;

  mutable std::shared_mutex connections_mutex_;
  Map<ActiveConnection> connections_;
  mutable std::mutex jobs_mutex_;
  Map<runtime::CancellationToken> jobs_;
  mutable std::mutex monitors_mutex_;
  Map<std::shared_ptr<PerfMonitor>> monitors_;
};

// A job's registration for its lifetime: registers on construction and finishes on destruction,
// whatever the outcome of the work.
class JobScope {
 public:
  JobScope(AppState& state, std::string job_id)
      : state_(state), id_(job_id), token_(state.register_job(std::move(job_id))) {}
  ~JobScope() { state_.finish_job(id_, token_); }
  JobScope(const JobScope&) = delete;
  JobScope& operator=(const JobScope&) = delete;

  const runtime::CancellationToken& token() const { return token_; }

 private:
  AppState& state_;
  std::string id_;
  runtime::CancellationToken token_;
};

// Collection `coll` of database `db` of an open connection, with default options; the names go
// to the driver unchanged. Pops a client from the pool (blocking): call off the GTK thread.
Result<mongo::Collection> collection(const AppState& state, std::string_view conn_id,
                                     std::string_view db, std::string_view coll);
// The same on a pool already in hand; names the driver cannot take whole answer its error.
Result<mongo::Collection> collection(mongo::ClientPool& pool, std::string_view db, std::string_view coll);

}  // namespace orvendix
