/*
 * Carries one tool call from its request to its outcome. execute puts it in a shared Call; start
 * reports the item, checks the arguments, finds the target, and then either runs the tool on the
 * blocking pool or waits for approval. The user's answer, the time-out and an abandoned run all
 * end a wait through Approvals::settle, which leads on to run or deny. Changes of status go to the
 * host's on_item, and `done` receives the outcome last. The callbacks of each step hold the Call
 * and so keep it alive between threads.
 */
#include "ai/flow.h"

#include "ai/state.h"
#include "ai/tools/catalogue.h"
#include "ai/tools/run_on.h"
#include "platform/runtime/runtime.h"
#include "state.h"

#include <boost/asio/steady_timer.hpp>

#include <future>
#include <mutex>

namespace orvendix::ai {

namespace json = boost::json;
using tools::ToolError;

namespace tools {

// Picks the connection by argument first, then the view's if it is still open, then the sole open
// one. With "a" and "b" open and the view on "a" in database "shop", a call without arguments gets
// "a" and "shop"; one that names "b" gets no database, since "shop" belongs to "a".
Target resolve(const std::vector<OpenConn>& open, const json::value& args, const json::value& view) {
  auto text = [](const json::value& v, const char* key) -> std::optional<std::string> {
    const auto* o = v.if_object();
    const json::value* m = o ? o->if_contains(key) : nullptr;
    return m && m->is_string() ? std::optional<std::string>(std::string(m->get_string())) : std::nullopt;
  };
  auto given = [&](const char* key) {
    auto v = text(args, key);
    // A blank argument counts as left out, so a model that sends "" still gets the fallbacks.
    return v && !blank(*v) ? v : std::nullopt;
  };
  auto is_open = [&](const std::string& id) {
    return std::any_of(open.begin(), open.end(), [&](const OpenConn& c) { return c.id == id; });
  };
  auto view_conn = text(view, "connId");
  Target t;
  if (auto id = given("connection_id")) t.connection_id = *id;
  else if (view_conn && is_open(*view_conn)) t.connection_id = *view_conn;
  else if (open.size() == 1) t.connection_id = open.front().id;
  else throw ToolError("No connection in focus; call list_connections and pass connection_id.");
  // Matters for an id given as an argument; the other two ways choose from the open connections.
  if (!is_open(t.connection_id)) throw ToolError("Connection '" + t.connection_id + "' is not open; call list_connections.");
  // A view without a connection compares unequal, so nothing is borrowed from it.
  bool focused = view_conn == t.connection_id;
  t.database = given("database");
  if (!t.database && focused) t.database = text(view, "db");
  t.collection = given("collection");
  if (!t.collection && focused) t.collection = text(view, "coll");
  return t;
}

std::string user_view_text(const json::value& view) {
  if (view.is_null()) return "The user has not opened any screen yet.";
  return pretty(view);
}

// The view may name a connection closed since, in which case no entry is marked as focused.
std::string connections_text(const std::vector<OpenConn>& open, const json::value& view) {
  const auto* o = view.if_object();
  const json::value* focus = o ? o->if_contains("connId") : nullptr;
  json::array list;
  for (const auto& c : open)
    list.push_back(json::object{{"connection_id", c.id},
                                {"name", c.name},
                                {"focused", focus && focus->is_string() && focus->get_string() == c.id}});
  return pretty(list);
}

}  // namespace tools

namespace {

std::vector<tools::OpenConn> open_connections(const AppState* state) {
  std::vector<tools::OpenConn> out;
  // Without an AppState the list is empty: list_connections answers with an empty array, and other
  // tools fail in resolve.
  if (!state) return out;
  for (auto& c : state->open_connections()) out.push_back({c.id, c.name});
  return out;
}

// One call on its way through the flow; shared by the steps that continue it.
struct Call : std::enable_shared_from_this<Call> {
  std::shared_ptr<AiState> ai;
  std::shared_ptr<AppState> state;
  tools::ToolCall call;
  FlowHost host;
  std::function<void(ToolOutcome)> done;
  ToolItem item;
  // Filled by start, except for get_user_view and list_connections, which result must answer
  // before it dereferences this.
  std::optional<tools::Target> target;

  void report() {
    if (host.on_item) host.on_item(item);
  }

  // Ends the call, so callers return at once: a second `done` would set the promise of
  // execute_and_wait twice, which throws.
  void fail(std::string message) {
    item.status = ToolStatus::error;
    item.output = message;
    report();
    done({std::move(message), true});
  }

  void deny() {
    // The item shows "denied", while the model gets a fixed text flagged as an error.
    item.status = ToolStatus::denied;
    report();
    done({std::string(kDeniedText), true});
  }

  void start() {
    // Read once, so the summary and the target come from the same view even if the user moves on
    // meanwhile.
    json::value view = ai->view();
    item = ToolItem{host.item_id, call.name, tools::summary(call, view), ToolStatus::pending, std::nullopt, host.source};
    // Reported before any check, so a refusal below updates an item the host already knows.
    report();
    if (auto refusal = tools::precheck(call)) return fail(std::move(*refusal));
    ApprovalDetails details{std::nullopt, call.arguments};
    if (call.name != "get_user_view" && call.name != "list_connections") {
      auto open = open_connections(state.get());
      try {
        target = tools::resolve(open, call.arguments, view);
      } catch (const ToolError& e) {
        return fail(e.what());
      }
      std::string name;
      for (const auto& c : open)
        if (c.id == target->connection_id) name = c.name;
      details.target = ApprovalTarget{target->connection_id, name, target->database, target->collection};
    }
    if (needs_approval(tools::risk(call.name), ai->settings().approval)) return wait_for_user(details);
    run();
  }

