/*
 * Keeps three registries, for connections, jobs and monitors, each a map behind its own mutex.
 * Lookups copy shared handles out under the lock, so a caller can go on using a pool, lane or
 * monitor after its entry is gone. Listings are copied under the lock and sorted once it is
 * released. The free functions at the end lead from a connection id to its pool and from there to
 * a driver collection.
 */
#include "state.h"

#include <algorithm>
#include <vector>

namespace orvendix {

Result<std::shared_ptr<mongo::ClientPool>> AppState::client(std::string_view conn_id) const {
  std::shared_lock lock(connections_mutex_);
  auto it = connections_.find(conn_id);
  if (it == connections_.end()) return AppError("conn.notConnected");
  return it->second.client;
}

std::shared_ptr<runtime::Lane> AppState::lane(std::string_view conn_id) const {
  std::shared_lock lock(connections_mutex_);
  auto it = connections_.find(conn_id);
  return it == connections_.end() ? nullptr : it->second.lane;
}

Result<std::string> AppState::connection_string(std::string_view conn_id) const {
  std::shared_lock lock(connections_mutex_);
  auto it = connections_.find(conn_id);
  if (it == connections_.end()) return AppError("conn.notConnected");
  return it->second.uri;
}

void AppState::add_connection(std::string conn_id, ActiveConnection connection) {
  // Done before locking, so that making a lane does not hold up readers of the map.
  if (!connection.lane) connection.lane = runtime::Lane::make(kServerCallsPerConnection);
  std::unique_lock lock(connections_mutex_);
  // An entry already held under this id is replaced whole, its capture slot included.
  connections_.insert_or_assign(std::move(conn_id), std::move(connection));
}

std::optional<ActiveConnection> AppState::remove_connection(std::string_view conn_id) {
  std::unique_lock lock(connections_mutex_);
  auto it = connections_.find(conn_id);
  if (it == connections_.end()) return std::nullopt;
  // Moved out first because erase destroys the entry; the pool handle passes to the caller instead
  // of being released under the lock.
  ActiveConnection removed = std::move(it->second);
  connections_.erase(it);
  return removed;
}

std::shared_ptr<commands::patterns::CaptureSlot> AppState::capture_slot(
    std::string_view conn_id, std::shared_ptr<commands::patterns::CaptureSlot> fresh) {
  // Exclusive although it looks like a lookup, because the slot may be set below. When two callers
  // race with fresh slots, the first one's is stored and both get that one.
  std::unique_lock lock(connections_mutex_);
  auto it = connections_.find(conn_id);
  if (it == connections_.end()) return nullptr;
  if (!it->second.capture) it->second.capture = std::move(fresh);
  return it->second.capture;
}

std::vector<OpenConnection> AppState::open_connections() const {
  std::vector<OpenConnection> out;
  {
    std::shared_lock lock(connections_mutex_);
    out.reserve(connections_.size());
    for (const auto& [id, c] : connections_) out.push_back({id, c.name, c.client, c.lane, c.server, c.saved_id, c.color});
  }
  // The hash map has no useful order, so the local copy is sorted to give the same order on each
  // call.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return out;
}

void AppState::rename_saved(std::string_view saved_id, const std::string& name,
                            const std::optional<std::string>& color) {
  // An empty id would match the connections whose own saved_id is empty and rename them all.
  if (saved_id.empty()) return;
  std::unique_lock lock(connections_mutex_);
  for (auto& [id, c] : connections_) {
    if (c.saved_id != saved_id) continue;
    c.name = name;
    c.color = color;
  }
}

runtime::CancellationToken AppState::register_job(std::string job_id) {
  runtime::CancellationToken token;
  std::lock_guard lock(jobs_mutex_);
  // The map and the caller hold copies of one token, which is how a later cancel_job reaches the
  // running job.
  jobs_.insert_or_assign(std::move(job_id), token);
  return token;
}

void AppState::finish_job(std::string_view job_id, const runtime::CancellationToken& token) {
  std::lock_guard lock(jobs_mutex_);
  auto it = jobs_.find(job_id);
  if (it != jobs_.end() && it->second.same_as(token)) jobs_.erase(it);
}

bool AppState::cancel_job(std::string_view job_id) {
  std::optional<runtime::CancellationToken> token;
  {
    std::lock_guard lock(jobs_mutex_);
    auto it = jobs_.find(job_id);
    if (it == jobs_.end()) return false;
    // Copied, so the token is still there if the job finishes and erases its entry between the
    // unlock and the cancel.
    token = it->second;
  }
  // Outside the lock: cancelling runs the job's callbacks.
  token->cancel();
  return true;
}

void AppState::cancel_all_jobs() {
  std::vector<runtime::CancellationToken> tokens;
  {
    std::lock_guard lock(jobs_mutex_);
    // Collected first and cancelled after the unlock: a callback that came back to finish_job
    // would otherwise wait on a mutex its own thread holds.
    for (auto& [id, token] : jobs_) tokens.push_back(token);
  }
  for (auto& token : tokens) token.cancel();
}

std::shared_ptr<PerfMonitor> AppState::monitor(std::string_view conn_id) const {
  std::lock_guard lock(monitors_mutex_);
  auto it = monitors_.find(conn_id);
  return it == monitors_.end() ? nullptr : it->second;
}

std::shared_ptr<PerfMonitor> AppState::set_monitor(std::string conn_id, std::shared_ptr<PerfMonitor> monitor) {
  std::lock_guard lock(monitors_mutex_);
  // When the id is already present, try_emplace changes nothing. The monitor is passed here
  // without a move, so it is still whole for the exchange below.
  auto [it, inserted] = monitors_.try_emplace(std::move(conn_id), monitor);
  if (inserted) return nullptr;
  return std::exchange(it->second, std::move(monitor));
}

std::vector<std::pair<std::string, std::shared_ptr<PerfMonitor>>> AppState::monitors() const {
  std::vector<std::pair<std::string, std::shared_ptr<PerfMonitor>>> out;
  {
    std::lock_guard lock(monitors_mutex_);
    out.assign(monitors_.begin(), monitors_.end());
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

std::shared_ptr<PerfMonitor> AppState::remove_monitor(std::string_view conn_id) {
  std::lock_guard lock(monitors_mutex_);
  auto it = monitors_.find(conn_id);
  if (it == monitors_.end()) return nullptr;
  auto removed = std::move(it->second);
  monitors_.erase(it);
  return removed;
}

Result<mongo::Collection> collection(const AppState& state, std::string_view conn_id,
                                     std::string_view db, std::string_view coll) {
  auto pool = state.client(conn_id);
  if (!pool) return std::move(pool).error();
  // The local handle keeps the pool alive through this call, even if the connection is removed
  // meanwhile.
  return collection(**pool, db, coll);
}

Result<mongo::Collection> collection(mongo::ClientPool& pool, std::string_view db, std::string_view coll) {
  bson_error_t error;
  auto handle = pool.collection(db, coll, &error);
  if (!handle) return AppError::from(error);
  return std::move(*handle);
}

}  // namespace orvendix
