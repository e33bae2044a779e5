// The command dispatcher: matches a call's name against the command table, decodes its arguments
// by key and runs the command on the GTK thread (sync) or on the runtime (async). Failures of the
// dispatcher itself are rejected as JSON strings; a command's own failure as its AppError.
#pragma once

#include "error.h"
#include "platform/desktop/app.h"

#include <boost/json/value_to.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orvendix {

using Reply = Result<boost::json::value>;

// A dispatcher refusal; carries the exact text the page receives.
struct ArgumentError {
  std::string text;
};

// One call being answered: the command body reads its states and arguments from it, in
// declaration order; the first that fails ends the call with the dispatcher's text.
class Invocation {
 public:
  Invocation(std::string_view command, const boost::json::object& args, desktop::App& app)
      : command_(command), args_(args), app_(app) {}

  desktop::App& app() { return app_; }
  const boost::json::object& args() const { return args_; }

  // A managed state; `key` names it in the error text ("state", "vault", "ai", "shells").
  template <class T>
  T& state(std::string_view key) {
    auto s = app_.state<T>();
    if (!s) throw ArgumentError{"state not managed for field `" + std::string(key) + "` on command `" +
                                command_ + "`. You must call `.manage()` before using this command"};
    return *s;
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

 private:
  ArgumentError invalid(std::string_view key, const std::string& description) const;
  static std::string describe(const boost::json::value& v, boost::system::error_code ec);

  std::string command_;
  const boost::json::object& args_;
  desktop::App& app_;
};

enum class Runs { sync, async };

struct Command {
  Runs runs;
  std::function<Reply(Invocation&)> body;
};

class CommandTable {
 public:
  void add(std::string name, Runs runs, std::function<Reply(Invocation&)> body);
  const Command* find(std::string_view name) const;
  std::size_t size() const { return commands_.size(); }

 private:
  std::unordered_map<std::string, Command> commands_;
};

// Runs one call of a command found in the table and answers it through `responder`, on the
// calling thread.
void run_command(const Command& command, std::string_view name, const boost::json::object& args,
                 desktop::App& app, desktop::Responder& responder);

// Routes one call from the page: a synchronous command runs on the GTK thread, an asynchronous one
// as a task on the runtime, before its arguments are looked at. False when no command has the name.
bool dispatch(const CommandTable& table, desktop::App& app, const std::string& name, boost::json::object args,
              std::shared_ptr<desktop::Responder> responder);

// A UUID argument: text in the hyphenated form, kept lower-case.
struct Uuid {
  std::string text;
  bool operator==(const Uuid&) const = default;
};
boost::json::result<Uuid> tag_invoke(boost::json::try_value_to_tag<Uuid>, const boost::json::value& v);

}  // namespace orvendix
