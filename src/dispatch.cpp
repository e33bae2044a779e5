/*
 * Carries a named call with JSON arguments to its command and sends the outcome back through a
 * Responder. dispatch finds the Command, picks a thread or lane from its Runs value and queues a
 * job; the job calls run_command, which builds an Invocation, runs the body and turns its reply or
 * exception into an answer. The job keeps a pointer to the Command, so the table must outlive
 * queued calls and must not move its entries.
 */
#include "dispatch.h"

#include "platform/heap.h"
#include "state.h"

#include <boost/json/serialize.hpp>

#include <atomic>
#include <cctype>
#include <cstring>
#include <stdexcept>

namespace orvendix {

namespace json = boost::json;

std::shared_ptr<desktop::ChannelSender> Invocation::channel(std::string_view key) {
  const json::value* v = args_.if_contains(key);
  // An explicit null counts as a missing key. The exception ends the command body, and run_command
  // answers with its text.
  if (!v || v->is_null()) throw invalid(key, "command " + command_ + " missing required key " + std::string(key));
  auto sender = app_->channel(*v);
  if (!sender) throw invalid(key, "invalid type: expected a channel reference, found " + json::serialize(*v));
  return sender;
}

void Invocation::answer_on_cancel(const runtime::CancellationToken& token) {
  if (!responder_) return;
  // The callback holds its own shared pointer, so the responder stays alive after this Invocation
  // is gone.
  token.on_cancel([r = responder_] { r->reject(AppError("job.cancelled").to_value()); });
}

ArgumentError Invocation::invalid(std::string_view key, const std::string& description) const {
  return ArgumentError{"invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + description};
}

std::string Invocation::describe(const json::value& v, boost::system::error_code ec) {
  // Messages of the RecordFields category are passed on as they are; other errors gain the kind of
  // value found, such as "(found a string)".
  if (dynamic_cast<const RecordFields*>(&ec.category())) return ec.message();
  std::string found;
  switch (v.kind()) {
    case json::kind::string: found = "a string"; break;
    case json::kind::bool_: found = "a boolean"; break;
    case json::kind::object: found = "an object"; break;
    case json::kind::array: found = "an array"; break;
    case json::kind::null: found = "null"; break;
    // The three number kinds end here, and the value is shown: 5 gives "the number 5".
    default: found = "the number " + json::serialize(v); break;
  }
  return ec.message() + " (found " + found + ")";
}

void CommandTable::add(std::string name, Runs runs, std::function<Reply(Invocation&)> body) {
  // name is copied into the table, so it can still be used in the message below. Of the two bodies
  // one is left null, and run_command chooses by that. A duplicate leaves the first entry in place
  // and throws.
  auto [it, added] = commands_.try_emplace(name, Command{runs, std::move(body), nullptr});
  if (!added) throw std::logic_error("the command " + name + " is registered twice");
}

void CommandTable::add_text(std::string name, Runs runs, std::function<TextReply(Invocation&)> body) {
  auto [it, added] = commands_.try_emplace(name, Command{runs, nullptr, std::move(body)});
  if (!added) throw std::logic_error("the command " + name + " is registered twice");
}

const Command* CommandTable::find(std::string_view name) const {
  auto it = commands_.find(std::string(name));
  return it == commands_.end() ? nullptr : &it->second;
}

void run_command(const Command& command, std::string_view name, const json::object& args,
                 std::shared_ptr<desktop::App> app, std::shared_ptr<desktop::Responder> r, std::uint64_t arrival) {
  desktop::Responder& responder = *r;
  // A bug or exhausted memory in one command must not take the others down, nor the process.
  try {
    Invocation in(name, args, std::move(app), r, arrival);
    if (command.text_body) {
      TextReply reply = command.text_body(in);
      if (reply.ok())
        responder.resolve_json_text(std::move(std::move(reply).value().text));
      else
        responder.reject(reply.error().to_value());
      return;
    }
    Reply reply = command.body(in);
    // A deferred command answers later through the responder it kept; answering here as well would
    // be a second reply.
    if (in.deferred()) return;
    if (reply.ok())
      responder.resolve(std::move(reply).value());
    else
      responder.reject(reply.error().to_value());
  } catch (const ArgumentError& e) {
    // Argument errors are rejected as a bare string, the failures below as an AppError value.
    responder.reject(json::string(e.text));
  } catch (const std::exception& e) {
    responder.reject(AppError::from(e).to_value());
  } catch (...) {
    responder.reject(AppError("other").detail("unknown failure").to_value());
  }
}

namespace {

// The lane of the open connection a call's `connId` names; null when there is none.
std::shared_ptr<runtime::Lane> connection_lane(desktop::App& app, const json::object& args) {
  const json::value* id = args.if_contains("connId");
  auto state = app.state<AppState>();
  if (!id || !id->is_string() || !state) return nullptr;
  return state->lane(id->get_string());
}

// Declared ahead because the overload below needs it for nested objects. A json::object also
// converts to json::value, so without this line that call could come back to its own caller.
std::size_t string_bytes(const json::object& o);

// About how much text a call's arguments carry: what their strings hold.
std::size_t string_bytes(const json::value& v) {
  switch (v.kind()) {
    case json::kind::string: return v.get_string().size();
    case json::kind::array: {
      std::size_t n = 0;
      for (const auto& e : v.get_array()) n += string_bytes(e);
      return n;
    }
    case json::kind::object: return string_bytes(v.get_object());
    default: return 0;
  }
}

// Keys count too: {"a":"xyz","b":["12"]} gives 1 + 3 + 1 + 2 = 7. Numbers, booleans and null add
// nothing.
std::size_t string_bytes(const json::object& o) {
  std::size_t n = 0;
  for (const auto& m : o) n += m.key().size() + string_bytes(m.value());
  return n;
}

}  // namespace

bool dispatch(const CommandTable& table, std::shared_ptr<desktop::App> app, const std::string& name,
              json::object args, std::shared_ptr<desktop::Responder> responder, runtime::Runtime& runtime) {
  const Command* command = table.find(name);
  // Nothing has been queued or answered at this point; the caller must deal with an unknown name.
  if (!command) return false;
  // Taken before app is moved into the job, since the switch below still needs it. The lane is
  // looked up early for the same reason: args moves too.
  desktop::App& target = *app;
  std::shared_ptr<runtime::Lane> lane;
  if (command->runs == Runs::server) lane = connection_lane(target, args);
  static std::atomic<std::uint64_t> arrivals{0};
  // arrival is numbered here, not when the job runs, so it keeps the order of dispatch even if
  // jobs overtake each other. The first call gets 1.
  auto call = [command, name, args = std::move(args), responder = std::move(responder), app = std::move(app),
               arrival = ++arrivals]() mutable {
    run_command(*command, name, args, app, responder, arrival);
    // Arguments from the page live in wiped storage (a password is zero-filled as they go).
    const std::size_t bytes = string_bytes(args);
    args.clear();
    heap::trim_after_call(bytes);
  };
  switch (command->runs) {
    case Runs::sync: target.run_on_main(std::move(call)); break;
    case Runs::async: runtime.spawn(std::move(call)); break;
    case Runs::server:
      // Calls that name the same open connection share its lane; without a lane the call goes to
      // the blocking threads.
      if (lane)
        lane->post(std::move(call));
      else
        runtime.spawn_blocking(std::move(call));
      break;
    case Runs::local: runtime.spawn_local(std::move(call)); break;
    case Runs::blocking: runtime.spawn_blocking(std::move(call)); break;
  }
  return true;
}

json::result<Uuid> tag_invoke(json::try_value_to_tag<Uuid>, const json::value& v) {
  static const boost::system::error_code invalid = make_error_code(json::error::not_string);
  if (!v.is_string()) return invalid;
  const json::string& s = v.get_string();
  // Accepts the 36-character form with dashes at 8, 13, 18 and 23 and hex digits elsewhere; a form
  // in braces has 38 characters and fails.
  bool ok = s.size() == 36;
  for (std::size_t i = 0; ok && i < s.size(); ++i)
    ok = (i == 8 || i == 13 || i == 18 || i == 23) ? s[i] == '-' : std::isxdigit(static_cast<unsigned char>(s[i]));
  if (!ok) return make_error_code(json::error::syntax);
  Uuid id{std::string(s)};
  // Lower case gives one spelling for each id, so the same id typed in capitals compares equal as
  // text. The cast is needed because tolower is undefined for negative char values.
  for (auto& c : id.text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return id;
}

}  // namespace orvendix
