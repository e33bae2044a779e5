/*
 * Runs aggregations on the server, previews the stages of a pipeline while it is being edited, and
 * parses pipeline text into stages. Both server commands resolve the collection target, read their
 * arguments, take a pool from the state and let run_pipeline feed documents one by one into the
 * DocsArray that builds the reply text. Previews share one process-wide table keyed by collection
 * target, where the call with the later arrival stays and the other has its token cancelled. A
 * preview must register there before its workers start, because the token they watch is the one
 * the table cancels.
 */
#include "commands/aggregation/commands.h"

#include "commands/aggregation/pipeline.h"
#include "commands/aggregation/runner.h"
#include "commands/common.h"
#include "commands/documents_text.h"
#include "platform/runtime/parallel.h"
#include "shell_parser.h"
#include "state.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace orvendix::commands::aggregation {

namespace json = boost::json;

namespace {

using Clock = std::chrono::steady_clock;

// Keeps the fraction: 1500 microseconds give 1.5.
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Returns the error instead of throwing it, so a caller has to write `throw` itself.
ArgumentError bad_option(std::string_view command, std::string_view key, std::string_view why) {
  return ArgumentError{"invalid args `options` for command `" + std::string(command) + "`: `" + std::string(key) +
                       "` " + std::string(why)};
}

// AggregateOptions: unknown keys are ignored, every listed key is checked for its type.
RunOptions read_options(Invocation& in) {
  // A missing or null `options` gives the defaults: no time limit of its own, no disk use, no
  // preview limit.
  RunOptions out;
  const json::value* v = in.args().if_contains("options");
  if (!v || v->is_null()) return out;
  if (!v->is_object()) throw ArgumentError{"invalid args `options` for command `run_aggregation`: expected an object"};
  const json::object& o = v->as_object();
  // The JSON parser holds 5000 as a signed integer and 2^63 as an unsigned one, so both kinds are
  // tried; -1 and 1.5 fit neither branch and are refused.
  if (const json::value* m = o.if_contains("maxTimeMs"); m && !m->is_null()) {
    if (m->is_uint64()) out.max_time_ms = m->as_uint64();
    else if (m->is_int64() && m->as_int64() >= 0) out.max_time_ms = std::uint64_t(m->as_int64());
    else throw bad_option("run_aggregation", "maxTimeMs", "must be a whole number of at least 0");
  }
  // Unlike the two other keys, an explicit null is refused here.
  if (const json::value* d = o.if_contains("allowDiskUse")) {
    if (!d->is_bool()) throw bad_option("run_aggregation", "allowDiskUse", "must be a boolean");
    out.allow_disk_use = d->as_bool();
  }
  // Zero and negative numbers pass this check and go unchanged into the $limit stage, where the
  // server refuses them.
  if (const json::value* p = o.if_contains("previewLimit"); p && !p->is_null()) {
    if (p->is_int64()) out.preview_limit = p->as_int64();
    else if (p->is_uint64() && p->as_uint64() <= std::uint64_t(INT64_MAX)) out.preview_limit = std::int64_t(p->as_uint64());
    else throw bad_option("run_aggregation", "previewLimit", "must be a whole number in the signed 64-bit range");
  }
  return out;
}

// Malformed options throw, while a pool, parse or run failure is returned as the reply's error.
// The pool is asked first, so a connection error is reported ahead of a syntax error.
TextReply run_aggregation(Invocation& in) {
  auto& state = in.state<AppState>("state");
  const auto t = collection_target(in);
  const auto text = in.arg<std::string>("pipeline");
  const RunOptions options = read_options(in);

  auto pool = state.client(t.conn_id);
  if (!pool) return std::move(pool).error();
  auto stages = shell_parser::parse_pipeline(text);
  if (!stages) return std::move(stages).error();
  // Started after parsing, so the reported time covers getting the collection and running the
  // pipeline, not reading the text.
  const auto start = Clock::now();
  bson_error_t error;
  auto coll = (*pool)->collection(t.db, t.coll, std::chrono::milliseconds(time_limit_ms(options)), &error);
  if (!coll) return AppError::from(error);
  DocsArray docs("{\"docs\":");
  auto done = run_pipeline(*coll, std::move(stages).value(), options, [&](const bson_t& doc) { docs.add(doc); });
  if (!done) return std::move(done).error();
  // The run's time, the writing of the documents left out.
  const double elapsed = ms(Clock::now() - start - docs.converting());
  return JsonText{std::move(docs).finish(",\"elapsedMs\":" + ms_json(elapsed) + "}", true)};
}

// The running preview of each collection target; a newer one cancels the one before it. Newer
// is by the calls' order (their arrival), not by which thread gets here first: an older call
// that gets here after a newer one is cancelled at once.
class RunningPreviews {
 public:
  // Keeps the highest arrival per key. If call 7 is registered and call 5 gets here, 5's own token
  // is cancelled and the entry stays; if call 9 comes next, it takes the entry and 7's token is
  // cancelled.
  void start(const std::string& key, const runtime::CancellationToken& token, std::uint64_t arrival) {
    std::optional<runtime::CancellationToken> superseded;
    {
      std::lock_guard lock(mutex_);
      auto [it, added] = running_.try_emplace(key, Running{token, arrival});
      if (!added && it->second.arrival > arrival) {
        superseded = token;  // a newer call runs already: this one is stale
      } else if (!added) {
        superseded = it->second.token;
        it->second = Running{token, arrival};
      }
    }
    if (superseded) superseded->cancel();  // outside the lock: cancelling answers a call
  }
  // A superseded call usually ends after its successor has registered. Without the token
  // comparison it would erase the successor's entry, and the next preview would find nothing to
  // cancel.
  void finish(const std::string& key, const runtime::CancellationToken& token) {
    std::lock_guard lock(mutex_);
    auto it = running_.find(key);
    if (it != running_.end() && it->second.token.same_as(token)) running_.erase(it);
  }

