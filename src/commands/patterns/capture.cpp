#include "commands/patterns/capture.h"

#include "commands/common.h"
#include "ejson.h"
#include "platform/runtime/runtime.h"

#include <boost/json/object.hpp>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <thread>

namespace orvendix::commands::patterns {

namespace json = boost::json;

json::value RestoreFailure::to_value() const {
  return json::object{{"slowMs", slowms}, {"sampleRate", sample_rate}, {"error", error.to_value()}};
}

json::value CaptureInfo::to_value() const {
  return json::object{{"untilMs", until_ms}, {"previousSlowMs", previous_slow_ms},
                      {"previousSampleRate", previous_sample_rate}};
}

bool CaptureSlot::try_install(Capture capture) {
  std::lock_guard lock(mutex_);
  if (capture_) return false;
  capture_ = std::move(capture);
  return true;
}

void CaptureSlot::set(std::optional<Capture> capture) {
  std::lock_guard lock(mutex_);
  capture_ = std::move(capture);
}

void CaptureSlot::clear_if(const runtime::CancellationToken& token) {
  std::lock_guard lock(mutex_);
  if (capture_ && capture_->token.same_as(token)) capture_.reset();
}

void CaptureSlot::update_if(const runtime::CancellationToken& token, std::uint64_t until_ms, double prev_slowms,
                            double prev_sample_rate, std::string member) {
  std::lock_guard lock(mutex_);
  if (capture_ && capture_->token.same_as(token)) {
    capture_->until_ms = until_ms;
    capture_->prev_slowms = prev_slowms;
    capture_->prev_sample_rate = prev_sample_rate;
    capture_->member = std::move(member);
    capture_->settings_read = true;
  }
}

std::optional<std::uint64_t> CaptureSlot::until_ms() const {
  std::lock_guard lock(mutex_);
  return capture_ ? std::optional(capture_->until_ms) : std::nullopt;
}

void CaptureSlot::cancel() const {
  std::optional<runtime::CancellationToken> token;
  {
    std::lock_guard lock(mutex_);
    if (capture_) token = capture_->token;
  }
  if (token) token->cancel();  // outside the lock: cancelling runs the waiters' callbacks
}

std::optional<std::pair<double, double>> CaptureSlot::restore_values() const {
  std::lock_guard lock(mutex_);
  if (!capture_ || !capture_->settings_read) return std::nullopt;
  return std::pair{capture_->prev_slowms, capture_->prev_sample_rate};
}

std::string CaptureSlot::member() const {
  std::lock_guard lock(mutex_);
  return capture_ && capture_->settings_read ? capture_->member : std::string();
}

std::optional<RestoreFailure> CaptureSlot::restore_failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

void CaptureSlot::set_restore_failure(std::optional<RestoreFailure> failure) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(failure);
}

std::optional<RestoreFailure> CaptureSlot::take_restore_failure() {
  std::lock_guard lock(mutex_);
  return std::exchange(failure_, std::nullopt);
}

void CaptureSlot::settle_restore_failure(const RestoreFailure& seen, std::optional<RestoreFailure> next) {
  std::lock_guard lock(mutex_);
  if (failure_ && failure_->slowms == seen.slowms && failure_->sample_rate == seen.sample_rate &&
      failure_->member == seen.member)
    failure_ = std::move(next);
}

std::uint64_t capture_seconds(std::uint64_t seconds) { return std::clamp<std::uint64_t>(seconds, 10, 600); }

double capture_rate(double rate) {
  if (!std::isfinite(rate)) return 0.1;
  return std::clamp(rate, 0.01, 1.0);
}

