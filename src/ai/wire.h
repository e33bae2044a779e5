// The wire forms of tool calls and of the assistant's stream: what the window is shown of every
// tool call (ToolItem), the payloads of "agent-approval" and "agent-activity", and the messages
// of the ai_send stream (AgentEvent). Compact JSON, keys in the order written here. Pure.
#pragma once

#include "error.h"

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace orvendix::ai {

enum class ToolStatus { pending, running, done, denied, error };
enum class ToolSource { copilot, mcp };

std::string_view to_string(ToolStatus s);
std::string_view to_string(ToolSource s);

// One tool call as the window shows it.
struct ToolItem {
  std::string id;
  std::string tool;
  std::string summary;
  ToolStatus status = ToolStatus::pending;
  std::optional<std::string> output;  // null until the call ends
  ToolSource source = ToolSource::copilot;

  // {id, tool, summary, status, output, source}; every key written.
  boost::json::value to_value() const;
  // The reading rule of stored items: id, tool, summary, status and source required, output may
  // be missing (null), unknown keys ignored; nothing on a wrong type or an unknown string.
  // (Repeated keys are the file reader's business: a JSON value cannot hold them.)
  static std::optional<ToolItem> from_value(const boost::json::value& v);
  bool operator==(const ToolItem&) const = default;
};

// What an approval card must show so that what the user approves is what runs: the target the
// call was resolved to before the wait (it runs against exactly that), and the call's whole
// arguments (filter, update, multi, options, the whole pipeline...).
struct ApprovalTarget {
  std::string connection_id;
  std::string connection_name;
  std::optional<std::string> database;
  std::optional<std::string> collection;
  // {connectionId, connectionName, database, collection} (absent parts null).
  boost::json::value to_value() const;
};
struct ApprovalDetails {
  std::optional<ApprovalTarget> target;  // none for tools that reach no connection
  boost::json::value arguments;          // the call's arguments, unchanged
};

// "agent-approval": {requestId, item, target, arguments} (an MCP call waits for the user).
boost::json::value approval_request(std::string_view request_id, const ToolItem& item, const ApprovalDetails& details);
// "agent-activity": {item} (each change of an MCP call's item).
boost::json::value activity(const ToolItem& item);

// One message of the ai_send stream: {"type": tag, ...fields}.
struct AgentEvent {
  struct Chat { std::string id, title; };
  struct Text { std::string text; };
  struct Tool { ToolItem item; };
  // {type, requestId, toolId, target, arguments}: the approval card's details travel with it.
  struct Approval { std::string request_id, tool_id; ApprovalDetails details; };
  struct Done {};
  struct Error { AppError error; };
  std::variant<Chat, Text, Tool, Approval, Done, Error> v;

  boost::json::value to_value() const;
};

}  // namespace orvendix::ai