 private:
  // The token held here must share its state with the call's own copy, since cancelling it is how
  // the older call is stopped.
  struct Running {
    runtime::CancellationToken token;
    std::uint64_t arrival;
  };
  std::mutex mutex_;
  std::unordered_map<std::string, Running> running_;
};

RunningPreviews& running_previews() {
  static RunningPreviews previews;
  return previews;
}

// Ties the table entry to the scope of the call, so early returns and exceptions remove it too.
// Key and token are kept because the destructor needs both to find its own entry.
struct PreviewRegistration {
  std::string key;
  runtime::CancellationToken token;
  PreviewRegistration(std::string k, runtime::CancellationToken t, std::uint64_t arrival)
      : key(std::move(k)), token(std::move(t)) {
    running_previews().start(key, token, arrival);
  }
  ~PreviewRegistration() { running_previews().finish(key, token); }
  PreviewRegistration(const PreviewRegistration&) = delete;
  PreviewRegistration& operator=(const PreviewRegistration&) = delete;
};

// The result has one slot per element, in the same order, so that index i stands for the same
// stage in the slots and in the reply.
std::vector<StageSlot> read_slots(Invocation& in) {
  const json::value* v = in.args().if_contains("stages");
  if (!v || v->is_null()) throw ArgumentError{"invalid args `stages` for command `preview_stages`: command preview_stages missing required key stages"};
  if (!v->is_array()) throw ArgumentError{"invalid args `stages` for command `preview_stages`: expected a list"};
  std::vector<StageSlot> slots;
  slots.reserve(v->as_array().size());
  for (const json::value& e : v->as_array()) {
    if (e.is_null()) slots.emplace_back(Disabled{});
    else if (e.is_string()) slots.push_back(read_slot(std::string(e.as_string())));
    else throw ArgumentError{"invalid args `stages` for command `preview_stages`: every stage must be a string or null"};
  }
  return slots;
}

TextReply preview_stages(Invocation& in) {
  auto& state = in.state<AppState>("state");
  const auto t = collection_target(in);
  // A malformed list fails the call; a stage that does not parse fails only its own preview.
  const std::vector<StageSlot> slots = read_slots(in);
  const std::int64_t sample_size = in.opt<std::int64_t>("sampleSize").value_or(10);
  const auto max_time_ms = in.opt<std::uint64_t>("maxTimeMs");
  const auto job_id = in.opt<std::string>("jobId");

  auto pool = state.client(t.conn_id);
  if (!pool) return std::move(pool).error();

  // With a jobId, cancelling the job and being superseded act on the same token. The job is
  // declared before the registration and therefore outlives it.
  std::optional<JobScope> job;
  runtime::CancellationToken token;
  if (job_id) {
    job.emplace(state, *job_id);
    token = job->token();
  }
  // The NUL separators keep the pairs "a", "bc" and "ab", "c" apart, as database and collection
  // names cannot contain one.
  std::string key = t.conn_id;
  key.append(1, '\0').append(t.db).append(1, '\0').append(t.coll);
  PreviewRegistration registration(std::move(key), token, in.arrival());
  in.answer_on_cancel(token);

  // Sized up front and never resized while the workers run: each writes only its own element, so
  // no lock is needed.
  std::vector<std::string> previews(slots.size());
  runtime::run_parallel(slots.size(), kPreviewsInFlight, [&](std::size_t i) {
    // Leaves previews[i] empty, which would be broken JSON in the list; the check after the loop
    // drops the whole list in that case.
    if (token.is_cancelled()) return;
    const auto start = Clock::now();
    auto plan = plan_preview(slots, i);
    if (auto* answer = std::get_if<PreviewAnswer>(&plan)) {
      previews[i] = preview_text(DocsArray(preview_head), answer->error, answer->skipped, 0);
      return;
    }
    // Built per stage, as `cancel` points at the shared token while the other settings are plain
    // copies.
    RunOptions options;
    options.max_time_ms = max_time_ms;
    options.allow_disk_use = true;
    options.preview_limit = sample_size;
    options.cancel = &token;
    bson_error_t error;
    auto coll = (*pool)->collection(t.db, t.coll, std::chrono::milliseconds(time_limit_ms(options)), &error);
    if (!coll) {
      previews[i] = preview_text(DocsArray(preview_head), AppError::from(error).to_value(), false, 0);
      return;
    }
    DocsArray docs(preview_head);
    auto done = run_pipeline(*coll, std::move(std::get<std::vector<mongo::Bson>>(plan)), options,
                             [&](const bson_t& doc) { docs.add(doc); });
    if (!done) {
      // Starts a fresh DocsArray, so documents received before the failure are not shown beside
      // the error.
      previews[i] = preview_text(DocsArray(preview_head), done.error().to_value(), false, 0);
      return;
    }
    // This time includes writing the documents, which run_aggregation subtracts from its own
    // figure.
    previews[i] = preview_text(std::move(docs), nullptr, false, ms(Clock::now() - start));
  });
  if (token.is_cancelled()) return AppError("job.cancelled");
  // Two brackets plus one comma per preview: three previews of 100 bytes reserve 305 and use 304.
  std::size_t size = 2;
  for (const auto& p : previews) size += p.size() + 1;
  std::string out;
  out.reserve(size);
  out += '[';
  for (std::size_t i = 0; i < previews.size(); ++i) {
    if (i) out += ',';
    out += previews[i];
  }
  out += ']';
  return JsonText{std::move(out)};
}

TextReply parse_pipeline_stages(Invocation& in) {
  const auto text = in.arg<std::string>("pipeline");
  auto stages = shell_parser::parse_pipeline(text);
  if (!stages) return std::move(stages).error();
  // {stages, orderedTexts?}: a stage such as {$sort: {b: 1, "1": -1}} comes again as text, since
  // the page's object would list "1" first and the cards would reprint it so.
  DocsArray docs("{\"stages\":");
  for (const auto& stage : *stages) docs.add(*stage);
  return JsonText{std::move(docs).finish("}", true)};
}

}  // namespace

// The command names are repeated in the ArgumentError texts above, so a rename has to change both.
void register_aggregation_commands(CommandTable& table) {
  table.add_text("run_aggregation", Runs::server, run_aggregation);
  table.add_text("preview_stages", Runs::server, preview_stages);
  table.add_text("parse_pipeline_stages", Runs::async, parse_pipeline_stages);  // a large text: off the GTK thread
}

}  // namespace orvendix::commands::aggregation
