// The agent loop over the model client: model turns with the tools offered, each tool call run
// through the caller's handler and its result handed back, until the model answers without a
// tool call or the turn limit is reached. Runs on the calling thread (the blocking pool); a
// cancelled token ends it at once, in the middle of a stream or of a tool call.
#pragma once

#include "platform/llm/client.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvendix::llm {

struct ToolAnswer {
  std::string text;
  bool is_error = false;
};

struct AgentHooks {
  // Before every model request, with the whole conversation it sends; returns the system prompt
  // for that request.
  std::function<std::string(const Messages& conversation)> before_model_call;
  std::function<void(std::string_view delta)> on_text;
  // After every completed turn.
  std::function<void(FinishReason)> on_turn;
  // Runs one call of an offered tool (call id as text, name, arguments); nothing when the run
  // was stopped meanwhile.
  std::function<std::optional<ToolAnswer>(const std::string& call_id, const std::string& name,
                                          const boost::json::value& arguments)>
      call_tool;
};

struct AgentOutcome {
  // The messages the run added (the prompt, each turn, the tool results, the answer), when the
  // model gave a final answer.
  std::optional<Messages> added;
  std::optional<Failure> failure;
  bool stopped = false;
  std::optional<FinishReason> last_finish;
};

AgentOutcome run_agent(const ClientConfig& config, const std::vector<ToolSpec>& tools, const Messages& history,
                       boost::json::object prompt, unsigned max_turns, const AgentHooks& hooks,
                       const runtime::CancellationToken& stop);

// The text of an assistant message's text parts.
std::string message_text(const boost::json::object& message);

}  // namespace orvendix::llm
