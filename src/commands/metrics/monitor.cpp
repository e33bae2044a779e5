/*
 * Guards the monitor's data, so that the tick loop can write while commands read. Readers get
 * copies and never a reference into the guarded members, so they can use the result after the lock
 * is gone.
 */
#include "commands/metrics/monitor.h"

namespace orvendix {

using commands::metrics::PerfSample;
using commands::metrics::StatusSnapshot;

PerfMonitor::PerfConfig PerfMonitor::config() const {
  std::lock_guard lock(config_mutex_);
  return config_;
}

void PerfMonitor::set_config(PerfConfig config) {
  std::lock_guard lock(config_mutex_);
  config_ = config;
}

std::optional<double> PerfMonitor::baseline_ms() const {
  std::lock_guard lock(baseline_mutex_);
  return baseline_;
}

void PerfMonitor::set_baseline_ms(std::optional<double> ms) {
  std::lock_guard lock(baseline_mutex_);
  baseline_ = ms;
}

std::vector<PerfMonitor::SlowOp> PerfMonitor::samples() const {
  std::lock_guard lock(sample_ring_mutex_);
  return sample_ring_.to_vector();
}

void PerfMonitor::clear_samples() {
  std::lock_guard lock(sample_ring_mutex_);
  sample_ring_.clear();
}

std::vector<PerfMonitor::SlowOp> PerfMonitor::recent_slow() const {
  std::lock_guard lock(recent_mutex_);
  return recent_.to_vector();
}

// All three locks are held before the first copy, so no part changes while another is copied. The
// writers below take one lock each, so a snapshot can still fall between two of their calls.
PerfMonitor::Snapshot PerfMonitor::snapshot() const {
  Snapshot s;
  std::lock_guard history_lock(history_mutex_);
  std::lock_guard header_lock(header_mutex_);
  std::lock_guard recent_lock(recent_mutex_);
  s.history = history_.to_vector();
  s.header = header_;
  s.recent = recent_.to_vector();
  return s;
}

void PerfMonitor::push_history(const PerfSample& sample) {
  std::lock_guard lock(history_mutex_);
  history_.push(sample);
}

void PerfMonitor::set_header(const StatusSnapshot& header) {
  std::lock_guard lock(header_mutex_);
  header_ = header;
}

// One lock covers the batch, so readers see all of it or none.
void PerfMonitor::push_recent(const std::vector<SlowOp>& ops) {
  std::lock_guard lock(recent_mutex_);
  for (const auto& op : ops) recent_.push(op);
}

}  // namespace orvendix
