// Pattern capture: for a chosen time the server's slow threshold is lowered to 0 with a sample
// rate, so that it logs a share of every operation, then the previous settings are put back.
// The profiling level is never changed (every profile command carries level -1). The settings
// are a member's own (neither replicated nor shared by routers): a capture reads, lowers and puts
// back the settings of the one member that took writes when it started, found again by its
// address after a failover or when several routers share the load.
//
// The capture state lives in the performance monitor as a `CaptureSlot`; this module reads and
// steers it only through `CaptureHost`, the seam the monitor provides. Sound forms kept here:
//  - checking for a running capture and installing one is a single step under the slot's lock,
//    so two overlapping starts cannot both pass;
//  - a restore that fails twice is recorded in the slot (shown by the patterns report) and
//    retried while the monitor lives; a later capture on the same member restores the recorded
//    settings, never the lowered ones, and one on another member repairs them first or does not
//    start;
//  - when the window closes, every running capture is ended and restored, within a time limit.
#pragma once

#include "error.h"
#include "platform/mongo/bson.h"
#include "platform/mongo/client_pool.h"
#include "platform/runtime/cancellation.h"

#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace orvendix::commands::patterns {

struct Capture {
  runtime::CancellationToken token;  // the timer task holds another handle of it
  std::uint64_t until_ms = 0;
  double prev_slowms = 100;
  double prev_sample_rate = 1;
  // False while a start has reserved the slot but not yet read the server's settings: there is
  // nothing to restore then.
  bool settings_read = true;
  std::string member;  // "host:port" of the server whose settings were lowered
};

// Settings a capture lowered and could not put back.
struct RestoreFailure {
  double slowms = 100;
  double sample_rate = 1;
  AppError error{"other"};
  std::string member;  // where they were lowered; empty: wherever a write goes
  boost::json::value to_value() const;  // {slowMs, sampleRate, error}
};

// The capture member of one monitor; every accessor takes the slot's lock for its own step only.
class CaptureSlot {
 public:
  // Installs `capture` when none is installed; false (nothing changed) when one is.
  bool try_install(Capture capture);
  // Replaces the installed capture; a replaced capture's token is released, not cancelled.
  void set(std::optional<Capture> capture);
  // Clears the capture only while it is still the one with `token`.
  void clear_if(const runtime::CancellationToken& token);
  // Updates the capture with `token` (end and previous settings found after installing it).
  void update_if(const runtime::CancellationToken& token, std::uint64_t until_ms, double prev_slowms,
                 double prev_sample_rate, std::string member);

  std::optional<std::uint64_t> until_ms() const;
  // Cancels the installed capture's token; nothing without a capture.
  void cancel() const;
  // (previous slowms, previous sample rate) of the installed capture.
  std::optional<std::pair<double, double>> restore_values() const;
  // The member whose settings the installed capture lowered ("" when none or not known yet).
  std::string member() const;

  std::optional<RestoreFailure> restore_failure() const;
  void set_restore_failure(std::optional<RestoreFailure> failure);
  // Takes the recorded failure away (a new capture will restore its settings instead).
  std::optional<RestoreFailure> take_restore_failure();
  // Replaces the recorded failure with `next` only while it still holds the settings of `seen`
  // (a capture started meanwhile may have taken it over).
  void settle_restore_failure(const RestoreFailure& seen, std::optional<RestoreFailure> next);

 private:
  mutable std::mutex mutex_;
  std::optional<Capture> capture_;
  std::optional<RestoreFailure> failure_;
};

// What a capture needs of the monitor it runs in.
struct CaptureHost {
  std::shared_ptr<CaptureSlot> slot;
  runtime::CancellationToken monitor_cancel;                  // the monitor's own token
  std::function<void(std::optional<double>)> set_baseline_ms;  // PerfMonitor::set_baseline_ms
  std::shared_ptr<void> keep_alive;                            // the monitor, held by the timer task
};

struct CaptureInfo {
  std::int64_t until_ms = 0;
  double previous_slow_ms = 100;
  double previous_sample_rate = 1;
  boost::json::value to_value() const;  // {untilMs, previousSlowMs, previousSampleRate}
};

struct CaptureTiming {
  std::chrono::milliseconds retry_after{2000};    // the second restore attempt
  std::chrono::milliseconds keep_retrying{30000};  // later attempts while the monitor lives
};

// The clamps of a start request.
std::uint64_t capture_seconds(std::uint64_t seconds);  // 10..600
double capture_rate(double rate);                      // 0.01..1, 0.1 when not finite

// The member a write reaches now ("host:port" as the driver names it): the primary, the router
// the driver picks, or the one server.
Result<std::string> writable_member(mongo::ClientPool& pool);

// With `member`, the profile commands below run on that member whatever its role now (a former
// primary included); "mongo.unreachable" when the driver does not know it as a reachable server.
// Without, on the member a write reaches.
// {"profile": -1} on "admin": the server's (slowms, sampleRate), 100 and 1 where missing.
Result<std::pair<double, double>> read_profile_settings(mongo::ClientPool& pool, std::string_view member = {});
// {"profile": -1, "slowms": Int64, "sampleRate": Double} on "admin" (the fraction of slowms drops).
Status write_profile_settings(mongo::ClientPool& pool, double slowms, double sample_rate, std::string_view member = {});

// Writes back the settings recorded on `slot` as not put back, if any; the record goes once the
// server took them and keeps the new error otherwise. A monitor started on the connection calls
// it first: the record outlives the monitor whose capture failed, and the server still holds the
// lowered threshold, which it would otherwise show as its own.
void repair_restore_failure(CaptureSlot& slot, mongo::ClientPool& pool);

// Starts a capture on the monitor of `host`. `client` is the connection's pool or its error.
// Fails with "patterns.noMonitor" when the monitor is cancelled, "patterns.captureActive" when a
// capture is installed, the client's error, the error putting back settings recorded as not put
// back on another member, or the server's error reading or lowering the settings (no capture
// left installed). A lowering whose connection dropped may have been taken:
// the previous settings are written back at once, and recorded as a restore failure when that
// fails too. On success the timer task runs on the blocking pool.
Result<CaptureInfo> start_capture(const CaptureHost& host, Result<std::shared_ptr<mongo::ClientPool>> client,
                                  std::uint64_t seconds, double sample_rate, CaptureTiming timing = {});

// Ends the capture early; the timer task restores the settings. Nothing without a capture.
inline void stop_capture(const CaptureHost& host) { host.slot->cancel(); }

// Called once as the window closes: ends every running capture and waits at most `limit` for
// their restores. True when all finished.
bool restore_captures_on_exit(std::chrono::milliseconds limit);

}  // namespace orvendix::commands::patterns