namespace {

std::string host_of(const mongoc_server_description_t* sd) {
  const mongoc_host_list_t* host = mongoc_server_description_host(sd);
  return host ? std::string(host->host_and_port) : std::string();
}

// A profile command on `member` (see read_profile_settings), or where a write goes without one.
CommandOutcome run_profile(mongo::ClientPool& pool, const bson_t& cmd, std::string_view member) {
  if (member.empty()) return run_command(pool, "admin", cmd);
  CommandOutcome out;
  auto lease = pool.lease();
  auto find = [&]() -> std::optional<std::uint32_t> {
    std::optional<std::uint32_t> id;
    std::size_t n = 0;
    mongoc_server_description_t** known = mongoc_client_get_server_descriptions(lease->get(), &n);
    for (std::size_t i = 0; i < n && !id; ++i)
      if (host_of(known[i]) == member) id = mongoc_server_description_id(known[i]);
    mongoc_server_descriptions_destroy_all(known, n);
    return id;
  };
  std::optional<std::uint32_t> id = find();
  if (!id) {
    // The driver knows a member only once it has checked it, again after a network error: a
    // selection waits for some server to be known (at most the selection time-out), then the
    // member gets about two checks' time (the shortest interval is half a second).
    mongoc_read_prefs_t* any = mongoc_read_prefs_new(MONGOC_READ_NEAREST);
    bson_error_t ignored;
    if (mongoc_server_description_t* sd = mongoc_client_select_server(lease->get(), false, any, &ignored))
      mongoc_server_description_destroy(sd);
    mongoc_read_prefs_destroy(any);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
    while (!(id = find()) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!id) {
    bson_set_error(&out.error, MONGOC_ERROR_SERVER_SELECTION, MONGOC_ERROR_SERVER_SELECTION_FAILURE,
                   "%s is not among the reachable servers of this connection", std::string(member).c_str());
    return out;
  }
  // Not "primary": a former primary is a secondary now, and takes the command only when the
  // request says a secondary may answer.
  mongoc_read_prefs_t* prefs = mongoc_read_prefs_new(MONGOC_READ_PRIMARY_PREFERRED);
  out.ok = mongoc_client_command_simple_with_server_id(lease->get(), "admin", &cmd, prefs, *id, out.reply->get(),
                                                       &out.error);
  mongoc_read_prefs_destroy(prefs);
  return out;
}

}  // namespace

Result<std::string> writable_member(mongo::ClientPool& pool) {
  auto lease = pool.lease();
  bson_error_t error;
  mongoc_server_description_t* sd = mongoc_client_select_server(lease->get(), true, nullptr, &error);
  if (!sd) return AppError::from(error, nullptr);
  std::string member = host_of(sd);
  mongoc_server_description_destroy(sd);
  return member;
}

Result<std::pair<double, double>> read_profile_settings(mongo::ClientPool& pool, std::string_view member) {
  auto out = run_profile(pool, *profile_command(), member);
  if (!out.ok) return out.app_error();
  return std::pair{ejson::get_path_f64(out.doc(), "slowms").value_or(100.0),
                   ejson::get_path_f64(out.doc(), "sampleRate").value_or(1.0)};
}

Status write_profile_settings(mongo::ClientPool& pool, double slowms, double sample_rate, std::string_view member) {
  auto out = run_profile(pool, *profile_command(saturate_i64(slowms), sample_rate), member);
  if (!out.ok) return out.app_error();
  return ok_status();
}

void repair_restore_failure(CaptureSlot& slot, mongo::ClientPool& pool) {
  auto pending = slot.restore_failure();
  if (!pending) return;
  Status back = write_profile_settings(pool, pending->slowms, pending->sample_rate, pending->member);
  slot.settle_restore_failure(*pending, back ? std::nullopt
                                             : std::optional(RestoreFailure{pending->slowms, pending->sample_rate,
                                                                            back.error(), pending->member}));
}

namespace {

// Every running timer task, so that closing the window can end and await them.
struct TimerRegistry {
  std::mutex mutex;
  std::condition_variable idle;
  std::size_t running = 0;
  runtime::CancellationToken closing;
};
TimerRegistry& timers() {
  static TimerRegistry* r = new TimerRegistry;  // never destroyed: tasks may outlive statics
  return *r;
}

// A token cancelled as soon as any of `tokens` is.
runtime::CancellationToken any_of(std::initializer_list<runtime::CancellationToken> tokens) {
  runtime::CancellationToken wake;
  for (const auto& t : tokens) t.on_cancel([wake] { wake.cancel(); });
  return wake;
}

struct TimerJob {
  CaptureHost host;
  std::shared_ptr<mongo::ClientPool> pool;
  runtime::CancellationToken capture;
  std::chrono::seconds duration;
  double prev_slowms, prev_rate;
  std::string member;
  CaptureTiming timing;
};

void run_timer(TimerJob job) {
  TimerRegistry& reg = timers();
  const auto monitor_gone = any_of({job.host.monitor_cancel, reg.closing});
  any_of({job.capture, monitor_gone}).wait_for(job.duration);

  Status restored = write_profile_settings(*job.pool, job.prev_slowms, job.prev_rate, job.member);
  if (!restored) {
    std::this_thread::sleep_for(job.timing.retry_after);  // a plain wait: cancelling does not shorten it
    restored = write_profile_settings(*job.pool, job.prev_slowms, job.prev_rate, job.member);
  }
  if (!restored)
    job.host.slot->set_restore_failure(RestoreFailure{job.prev_slowms, job.prev_rate, restored.error(), job.member});
  job.host.slot->clear_if(job.capture);

  // Keep trying while the monitor lives and the failure is still ours to repair (a new capture
  // takes it over); once more when the monitor ends.
  auto still_ours = [&] {
    auto f = job.host.slot->restore_failure();
    return f && f->slowms == job.prev_slowms && f->sample_rate == job.prev_rate && f->member == job.member;
  };
  while (!restored && still_ours()) {
    const bool last = monitor_gone.wait_for(job.timing.keep_retrying);
    if (!still_ours()) break;
    restored = write_profile_settings(*job.pool, job.prev_slowms, job.prev_rate, job.member);
    if (restored) {
      job.host.slot->set_restore_failure(std::nullopt);
    } else if (still_ours()) {
      job.host.slot->set_restore_failure(RestoreFailure{job.prev_slowms, job.prev_rate, restored.error(), job.member});
    }
    if (last) break;
  }
}

}  // namespace

Result<CaptureInfo> start_capture(const CaptureHost& host, Result<std::shared_ptr<mongo::ClientPool>> client,
                                  std::uint64_t seconds, double sample_rate, CaptureTiming timing) {
  if (host.monitor_cancel.is_cancelled()) return AppError("patterns.noMonitor");
  const auto duration = std::chrono::seconds(capture_seconds(seconds));
  const double rate = capture_rate(sample_rate);

  // Reserve the slot first: the check and the installation are one step.
  runtime::CancellationToken token;
  const std::uint64_t provisional_until = std::uint64_t(now_ms()) + std::uint64_t(duration.count()) * 1000;
  if (!host.slot->try_install(Capture{token, provisional_until, 100, 1, false})) return AppError("patterns.captureActive");
  auto fail = [&](AppError e) {
    host.slot->clear_if(token);
    return e;
  };
  if (!client) return fail(std::move(client).error());
  auto pool = std::move(client).value();

  auto member = writable_member(*pool);
  if (!member) return fail(std::move(member).error());
  // Settings another member (a former primary, another router) still holds lowered go back
  // first: the slot records one member's at a time.
  if (auto pending = host.slot->restore_failure(); pending && pending->member != *member) {
    repair_restore_failure(*host.slot, *pool);
    if (auto left = host.slot->restore_failure(); left && left->member != *member) return fail(left->error);
  }
  auto settings = read_profile_settings(*pool, *member);
  if (!settings) return fail(std::move(settings).error());
  auto [prev_slowms, prev_rate] = *settings;
  // Settings an earlier capture could not put back are the real previous ones: the server now
  // reports the lowered values.
  std::optional<RestoreFailure> inherited = host.slot->take_restore_failure();
  if (inherited && inherited->member != *member) {  // recorded meanwhile for another member: left to it
    host.slot->set_restore_failure(std::move(inherited));
    inherited.reset();
  }
  if (inherited) {
    prev_slowms = inherited->slowms;
    prev_rate = inherited->sample_rate;
  }
  const std::uint64_t until = std::uint64_t(now_ms()) + std::uint64_t(duration.count()) * 1000;
  host.slot->update_if(token, until, prev_slowms, prev_rate, *member);
  if (host.set_baseline_ms) host.set_baseline_ms(prev_slowms);

  if (Status lowered = write_profile_settings(*pool, 0, rate, *member); !lowered) {
    // A connection that dropped once the command was sent leaves it unknown whether the server
    // took the lowered settings: the previous ones go back, or are recorded as not put back.
    if (lowered.error().code() == "mongo.network") {
      if (Status back = write_profile_settings(*pool, prev_slowms, prev_rate, *member); back)
        inherited.reset();
      else
        inherited = RestoreFailure{prev_slowms, prev_rate, back.error(), *member};
    }
    if (inherited) host.slot->set_restore_failure(std::move(inherited));
    return fail(std::move(lowered).error());
  }

  {
    std::lock_guard lock(timers().mutex);
    ++timers().running;
  }
  runtime::Runtime::get().spawn_blocking(
      [job = TimerJob{host, pool, token, duration, prev_slowms, prev_rate, *member, timing}]() mutable {
        run_timer(std::move(job));
        TimerRegistry& reg = timers();
        {
          std::lock_guard lock(reg.mutex);
          --reg.running;
        }
        reg.idle.notify_all();
      });
  return CaptureInfo{static_cast<std::int64_t>(until), prev_slowms, prev_rate};
}

bool restore_captures_on_exit(std::chrono::milliseconds limit) {
  TimerRegistry& reg = timers();
  reg.closing.cancel();
  std::unique_lock lock(reg.mutex);
  return reg.idle.wait_for(lock, limit, [&] { return reg.running == 0; });
}

}  // namespace orvendix::commands::patterns
