// The performance monitor of one connection: the record shared by the registry, its tick loop
// and the commands that use it. Every member has its own lock, held only to copy or replace data,
// never across a server request; nobody but snapshot() holds two at once.
#pragma once

#include "commands/metrics/ring.h"
#include "commands/patterns/capture.h"
#include "commands/metrics/slow.h"
#include "commands/metrics/status.h"
#include "platform/runtime/cancellation.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace orvendix {

namespace commands::metrics {

constexpr std::size_t kHistoryBound = 300;
constexpr std::size_t kRecentBound = 200;
constexpr std::size_t kSampleRingBound = 5000;
constexpr std::size_t kSeenBound = 4096;

struct PerfConfig {
  std::chrono::milliseconds interval{1000};  // 250 ms .. 60 s
  bool include_idle = false;
};

}  // namespace commands::metrics

struct PerfMonitor {
  using PerfConfig = commands::metrics::PerfConfig;
  using SlowOp = commands::metrics::SlowOp;

  // `capture`: the connection's slot, kept across its monitors (AppState::capture_slot).
  explicit PerfMonitor(PerfConfig config, std::shared_ptr<commands::patterns::CaptureSlot> capture_slot =
                                              std::make_shared<commands::patterns::CaptureSlot>())
      : capture(std::move(capture_slot)), config_(config) {}

  // Cancelled by perf_stop and disconnect; the tick loop ends at its next wait.
  const runtime::CancellationToken cancel;

  PerfConfig config() const;
  void set_config(PerfConfig config);

  std::optional<double> baseline_ms() const;
  void set_baseline_ms(std::optional<double> ms);

  // The pattern capture running on this connection, if any (query analysis drives it).
  const std::shared_ptr<commands::patterns::CaptureSlot> capture;
  std::optional<std::uint64_t> capture_until_ms() const { return capture->until_ms(); }
  // (slowms, sampleRate) the server had before the capture.
  std::optional<std::pair<double, double>> capture_restore() const { return capture->restore_values(); }

  // Every new slow operation, sampled ones included (at most 5000), oldest first.
  std::vector<SlowOp> samples() const;
  void clear_samples();
  // The recent slow operations that were not merely sampled (at most 200), oldest first.
  std::vector<SlowOp> recent_slow() const;

  // History, header and recent slow operations, copied together.
  struct Snapshot {
    std::vector<commands::metrics::PerfSample> history;
    std::optional<commands::metrics::StatusSnapshot> header;
    std::vector<SlowOp> recent;
  };
  Snapshot snapshot() const;

  // Writers of the tick loop.
  void push_history(const commands::metrics::PerfSample& sample);
  void set_header(const commands::metrics::StatusSnapshot& header);
  void push_recent(const std::vector<SlowOp>& ops);
  template <class F>
  void with_sample_ring(F&& f) {
    std::lock_guard lock(sample_ring_mutex_);
    f(sample_ring_);
  }

 private:
  mutable std::mutex config_mutex_;
  PerfConfig config_;
  mutable std::mutex history_mutex_;
  commands::metrics::Ring<commands::metrics::PerfSample> history_{commands::metrics::kHistoryBound, true};
  mutable std::mutex header_mutex_;
  std::optional<commands::metrics::StatusSnapshot> header_;
  mutable std::mutex recent_mutex_;
  commands::metrics::Ring<SlowOp> recent_{commands::metrics::kRecentBound, true};
  mutable std::mutex sample_ring_mutex_;
  commands::metrics::Ring<SlowOp> sample_ring_{commands::metrics::kSampleRingBound};
  mutable std::mutex baseline_mutex_;
  std::optional<double> baseline_;
};

}  // namespace orvendix
