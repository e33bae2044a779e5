/*
 * Answers MCP requests over HTTP. The screen callback judges a request by its header alone; handle
 * parses the body, and serve sends one message, or a Batch of them in order, through dispatch,
 * whose done callback carries the reply back to respond. A tool call may be answered later, from
 * the tool flow, while the other methods reply before dispatch returns. Both screen and handle
 * hold the app weakly and answer 503 once it is gone.
 */
#include "ai/mcp/endpoint.h"

#include "ai/flow.h"
#include "ai/state.h"
#include "ai/tools/catalogue.h"
#include "ai/view.h"
#include "commands/connection/server_info.h"

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <sodium.h>

#include <atomic>
#include <cctype>

namespace orvendix::ai::mcp {

namespace json = boost::json;
namespace bhttp = boost::beast::http;

namespace {

constexpr std::string_view kInstructions =
    "Tools for the MongoDB open in Orvendix. Call get_user_view first to see what the user is looking at "
    "(connection, collection, query, documents, metrics). Reads and writes may wait for the user's approval in the "
    "app. There are no delete tools. ";

// Revisions whose transport is Streamable HTTP, as this endpoint speaks it.
constexpr std::string_view kSupported[] = {"2025-06-18", "2025-03-26"};

http::Response empty(unsigned status) { return {status, "", ""}; }

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// "host" or "host:port" with host among `hosts`; `port` required to match when given.
bool names(std::string_view value, std::initializer_list<std::string_view> hosts, std::optional<std::uint16_t> port) {
  // With port 4000, "localhost:4000" leaves ":4000" after the host and passes, while a bare
  // "localhost" fails because the port must be named. A longer name such as "localhost.example"
  // leaves ".example", which does not start with a colon, and fails.
  for (auto h : hosts) {
    if (value.substr(0, h.size()) != h) continue;
    std::string_view rest = value.substr(h.size());
    if (rest.empty()) return !port;
    if (rest[0] != ':' || !all_digits(rest.substr(1))) continue;
    if (!port) return true;
    return rest.substr(1) == std::to_string(*port);
  }
  return false;
}

bool json_media_type(std::string_view v) {
  std::string type(v.substr(0, v.find(';')));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
  for (auto& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (type == "application/json") return true;
  // 17 is the length of "application/" (12) plus "+json" (5), so "application/x+json" passes at 18
  // characters and "application/+json", with no name in between, does not.
  return type.rfind("application/", 0) == 0 && type.size() > 17 && type.ends_with("+json");
}

bool token_matches(std::string_view authorization, std::string_view token) {
  constexpr std::string_view scheme = "Bearer ";
  // An empty configured token matches no request. The exact length is required first because
  // sodium_memcmp reads token.size() bytes from both buffers: a 64-character token needs a
  // 71-character header value.
  if (token.empty() || authorization.size() != scheme.size() + token.size()) return false;
  bool scheme_ok = authorization.substr(0, scheme.size()) == scheme;
  bool token_ok = sodium_memcmp(authorization.data() + scheme.size(), token.data(), token.size()) == 0;
  // Both tests have run before they are joined, so a wrong scheme still pays for the token
  // comparison.
  return scheme_ok & token_ok;
}

json::value success(const json::value& id, json::value result) {
  return json::object{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

json::value initialize_result(AiState& ai, const json::value& params) {
  // A client that asks for a revision in kSupported gets it back; another value, or none, gets
  // kRevision.
  std::string_view version = kRevision;
  if (const auto* p = params.if_object())
    if (const json::value* v = p->if_contains("protocolVersion"); v && v->is_string())
      for (auto s : kSupported)
        if (v->get_string() == s) version = s;
  std::string instructions(kInstructions);
  if (auto line = focus_line(ai.view())) instructions += *line;
  return json::object{{"protocolVersion", version},
                      {"capabilities", json::object{{"tools", json::object{{"listChanged", false}}}}},
                      {"serverInfo", json::object{{"name", "orvendix"}, {"version", ORVENDIX_VERSION}}},
                      {"instructions", instructions}};
}

json::value tools_list() {
  json::array list;
  for (auto& spec : tools::specs())
    list.push_back(json::object{
        {"name", spec.name}, {"description", spec.description}, {"inputSchema", std::move(spec.input_schema)}});
  return json::object{{"tools", std::move(list)}};
}

// The host side of "tools/call": the flow with source mcp, each change of the item announced
// with "agent-activity", an approval wait with "agent-approval".
void call_tool(const std::shared_ptr<desktop::App>& app, std::string name, json::value arguments,
               runtime::CancellationToken gone, std::function<void(ToolOutcome)> done) {
  // The two reporting callbacks hold the app weakly: once it is gone, their events are dropped.
  std::weak_ptr<desktop::App> weak = app;
  FlowHost host;
  host.item_id = "mcp-" + commands::connection::new_uuid();
  host.source = ToolSource::mcp;
  host.on_item = [weak](const ToolItem& item) {
    if (auto a = weak.lock()) a->emit("agent-activity", activity(item));
  };
  host.announce = [weak](const std::string& request_id, const ToolItem& item, const ApprovalDetails& details) {
    if (auto a = weak.lock()) a->emit("agent-approval", approval_request(request_id, item, details));
  };
  host.abandoned = std::move(gone);
  execute(app, tools::ToolCall{host.item_id, std::move(name), std::move(arguments)}, std::move(host), std::move(done));
}

// Dispatches a batch's messages one after another and hands the replies over in order. A message
// answered at once continues the loop; one that waits (a tool call) continues it from its answer,
// so a batch of many quick messages never deepens the stack.
struct Batch : std::enable_shared_from_this<Batch> {
  std::shared_ptr<desktop::App> app;
  json::array messages;
  runtime::CancellationToken gone;
  std::function<void(json::array)> done;
  // In message order, because a message is dispatched only after the one before it was answered;
  // notifications leave no entry.
  json::array replies;
  // Moves on before dispatch is called, so a resumed run starts at the following message instead
  // of repeating the one just answered.
  std::size_t next = 0;

  void run() {
    while (next < messages.size()) {
      // 0: running, 1: answered, 2: the loop went on without the answer (it will resume).
      auto state = std::make_shared<std::atomic<int>>(0);
      // self keeps the batch alive while a reply is outstanding, since serve drops its own pointer
      // when run returns; a Batch must therefore be owned by a shared_ptr.
      dispatch(app, messages[next++], gone, [self = shared_from_this(), state](std::optional<json::value> reply) {
        if (reply) self->replies.push_back(std::move(*reply));
        // Whichever side exchanges second carries on. An answer that comes first reads 0 and
        // leaves the work to the loop; one that comes after the loop stored 2 reads 2 and calls
        // run itself. Exactly one of them continues, so messages never overlap.
        if (state->exchange(1) == 2) self->run();
      });
      // Reading 1 means the reply is in. Reading 0 means it is outstanding, so this run ends and
      // the callback resumes the batch, perhaps on another thread. The exchange also makes the
      // pushed reply visible to the side that goes on.
      if (state->exchange(2) != 1) return;
    }
    done(std::move(replies));
  }
};

http::Response json_response(const json::value& v) { return {200, "application/json", json::serialize(v)}; }

// One body: a batch runs its messages in order; anything else is one message.
void serve(const std::shared_ptr<desktop::App>& app, json::value body, runtime::CancellationToken gone,
           const std::function<void(http::Response)>& respond) {
  if (auto* batch = body.if_array()) {
    auto run = std::make_shared<Batch>();
    run->app = app;
    run->messages = std::move(*batch);
    run->gone = std::move(gone);
    // A batch of notifications alone yields no replies and gets 202 with an empty body.
    run->done = [respond](json::array replies) { respond(replies.empty() ? empty(202) : json_response(replies)); };
    return run->run();
  }
  dispatch(app, body, std::move(gone), [respond](std::optional<json::value> reply) {
    respond(reply ? json_response(*reply) : empty(202));
  });
}

}  // namespace

json::value rpc_error(const json::value& id, std::int64_t code, std::string_view message) {
  return json::object{{"jsonrpc", "2.0"}, {"id", id}, {"error", json::object{{"code", code}, {"message", message}}}};
}

std::optional<http::Response> screen(const http::RequestHeader& header, std::uint16_t port, std::string_view token) {
  if (header.target() != "/mcp") return empty(404);
  if (header.method() != bhttp::verb::post) return empty(405);
  auto host = header.find(bhttp::field::host);
  if (host == header.end() || !names(host->value(), {"127.0.0.1", "localhost"}, port)) return empty(403);
  if (auto origin = header.find(bhttp::field::origin); origin != header.end() &&
      !names(origin->value(), {"http://127.0.0.1", "http://localhost", "https://127.0.0.1", "https://localhost"},
             std::nullopt))
    return empty(403);
  auto auth = header.find(bhttp::field::authorization);
  if (auth == header.end() || !token_matches(auth->value(), token)) return empty(401);
  auto type = header.find(bhttp::field::content_type);
  if (type == header.end() || !json_media_type(type->value()))
    return http::Response{415, "text/plain; charset=utf-8", "Expected request with `Content-Type: application/json`"};
  return std::nullopt;
}

void dispatch(const std::shared_ptr<desktop::App>& app, const json::value& message, runtime::CancellationToken gone,
              std::function<void(std::optional<json::value>)> done) {
  const auto* m = message.if_object();
  const json::value* id_member = m ? m->if_contains("id") : nullptr;
  // A message that is not an object ends here too, which is why m can be dereferenced below
  // without a test. An explicit "id": null is a member and does get a reply.
  if (!id_member) return done(std::nullopt);
  // Copied because a tool call may answer after serve has returned and its body has been
  // destroyed.
  json::value id = *id_member;
  const json::value* method_member = m->if_contains("method");
  std::string method = method_member && method_member->is_string() ? std::string(method_member->get_string()) : "";
  json::value params = m->contains("params") ? m->at("params") : json::value(nullptr);
  const json::object* p = params.if_object();
  auto ai = app->state<AiState>();

  if (method == "ping") return done(success(id, json::object{}));
  if (method == "initialize" && ai) return done(success(id, initialize_result(*ai, params)));
  if (method == "tools/list") return done(success(id, tools_list()));
  if (method == "tools/call") {
    const json::value* n = p ? p->if_contains("name") : nullptr;
    std::string name = n && n->is_string() ? std::string(n->get_string()) : "";
    // An unknown name is a protocol error and ends before the flow starts. A tool that runs and
    // fails gives a success reply with isError set, so the model can read its text.
    if (!tools::is_known(name)) return done(rpc_error(id, -32602, "unknown tool: " + name));
    const json::value* a = p ? p->if_contains("arguments") : nullptr;
    // Missing arguments become an empty object, while an explicit null is passed on as it is.
    json::value arguments = a ? *a : json::value(json::object{});
    return call_tool(app, std::move(name), std::move(arguments), std::move(gone), [id, done](ToolOutcome o) {
      json::array content{json::object{{"type", "text"}, {"text", o.text}}};
      done(success(id, json::object{{"content", std::move(content)}, {"isError", o.is_error}}));
    });
  }
  done(rpc_error(id, -32601, "method not found: " + method));
}

http::Handlers endpoint_handlers(std::weak_ptr<desktop::App> weak, std::uint16_t port) {
  http::Handlers h;
  h.screen = [weak, port](const http::RequestHeader& header) -> std::optional<http::Response> {
    auto app = weak.lock();
    auto ai = app ? app->state<AiState>() : nullptr;
    if (!ai) return empty(503);
    // Read for every request: a new token is in force from the next request on.
    Settings s = ai->settings();
    return screen(header, port, s.mcp_token.view());
  };
  h.body_failed = [](bool too_large, const std::string& why) {
    return http::Response{too_large ? 413u : 400u, "text/plain; charset=utf-8",
                          "Failed to buffer the request body: " + why};
  };
  h.handle = [weak](http::Request req, std::function<void(http::Response)> respond, runtime::CancellationToken gone) {
    auto app = weak.lock();
    if (!app) return respond(empty(503));
    json::parse_options options;
    // Raises Boost.JSON's nesting limit, 32 by default. A body nested deeper than 1000 sets ec and
    // gets 400.
    options.max_depth = 1000;
    json::error_code ec;
    json::value body = json::parse(req.body(), ec, {}, options);
    if (ec)
      return respond({400, "text/plain; charset=utf-8", "Failed to parse the request body as JSON: " + ec.message()});
    try {
      serve(app, std::move(body), gone, respond);
    } catch (const std::exception&) {
      respond(empty(500));
    }
  };
  return h;
}

}  // namespace orvendix::ai::mcp
