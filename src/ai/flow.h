// The one flow every tool call passes through, from the assistant or from an MCP client: a
// pending ToolItem, the pre-check, the target resolved once, the user's approval when the risk
// and the approval mode ask for it, the run on the blocking pool against exactly that target,
// and a final status. The host only supplies how the item and the approval wait are reported.
//
// What a caller may rely on:
//  - `on_item` is called with a copy of the item after each change: pending, then error or
//    denied, or pending, running, then done or error. Calls come one after another, never at
//    once, on whatever thread the flow is on at that step.
//  - `done` is called exactly once, after the last `on_item`, with the text for the model.
//  - No lock is held across the approval wait or the tool's run; the approval wait holds no
//    thread (a timer and a map entry).
//  - A wait ends as a denial when the user says no, when it times out (AiState's
//    approval_timeout, 600 s), when the chat's run is stopped (Approvals::deny_chat), or when
//    `abandoned` is cancelled (the MCP client went away): the map entry is removed and the item
//    gets its final status, so no approval card stays clickable.
#pragma once

#include "ai/settings.h"
#include "ai/tools/checks.h"
#include "ai/wire.h"
#include "error.h"
#include "platform/desktop/app.h"
#include "platform/runtime/cancellation.h"

#include <boost/json/value.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace orvendix::ai {

inline constexpr std::string_view kDeniedText = "The user denied this action. Do not retry it unless they ask.";

struct ToolOutcome {
  std::string text;  // clipped for the model
  bool is_error = false;
};

struct FlowHost {
  std::string item_id;
  ToolSource source = ToolSource::copilot;
  std::optional<std::string> chat_id;  // the assistant's chat; none for MCP calls
  std::function<void(const ToolItem&)> on_item;
  // Announces an approval wait: the assistant sends AgentEvent::Approval on its stream, the MCP
  // endpoint emits "agent-approval". A failure to announce is the host's to ignore.
  std::function<void(const std::string& request_id, const ToolItem& item, const ApprovalDetails& details)> announce;
  runtime::CancellationToken abandoned;  // never cancelled unless the host does it
};

// Runs the call; `done` gets the outcome. Returns at once: the checks run on the calling
// thread, the tool on the blocking pool.
void execute(std::shared_ptr<desktop::App> app, tools::ToolCall call, FlowHost host,
             std::function<void(ToolOutcome)> done);
// The same, waiting for the outcome (for a caller already on the blocking pool).
ToolOutcome execute_and_wait(std::shared_ptr<desktop::App> app, tools::ToolCall call, FlowHost host);

// Whether a call of this risk waits for the user in this mode.
bool needs_approval(std::uint8_t risk, ApprovalMode mode);

// ai_approve: answers a waiting approval; an unknown or settled id changes nothing.
void approve(desktop::App& app, const std::string& request_id, bool approved);

namespace tools {

// The open connections as (id, name).
struct OpenConn {
  std::string id, name;
};

// Resolution of a call's target from its arguments and the view: a non-blank connection_id,
// else the view's connId when open, else the only open connection; the view's db and coll only
// when the call's connection is the view's. Throws ToolError with the texts of the flow.
Target resolve(const std::vector<OpenConn>& open, const boost::json::value& args, const boost::json::value& view);

// The text of get_user_view and list_connections (answered without a server).
std::string user_view_text(const boost::json::value& view);
std::string connections_text(const std::vector<OpenConn>& open, const boost::json::value& view);

}  // namespace tools
}  // namespace orvendix::ai
