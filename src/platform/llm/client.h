// A small client for the chat APIs of language-model providers: the Anthropic Messages API and
// OpenAI's Chat Completions (also what Ollama serves under "/v1"), streamed, with tool calls.
// One model turn per call: the request is built from the conversation (llm/messages.h), the
// answer streams back as text deltas and ends as one assistant message in the stored form.
// Blocking: run it on the blocking pool. A cancelled token ends the transfer at once.
#pragma once

#include "platform/llm/messages.h"
#include "platform/runtime/cancellation.h"

#include <boost/json/value.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvendix::llm {

enum class Api { anthropic_messages, openai_chat };

struct ClientConfig {
  Api api = Api::openai_chat;
  std::string provider;  // recorded in each assistant message's "origin"
  // The address the API paths are added to: "/v1/messages" for Anthropic, "/chat/completions"
  // for OpenAI (whose base therefore ends in "/v1").
  std::string base_url;
  std::string model;
  std::string key;  // wiped when the configuration goes
  unsigned max_tokens = 16000;
  // Ask for reasoning at medium effort where the model is known to take it; the option is left
  // out for any other model (it is never sent to a model that would refuse it).
  bool reasoning_medium = false;
  // Extra members of the request body (provider-specific options).
  boost::json::object extra;

  ClientConfig() = default;
  ClientConfig(const ClientConfig&) = default;
  ClientConfig& operator=(const ClientConfig&) = default;
  ~ClientConfig();
};

struct ToolSpec {
  std::string name;
  std::string description;
  boost::json::value schema;  // JSON Schema of the arguments (an object)
};

enum class FinishReason { stop, length, tool_calls, content_filter, other };

// How an exchange failed.
struct Failure {
  enum class Kind {
    cut_off,  // the streamed answer ended before the provider said it was complete
    report,   // any other failure of the exchange (status, transport, malformed answer...)
    agent,    // the agent loop itself: the turn limit
  } kind = Kind::report;
  std::string message;
  std::optional<long> status;               // the provider's HTTP status
  std::optional<boost::json::value> body;   // the provider's error reply, when it is JSON
  enum class Category { transport, timeout, other } category = Category::other;
  bool refusal = false;  // the provider said the model refused on content grounds
};

struct Turn {
  boost::json::object message;  // the assistant message, stored form (origin and stop set)
  FinishReason finish = FinishReason::other;
};

using TurnResult = std::variant<Turn, Failure>;

// One streamed model turn. `on_text` receives each text delta as it arrives. A cancelled
// `cancel` gives the failure with the message "cancelled" at once.
TurnResult stream_turn(const ClientConfig& config, const std::string& system, const Messages& messages,
                       const std::vector<ToolSpec>& tools, const std::function<void(std::string_view)>& on_text,
                       const runtime::CancellationToken& cancel);

// The request body a turn sends (for tests and for the benchmark's loopback provider).
boost::json::object request_body(const ClientConfig& config, const std::string& system, const Messages& messages,
                                 const std::vector<ToolSpec>& tools);

}  // namespace orvendix::llm