  // The wait is announced before anything can end it, so a card is always followed by the
  // item's final status; the announced item is a copy (an answer may change `item` at once).
  void wait_for_user(const ApprovalDetails& details) {
    // The time-out, armed and disarmed under one lock: an answer may come from any thread.
    struct Deadline {
      explicit Deadline(boost::asio::thread_pool& pool) : timer(pool) {}
      std::mutex mutex;
      boost::asio::steady_timer timer;
      bool settled = false;
    };
    auto deadline = std::make_shared<Deadline>(runtime::Runtime::get().compute());
    auto self = shared_from_this();
    ToolItem pending = item;
    // A wait of no chat is also kept as its card shows it, for a page that starts listening
    // after the announcement (ai_approvals); a chat's waits reach the page through its reply.
    std::optional<Approvals::Shown> shown;
    if (!host.chat_id) shown = Approvals::Shown{pending, details};
    std::string id = ai->approvals().add(host.chat_id, [self, deadline](bool approved) {
      {
        // Held just for the flag and the timer, and released before run or deny calls out to the
        // host.
        std::lock_guard lock(deadline->mutex);
        deadline->settled = true;
        deadline->timer.cancel();
      }
      if (approved) self->run();
      else self->deny();
    }, std::move(shown));
    if (host.announce) host.announce(id, pending, details);
    // The timer and the cancel hook hold a weak pointer and the id, so a forgotten wait does not
    // keep the AI state alive.
    std::weak_ptr<AiState> weak_ai = ai;
    auto end_wait = [weak_ai, id] {
      if (auto a = weak_ai.lock()) a->approvals().settle(id, false);
    };
    {
      std::lock_guard lock(deadline->mutex);
      // The answer may have come between add and here. Arming the timer then would leave it
      // running for the full time-out, as its cancel has already passed.
      if (!deadline->settled) {
        deadline->timer.expires_after(ai->approval_timeout());
        deadline->timer.async_wait([end_wait](boost::system::error_code ec) {
          // A cancelled timer calls back with an error code; only a real expiry refuses the call.
          if (!ec) end_wait();
        });
      }
    }
    host.abandoned.on_cancel(end_wait);
  }

  void run() {
    // Leaves the calling thread, which can be the GTK thread when the user has just approved;
    // database work there would freeze the window.
    runtime::Runtime::get().spawn_blocking([self = shared_from_this()] { self->run_here(); });
  }

  void run_here() {
    if (auto refusal = tools::precheck(call)) return fail(std::move(*refusal));
    item.status = ToolStatus::running;
    report();
    std::string text;
    try {
      text = result();
    } catch (const ToolError& e) {
      return fail(e.what());
    } catch (const std::exception& e) {
      return fail(AppError::from(e).to_string());
    }
    std::string model_text = tools::clip(text);
    item.status = ToolStatus::done;
    // Made from the clipped text, so the item reflects what the model received and not the full
    // result.
    item.output = tools::display_output(model_text);
    report();
    done({std::move(model_text), false});
  }

  std::string result() {
    if (call.name == "get_user_view") return tools::user_view_text(ai->view());
    if (call.name == "list_connections") return tools::connections_text(open_connections(state.get()), ai->view());
    if (!state) throw ToolError("conn.notConnected");
    // Looked up again by id, because the connection may have been closed while the call waited for
    // approval.
    auto pool = state->client(target->connection_id);
    if (!pool) throw ToolError(pool.error().to_string());
    return tools::run_on(call.name, call.arguments, *target, **pool, *state);
  }
};

}  // namespace

// Risk 0 runs in every mode, and automatic lets everything run. With ask, risk 1 and above wait;
// in the remaining mode risk 1 runs and 2 and above wait.
bool needs_approval(std::uint8_t risk, ApprovalMode mode) {
  if (risk == 0 || mode == ApprovalMode::automatic) return false;
  return mode == ApprovalMode::ask || risk != 1;
}

// `done` may be called before this returns, as when the arguments are refused, or later from
// another thread; the caller must be ready for both.
void execute(std::shared_ptr<desktop::App> app, tools::ToolCall call, FlowHost host,
             std::function<void(ToolOutcome)> done) {
  auto c = std::make_shared<Call>();
  c->ai = app->state<AiState>();
  c->state = app->state<AppState>();
  c->call = std::move(call);
  // Arguments that were left out become an empty object, so the steps after this work on an object
  // instead of null.
  if (c->call.arguments.is_null()) c->call.arguments = json::object{};
  c->host = std::move(host);
  c->done = std::move(done);
  if (!c->ai) return c->done({"The AI state is not ready.", true});
  try {
    c->start();
  } catch (const std::exception& e) {  // never out of the caller's thread (a server strand)
    c->fail(AppError::from(e).to_string());
  }
}

ToolOutcome execute_and_wait(std::shared_ptr<desktop::App> app, tools::ToolCall call, FlowHost host) {
  // Shared because std::function needs a callable that can be copied, and a promise can only be
  // moved.
  auto promise = std::make_shared<std::promise<ToolOutcome>>();
  auto future = promise->get_future();
  execute(std::move(app), std::move(call), std::move(host), [promise](ToolOutcome o) { promise->set_value(std::move(o)); });
  // Blocks until the call ends, approval included. It must not be called on the GTK thread, where
  // ai_approve delivers the answer this may be waiting for.
  return future.get();
}

void approve(desktop::App& app, const std::string& request_id, bool approved) {
  if (auto ai = app.state<AiState>()) ai->approvals().settle(request_id, approved);
}

}  // namespace orvendix::ai
