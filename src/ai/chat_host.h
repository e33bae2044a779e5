// The assistant's side of one reply: holds the chat being answered and turns what the agent loop
// does into transcript items, chat saves and AgentEvent messages on the reply's channel. One per
// ai_send run, held by shared pointer; shared by the loop and the tool calls it makes (a call
// still running when the run ends keeps it alive until it reports). Thread-safe: the chat and the
// pending text each have their own mutex (the text's taken first when both are held).
#pragma once

#include "ai/chats.h"
#include "ai/state.h"
#include "platform/desktop/app.h"
#include "platform/llm/agent.h"
#include "platform/runtime/cancellation.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace orvendix::ai {

class ChatHost : public std::enable_shared_from_this<ChatHost> {
 public:
  ChatHost(std::shared_ptr<desktop::App> app, std::shared_ptr<AiState> ai, std::string lang,
           std::shared_ptr<desktop::ChannelSender> channel, Chat chat);

  // The eleven-line system prompt: the focus line of the view as it is now, the guidelines, and
  // the language of the user's interface.
  std::string system_prompt() const;
  // A streamed text delta: kept for the next flush and sent on at once.
  void text(std::string_view delta);
  // Before each model request: the pending text becomes an item, the request's messages become
  // the chat's, and the chat is saved (a failed save is ignored; the next one writes it all).
  void history(const llm::Messages& messages);
  // One tool call through the shared flow; its item reported and kept in the chat at every
  // change. Nothing when `stop` is cancelled before the call ends (the call is abandoned).
  std::optional<llm::ToolAnswer> run_tool(const std::string& call_id, const std::string& name,
                                          const boost::json::value& arguments, const runtime::CancellationToken& stop);

  // The text streamed since the last flush becomes an assistant item (unless only white space).
  void flush_text();
  // Does nothing once the chat was discarded.
  Status save();
  // The chat was deleted while its reply runs: nothing of it is written from now on.
  void discard();
  // The end of the run: the messages to keep, every pending or running tool item denied (and
  // sent), the chat saved (unless discarded), and nothing more sent on the channel after this,
  // whatever a late tool call reports.
  Status finish(llm::Messages messages);
  void send(const AgentEvent& event);
  // After the last message: the reply's channels are closed.
  void close();
  std::string chat_id() const;

  // The reply as it is now, for a chat opened again while it runs: {id, title, items, running
  // true, approvals: the "approval" messages of the calls still waiting}. `channel`, when given,
  // then gets every later message of the reply (it replaces the one attached before). Nothing
  // once the reply has finished.
  std::optional<boost::json::value> attach(std::shared_ptr<desktop::ChannelSender> channel);

 private:
  std::shared_ptr<desktop::App> app_;
  std::shared_ptr<AiState> ai_;
  std::string lang_;
  std::shared_ptr<desktop::ChannelSender> channel_;
  mutable std::mutex chat_mutex_;
  Chat chat_;
  bool finished_ = false;  // under chat_mutex_
  bool discarded_ = false;  // under chat_mutex_
  std::vector<AgentEvent::Approval> waiting_;  // under chat_mutex_
  std::mutex watch_mutex_;  // after text_mutex_ and chat_mutex_ when they are held
  // Set by attach with all three held; taken by close once the reply has finished.
  std::shared_ptr<desktop::ChannelSender> watcher_;
  // Taken before chat_mutex_ when both are held: a message sent and the state it changes are
  // one step for attach.
  std::mutex text_mutex_;
  std::string pending_text_;
};

// The system prompt for a view and a language code ("en", "es", "zh"; anything else Brazilian
// Portuguese).
std::string system_prompt(const boost::json::value& view, std::string_view lang);

// Server text on its way to the model, fenced (a fence longer than any backtick run inside) and
// labelled as data, so that what a document says is never taken for an instruction.
std::string fence_data(std::string_view text);

}  // namespace orvendix::ai
