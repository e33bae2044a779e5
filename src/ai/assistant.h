// The assistant's commands: a reply in a chat streamed to the page (ai_send) and its stop
// (ai_stop), the chat history (ai_chats, ai_chat, ai_delete_chat) and the connectivity test
// (ai_test). Replies, tests and chat files run on the blocking pool; ai_stop answers on the GTK
// thread at once. A reply belongs to the back end, not to the page that started it: ai_chats
// marks the chats whose reply runs, and ai_chat opens such a chat as the reply is now (its
// waiting approvals included) and hands the reply's further messages to the channel it is given.
#pragma once

#include "ai/chat_host.h"
#include "dispatch.h"
#include "platform/desktop/app.h"

#include <optional>
#include <string>

namespace orvendix::ai {

// One reply: the chat loaded (or created from the view in focus), the user's message saved, the
// model streamed with the tools until it answers, the chat saved before every model call and at
// the end, then "error" (when the reply failed) and "done" on the channel. The chat's id, or the
// error that kept the reply from starting ("ai.busy" while the chat already has a reply running).
Result<std::string> send(std::shared_ptr<desktop::App> app, std::optional<std::string> chat_id, const std::string& text,
                         std::optional<std::string> lang, std::shared_ptr<desktop::ChannelSender> channel);

// Ends the chat's running reply and denies its waiting approvals; nothing to do is no error.
void stop(AiState& ai, const std::string& chat_id);

// The context label of a new chat: "connection", "connection › db" or "connection › db.coll".
std::optional<std::string> chat_context(const boost::json::value& view);

void register_assistant_commands(CommandTable& table);

}  // namespace orvendix::ai
