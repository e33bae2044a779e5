// The MCP endpoint (revision "2025-06-18", Streamable HTTP answered with JSON): POST "/mcp" on
// the loopback server, checked before its body is read (Host, Origin, bearer token, content
// type), then each JSON-RPC message dispatched: "ping", "initialize", "tools/list" and
// "tools/call" (through the tool flow, reported to the window with "agent-activity" and
// "agent-approval"). Keeps nothing between requests.
#pragma once

#include "platform/desktop/app.h"
#include "platform/http/server.h"
#include "platform/runtime/cancellation.h"

#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace orvendix::ai::mcp {

inline constexpr std::string_view kRevision = "2025-06-18";

// The server's handlers for a listener bound at `port` (the Host a request must name).
http::Handlers endpoint_handlers(std::weak_ptr<desktop::App> app, std::uint16_t port);

// The request-level checks, in order: path and method (404, 405), Host (403: only 127.0.0.1 or
// localhost at the bound port, against DNS rebinding), Origin (403), the bearer token (401,
// compared in constant time), the content type (415). Nothing when the request may go on.
std::optional<http::Response> screen(const http::RequestHeader& header, std::uint16_t port, std::string_view token);

// {"jsonrpc": "2.0", "id": id, "error": {"code": code, "message": message}}.
boost::json::value rpc_error(const boost::json::value& id, std::int64_t code, std::string_view message);

// One message: `done` gets the reply, or nothing for a notification. `gone` is cancelled when the
// client went away (a waiting approval then ends as denied).
void dispatch(const std::shared_ptr<desktop::App>& app, const boost::json::value& message, runtime::CancellationToken gone,
              std::function<void(std::optional<boost::json::value>)> done);

}  // namespace orvendix::ai::mcp
