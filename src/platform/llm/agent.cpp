/*
 * Alternates model turns and tool calls over one growing conversation. Each turn's message is
 * appended, its calls are run in order, and their results go back as a single user message before
 * the next turn. A second list collects only what this run adds, and it is handed out solely when
 * a turn comes without tool calls; a stop or a failure discards it.
 */
#include "platform/llm/agent.h"

#include <algorithm>

namespace orvendix::llm {

namespace json = boost::json;

std::string message_text(const json::object& message) {
  const json::value* content = message.if_contains("content");
  // Content that is missing or is a plain string, as in a system message, gives an empty text.
  return content && content->is_array() ? parts_text(content->get_array()) : std::string();
}

AgentOutcome run_agent(const ClientConfig& config, const std::vector<ToolSpec>& tools, const Messages& history,
                       json::object prompt, unsigned max_turns, const AgentHooks& hooks,
                       const runtime::CancellationToken& stop) {
  AgentOutcome out;
  Messages conversation = history;
  Messages added;
  conversation.push_back(prompt);
  added.push_back(std::move(prompt));
  auto offered = [&](const std::string& name) {
    return std::any_of(tools.begin(), tools.end(), [&](const ToolSpec& t) { return t.name == name; });
  };
  // With a limit of 3, a third turn that still asks for tools has them run, and then the run ends
  // as a failure. A limit of 0 fails without asking the model.
  for (unsigned turn_no = 0; turn_no < max_turns; ++turn_no) {
    if (stop.is_cancelled()) break;
    std::string system = hooks.before_model_call ? hooks.before_model_call(conversation) : std::string();
    auto on_text = [&](std::string_view delta) {
      if (!stop.is_cancelled() && hooks.on_text) hooks.on_text(delta);
    };
    TurnResult r = stream_turn(config, system, conversation, tools, on_text, stop);
    // Tested before the failure, because a cancelled request also comes back as one and would be
    // reported as an error instead of a stop.
    if (stop.is_cancelled()) break;
    if (auto* f = std::get_if<Failure>(&r)) {
      out.failure = std::move(*f);
      return out;
    }
    Turn& turn = std::get<Turn>(r);
    out.last_finish = turn.finish;
    if (hooks.on_turn) hooks.on_turn(turn.finish);
    // These pointers reach into turn.message, so the message is copied, not moved, into the two
    // lists below.
    std::vector<const json::object*> calls;
    for (const auto& p : turn.message.at("content").as_array())
      if (p.as_object().at("type").as_string() == "toolcall") calls.push_back(&p.as_object());
    conversation.push_back(turn.message);
    added.push_back(turn.message);
    if (calls.empty()) {
      out.added = std::move(added);
      return out;
    }
    json::array results;
    for (const json::object* call : calls) {
      const json::object& f = call->at("function").as_object();
      std::string name(f.at("name").as_string());
      std::optional<ToolAnswer> answer;
      // A mistaken call is answered like a failed one: the model can correct itself within the turn limit.
      if (!offered(name))
        answer = ToolAnswer{"There is no tool named '" + name + "'; call only the tools offered.", true};
      else if (const json::value* invalid = f.if_contains("invalid_arguments"))
        answer = ToolAnswer{"The arguments were not valid JSON: " + std::string(invalid->as_string()), true};
      else
        answer = hooks.call_tool(call_id_text(call->at("id")), name, f.at("arguments"));
      // Results gathered so far are dropped with the run, so no call is left in the history
      // without its result.
      if (!answer || stop.is_cancelled()) {
        out.stopped = true;
        return out;
      }
      json::object result{{"type", "toolresult"},
                          {"call", call->at("id")},
                          {"name", name},
                          {"content", json::array{json::object{{"type", "text"}, {"text", answer->text}}}}};
      if (answer->is_error) result["is_error"] = true;
      results.push_back(std::move(result));
    }
    json::object tool_message{{"role", "user"}, {"content", std::move(results)}};
    conversation.push_back(tool_message);
    added.push_back(std::move(tool_message));
  }
  if (stop.is_cancelled()) {
    out.stopped = true;
    return out;
  }
  out.failure = Failure{Failure::Kind::agent, "the run reached its limit of " + std::to_string(max_turns) + " model turns"};
  return out;
}

}  // namespace orvendix::llm
