// The MCP server's life: apply() stops the running server and, when the settings enable MCP,
// binds 127.0.0.1 at the configured port and serves the endpoint (ai/mcp/endpoint.h) on the
// runtime's compute pool. Every outcome is kept in AiState::mcp and announced with the window
// event "mcp-status" (payload: McpView).
#pragma once

#include "platform/desktop/app.h"

#include <boost/json/value.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace orvendix::ai {

class AiState;

// {enabled, port, token, running, error}. `port` is the port actually bound while the server
// runs (the settings may say 0: any free port), else the settings' port.
struct McpView {
  bool enabled = false;
  std::uint16_t port = 0;
  std::string token;
  bool running = false;
  std::optional<boost::json::value> error;
  boost::json::value to_value() const;
};

McpView mcp_view(AiState& ai);

namespace mcp {

// Stops the running server and waits for its listener to close (so the same port can be bound
// again at once); then, when MCP is enabled, binds and starts serving: "mcp.bind" (port, the
// system's text) when the port cannot be bound. Requests already being served by the old server
// run to their end. Never fails: the outcome goes to the state and to "mcp-status". Calls run one
// at a time. Blocks briefly: call it off the GTK thread and off the compute pool.
void apply(const std::shared_ptr<desktop::App>& app);

}  // namespace mcp
}  // namespace orvendix::ai
