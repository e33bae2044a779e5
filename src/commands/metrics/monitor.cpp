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

std::optional<std::uint64_t> PerfMonitor::capture_until_ms() const {
  std::lock_guard lock(capture_mutex_);
  if (!capture_) return std::nullopt;
  return capture_->until_ms;
}

void PerfMonitor::set_capture(std::optional<Capture> capture) {
  std::optional<Capture> old;
  std::lock_guard lock(capture_mutex_);
  old = std::exchange(capture_, std::move(capture));
}

void PerfMonitor::cancel_capture() {
  std::optional<runtime::CancellationToken> token;
  {
    std::lock_guard lock(capture_mutex_);
    if (capture_) token = capture_->token;
  }
  // Outside the lock: cancelling runs the capture's callbacks.
  if (token) token->cancel();
}

std::optional<std::pair<double, double>> PerfMonitor::capture_restore() const {
  std::lock_guard lock(capture_mutex_);
  if (!capture_) return std::nullopt;
  return std::pair{capture_->prev_slowms, capture_->prev_sample_rate};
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

void PerfMonitor::push_recent(const std::vector<SlowOp>& ops) {
  std::lock_guard lock(recent_mutex_);
  for (const auto& op : ops) recent_.push(op);
}

}  // namespace orvendix
