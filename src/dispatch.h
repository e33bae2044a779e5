// The command dispatcher: matches a call's name against the command table, decodes its arguments
// by key and runs the command where its kind says (docs/threads.md). Failures of the dispatcher
// itself are rejected as JSON strings; a command's own failure as its AppError.
#pragma once

#include "error.h"
#include "platform/desktop/app.h"
#include "platform/runtime/cancellation.h"
#include "platform/runtime/runtime.h"

#include <boost/json/value_to.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvendix {

using Reply = Result<boost::json::value>;

// An answer the command wrote as JSON text itself (documents straight from BSON): it reaches the
// page as it is, without a value tree in between. The text must be valid JSON.
struct JsonText {
  std::string text;
};
using TextReply = Result<JsonText>;

// A dispatcher refusal; carries the exact text the page receives.
struct ArgumentError {
  std::string text;
};

// One call being answered: the command body reads its states and arguments from it, in
// declaration order; the first that fails ends the call with the dispatcher's text.
class Invocation {
 public:
  Invocation(std::string_view command, const boost::json::object& args, std::shared_ptr<desktop::App> app,
             std::shared_ptr<desktop::Responder> responder = nullptr, std::uint64_t arrival = 0)
      : command_(command), args_(args), app_(std::move(app)), responder_(std::move(responder)), arrival_(arrival) {}

  desktop::App& app() { return *app_; }
  // For work that outlives the command's answer (a monitor loop, a timer): keeps the app alive.
  const std::shared_ptr<desktop::App>& app_handle() const { return app_; }
  const boost::json::object& args() const { return args_; }
  // Where the call stands in the order the page's calls were taken in: a later call has a larger
  // number (0 when run outside that order). Calls of one connection start in that order, but on
  // threads of their own, so they may reach a shared step in another.
  std::uint64_t arrival() const { return arrival_; }

  // A managed state; `key` names it in the error text ("state", "vault", "ai", "shells"). The
  // invocation holds it until the command ends.
  template <class T>
  T& state(std::string_view key) {
    auto s = state_handle<T>(key);
    return *s;
  }
  template <class T>
  std::shared_ptr<T> state_handle(std::string_view key) {
    auto s = app_->state<T>();
    if (!s) throw ArgumentError{"state not managed for field `" + std::string(key) + "` on command `" +
                                command_ + "`. You must call `.manage()` before using this command"};
    held_.push_back(s);
    return s;
  }

  // Required argument: missing or null fails with the missing-key text.
  template <class T>
  T arg(std::string_view key) {
    auto v = opt<T>(key);
    if (!v) throw invalid(key, "command " + command_ + " missing required key " + std::string(key));
    return std::move(*v);
  }

  // Optional argument: absent when the key is missing or its value is null.
  template <class T>
  std::optional<T> opt(std::string_view key) {
    const boost::json::value* v = args_.if_contains(key);
    if (!v || v->is_null()) return std::nullopt;
    auto r = boost::json::try_value_to<T>(*v);
    if (r.has_error()) throw invalid(key, describe(*v, r.error()));
    return std::move(r.value());
  }

  // A message channel passed by the page.
  std::shared_ptr<desktop::ChannelSender> channel(std::string_view key);

  // Answers the call with "job.cancelled" as soon as `token` is cancelled, even while the body
  // still waits on something that cannot be interrupted (a server that does not answer); the
  // body's own answer then goes nowhere. This is how a job's waits race its cancellation.
  void answer_on_cancel(const runtime::CancellationToken& token);

  // Takes over the answer: the body's own return value is then dropped, and whoever holds the
  // returned responder answers the call, once, from any thread (a call shared with others that
  // are waiting for the same result). Null when the call has no responder.
  std::shared_ptr<desktop::Responder> defer() {
    deferred_ = true;
    return responder_;
  }
  bool deferred() const { return deferred_; }

 private:
  ArgumentError invalid(std::string_view key, const std::string& description) const;
  static std::string describe(const boost::json::value& v, boost::system::error_code ec);

  std::string command_;
  const boost::json::object& args_;
  std::shared_ptr<desktop::App> app_;
  std::shared_ptr<desktop::Responder> responder_;
  std::vector<std::shared_ptr<void>> held_;
  bool deferred_ = false;
  std::uint64_t arrival_;
};

// Where a command runs (docs/threads.md):
//  - sync: on the GTK thread, one at a time in the order the page sent them; quick work only;
//  - async: on the compute pool; never waits on the outside world;
//  - server: on the lane of the open connection its `connId` argument names, at most
//    kServerCallsPerConnection at once per connection, the rest queued there: a slow server
//    delays only its own connection's calls. A call naming no open connection runs on the
//    blocking pool (where it fails at once with "conn.notConnected" or its argument error);
//  - local: on the local pool; files, the secret service, key derivations; never a server call;
//  - blocking: on the blocking pool; outside-world work of no single open connection (connecting,
//    HTTP, work across connections).
enum class Runs { sync, async, server, local, blocking };

// Exactly one of the two bodies is set.
struct Command {
  Runs runs;
  std::function<Reply(Invocation&)> body;
  std::function<TextReply(Invocation&)> text_body;
};

class CommandTable {
 public:
  // A name added twice is a programming error: throws std::logic_error.
  void add(std::string name, Runs runs, std::function<Reply(Invocation&)> body);
  // A command that answers with JSON text of its own.
  void add_text(std::string name, Runs runs, std::function<TextReply(Invocation&)> body);
  const Command* find(std::string_view name) const;
  std::size_t size() const { return commands_.size(); }

 private:
  std::unordered_map<std::string, Command> commands_;
};

// Runs one call of a command found in the table and answers it through `responder`, on the
// calling thread. Never throws.
void run_command(const Command& command, std::string_view name, const boost::json::object& args,
                 std::shared_ptr<desktop::App> app, std::shared_ptr<desktop::Responder> responder,
                 std::uint64_t arrival = 0);

// Routes one call from the page to where its command runs, before its arguments are looked at;
// returns at once, without blocking. False when no command has the name. The task holds the app
// (and so its states) until it ends.
bool dispatch(const CommandTable& table, std::shared_ptr<desktop::App> app, const std::string& name,
              boost::json::object args, std::shared_ptr<desktop::Responder> responder,
              runtime::Runtime& runtime = runtime::Runtime::get());

// For the decoder of a record argument: `{i, fields}` reports that field `names[i]` could not be
// read, and the invalid-arguments text then names that field ("invalid value for field `skip`")
// instead of describing the record as a whole.
class RecordFields final : public boost::system::error_category {
 public:
  explicit RecordFields(const char* const* names) : names_(names) {}
  const char* name() const noexcept override { return "record field"; }
  std::string message(int field) const override { return std::string("invalid value for field `") + names_[field] + "`"; }

 private:
  const char* const* names_;
};

// A UUID argument: text in the hyphenated form, kept lower-case.
struct Uuid {
  std::string text;
  bool operator==(const Uuid&) const = default;
};
boost::json::result<Uuid> tag_invoke(boost::json::try_value_to_tag<Uuid>, const boost::json::value& v);

}  // namespace orvendix
