/*
 * Starts, replaces and stops the MCP server as the current settings ask, and reports the result.
 * apply does its work under mcp_apply_mutex, while mcp_mutex is held just for short looks at
 * ai.mcp and never across stop, bind or an event. Each run raises the generation; the header check
 * and the failure callback remember the number they were made with, and so notice that a later run
 * has replaced them.
 */
#include "ai/mcp/server.h"

#include "ai/mcp/endpoint.h"
#include "ai/state.h"
#include "error.h"
#include "platform/http/server.h"
#include "platform/runtime/runtime.h"

namespace orvendix::ai {

namespace json = boost::json;

json::value McpView::to_value() const {
  json::object o;
  o["enabled"] = enabled;
  o["port"] = port;
  o["token"] = token;
  o["running"] = running;
  o["error"] = error ? *error : json::value(nullptr);
  return o;
}

McpView mcp_view(AiState& ai) {
  // Copied before mcp_mutex is taken, so the settings are not fetched under that lock.
  Settings s = ai.settings();
  McpView v{s.mcp_enabled, s.mcp_port, s.mcp_token.str()};
  std::lock_guard lock(ai.mcp_mutex);
  v.running = ai.mcp.server != nullptr;
  if (ai.mcp.server) v.port = ai.mcp.server->port();
  v.error = ai.mcp.error;
  return v;
}

namespace mcp {

namespace {
void announce(desktop::App& app, AiState& ai) { app.emit("mcp-status", mcp_view(ai).to_value()); }
}  // namespace

void apply(const std::shared_ptr<desktop::App>& app) {
  auto ai = app->state<AiState>();
  if (!ai) return;
  std::lock_guard one_at_a_time(ai->mcp_apply_mutex);  // a save right after start-up waits its turn
  Settings s = ai->settings();
  std::shared_ptr<http::LoopbackServer> old;
  std::uint64_t generation;
  {
    std::lock_guard lock(ai->mcp_mutex);
    old = std::move(ai->mcp.server);
    ai->mcp.server.reset();
    ai->mcp.error.reset();
    generation = ++ai->mcp.generation;
  }
  // Called with mcp_mutex released, because the old server's header check takes that mutex and
  // mcp_view may need it meanwhile.
  if (old) old->stop();
  if (!s.mcp_enabled) return announce(*app, *ai);

  auto bound = http::LoopbackServer::bind(runtime::Runtime::get().compute(), s.mcp_port);
  if (auto* why = std::get_if<std::string>(&bound)) {
    {
      std::lock_guard lock(ai->mcp_mutex);
      ai->mcp.error = AppError("mcp.bind").with("port", s.mcp_port).detail(*why).to_value();
    }
    return announce(*app, *ai);
  }
  auto server = std::get<std::shared_ptr<http::LoopbackServer>>(std::move(bound));
  {
    std::lock_guard lock(ai->mcp_mutex);
    // Stored before start, since the header check answers 503 while mcp.server is empty.
    ai->mcp.server = server;
  }
  announce(*app, *ai);
  std::weak_ptr<desktop::App> weak = app;
  auto handlers = endpoint_handlers(app, server->port());
  // Stopping closes the listener only: a connection kept open from before is served while its
  // server is still the one in force, and refused once the server was turned off or replaced.
  handlers.screen = [weak, generation, screen = std::move(handlers.screen)](
                        const http::RequestHeader& header) -> std::optional<http::Response> {
    auto app = weak.lock();
    auto ai = app ? app->state<AiState>() : nullptr;
    if (!ai) return http::Response{503, "", ""};
    {
      std::lock_guard lock(ai->mcp_mutex);
      if (ai->mcp.generation != generation || !ai->mcp.server) return http::Response{503, "", ""};
    }
    return screen(header);
  };
  server->start(std::move(handlers), [weak, generation](std::string why) {
    auto app = weak.lock();
    auto ai = app ? app->state<AiState>() : nullptr;
    if (!ai) return;
    {
      std::lock_guard lock(ai->mcp_mutex);
      // A late failure of a replaced server must not clear its successor: made with generation 4
      // while 5 is in force, the callback leaves the state alone.
      if (ai->mcp.generation != generation) return;
      ai->mcp.server.reset();
      ai->mcp.error = AppError("mcp.serve").detail(why).to_value();
    }
    // mcp_view locks mcp_mutex itself, so the block above has to release it first.
    announce(*app, *ai);
  });
}

}  // namespace mcp
}  // namespace orvendix::ai
