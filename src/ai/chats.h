// The assistant's conversations, one JSON file per chat in "copilot-chats" of the data folder:
// the transcript the panel shows (user messages, answer text, tool calls) beside the
// conversation in the model client's form, which a continued chat hands back to the model. The
// store keeps no cache, index or lock: each operation reads or writes the files it needs. Files
// are replaced atomically (a reader sees the old or the new whole file) and are the user's alone
// (0600 in a 0700 folder). Blocking file work: call off the GTK thread.
#pragma once

#include "ai/wire.h"
#include "error.h"
#include "platform/llm/messages.h"

#include <boost/json/value.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvendix::ai {

struct UserItem {
  std::string text;
  bool operator==(const UserItem&) const = default;
};
struct AssistantItem {
  std::string text;
  bool operator==(const AssistantItem&) const = default;
};
// One transcript entry: {"kind":"user"|"assistant","text"} or {"kind":"tool", ...ToolItem}.
using ChatItem = std::variant<UserItem, AssistantItem, ToolItem>;
boost::json::value to_value(const ChatItem& item);
std::optional<ChatItem> chat_item_from(const boost::json::value& v);

struct Chat {
  std::string id;  // UUID v4, hyphenated lower-case; the stem of the file name
  std::string title;
  std::uint64_t created = 0;  // seconds since the epoch
  std::uint64_t updated = 0;
  std::optional<std::string> context;
  llm::Messages messages;
  std::vector<ChatItem> items;

  // A new chat (not saved): a fresh id, the title from the first line of `first_message` (white
  // space trimmed, at most 60 characters, then "…").
  static Chat create(std::string_view first_message, std::optional<std::string> context);
  // Replaces the first tool item with the same id in place, or appends the item.
  void upsert_tool(ToolItem item);
};

struct ChatSummary {
  std::string id;
  std::string title;
  std::uint64_t updated = 0;
  std::optional<std::string> context;
  std::size_t items = 0;
  boost::json::value to_value() const;  // {id, title, updated, context, items}
};

// The title of a chat whose first message is `text`.
std::string chat_title(std::string_view text);

// Plain user and assistant messages rebuilt from a transcript: consecutive texts of one role
// (tool items between them do not count) joined by two line feeds.
llm::Messages from_items(const std::vector<ChatItem>& items);

// The compact text of a chat file.
std::string chat_file_text(const Chat& chat);
// A chat read from a file's text; "other" with the reason and its position when it is none.
Result<Chat> read_chat_file(std::string_view text);

class ChatStore {
 public:
  explicit ChatStore(std::filesystem::path dir) : dir_(std::move(dir)) {}
  const std::filesystem::path& dir() const { return dir_; }

  // Every readable chat, newest first (ties in the folder's order). Reads only each file's head.
  // A file whose "id" differs from its name is left out: it could not be opened by that id.
  std::vector<ChatSummary> list() const;
  // "ai.chatNotFound" when the file cannot be read; "other" with the reader's message when it is
  // not a chat file (which stays as it is). An unreadable message list is rebuilt from the
  // transcript.
  Result<Chat> load(std::string_view id) const;
  // Sets `updated` to now and replaces the chat's file.
  Status save(Chat& chat) const;
  // A missing file is success.
  Status remove(std::string_view id) const;

 private:
  std::filesystem::path file(std::string_view id) const;
  std::filesystem::path dir_;
};

}  // namespace orvendix::ai
