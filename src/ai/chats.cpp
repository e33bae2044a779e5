/*
 * Turns chats into JSON text and back, and keeps them as files in one folder. Saving stamps the
 * chat, serializes it whole and passes the text to write_atomic; loading goes through a syntax
 * check, the parse, the head fields, then the items and the model's messages. Listing shares the
 * first steps of that path but stops at the head, so a chat with a malformed item can be listed
 * and still fail to open. A reader returns an error for the first bad field it meets, while the
 * list skips such a file and goes on.
 */
#include "ai/chats.h"

#include "ai/tools/checks.h"
#include "atomic_write.h"
#include "commands/connection/server_info.h"
#include "json_check.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace orvendix::ai {

namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

std::uint64_t now_secs() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A clock set before 1970 gives a negative count, which the cast to unsigned would turn into a
  // time far in the future; it becomes 0 instead.
  return secs < 0 ? 0 : std::uint64_t(secs);
}

// The JSON parser stores an integer that fits as signed and a larger one as unsigned, so both
// kinds are accepted. A number written as 5.0 is a double and is refused.
std::optional<std::uint64_t> non_negative(const json::value& v) {
  if (v.is_uint64()) return v.get_uint64();
  if (v.is_int64() && v.get_int64() >= 0) return std::uint64_t(v.get_int64());
  return std::nullopt;
}

const json::value* member(const json::object& o, std::string_view key) { return o.if_contains(key); }

// An empty file yields an empty string rather than nothing: inserting no characters marks `s` as
// failed, and `s` is not tested. The parser is then what rejects it.
std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(s).str();
}

// The fields every reader of a chat file needs; nothing when one is missing or mistyped.
struct Head {
  std::string id, title;
  std::uint64_t updated = 0;
  std::optional<std::string> context;
  // Points into the object given to read_head, so that object must outlive the Head; both callers
  // keep the parsed object in a local beside it.
  const json::array* items = nullptr;
};

Result<Head> read_head(const json::object& o) {
  auto bad = [](std::string what) { return AppError("other").detail(what); };
  Head h;
  const json::value* id = member(o, "id");
  const json::value* title = member(o, "title");
  const json::value* updated = member(o, "updated");
  const json::value* items = member(o, "items");
  if (!id || !id->is_string()) return bad("\"id\" is missing or not a string");
  if (!title || !title->is_string()) return bad("\"title\" is missing or not a string");
  if (!updated || !non_negative(*updated)) return bad("\"updated\" is missing or not a non-negative integer");
  if (!items || !items->is_array()) return bad("\"items\" is missing or not an array");
  h.id = id->get_string();
  h.title = title->get_string();
  h.updated = *non_negative(*updated);
  h.items = &items->get_array();
  // An absent context and an explicit null both leave the field empty; chat_file_text writes null
  // for a chat without one.
  if (const json::value* c = member(o, "context"); c && !c->is_null()) {
    if (!c->is_string()) return bad("\"context\" is not a string");
    h.context = std::string(c->get_string());
  }
  return h;
}

// A chat file nests a model's tool-call arguments (up to the JSON reader's default 32 levels)
// six levels down: read it with room for them.
constexpr std::size_t kChatFileDepth = 64;

Result<json::object> parse_object(std::string_view text) {
  // json::parse reports bad text by throwing, so the syntax is checked first and the reason
  // returned as a value. Both steps use the same depth limit: with a smaller one in the parser,
  // text that passed the check could still throw.
  if (auto why = json_check::check_syntax(text, kChatFileDepth)) return AppError("other").detail(*why);
  json::parse_options options;
  options.max_depth = kChatFileDepth;
  json::value v = json::parse(text, {}, options);
  if (!v.is_object()) return AppError("other").detail("a chat file holds one JSON object");
  return std::move(v.as_object());
}

}  // namespace

json::value to_value(const ChatItem& item) {
  if (const auto* u = std::get_if<UserItem>(&item)) return json::object{{"kind", "user"}, {"text", u->text}};
  if (const auto* a = std::get_if<AssistantItem>(&item)) return json::object{{"kind", "assistant"}, {"text", a->text}};
  json::object o{{"kind", "tool"}};
  json::value tool = std::get<ToolItem>(item).to_value();
  // The tool's fields go in at the same level as "kind", which lets chat_item_from pass the whole
  // object on to ToolItem::from_value.
  for (auto& [k, v] : tool.as_object()) o[k] = std::move(v);
  return o;
}

// An unknown kind or a mistyped field gives nothing, and read_chat_file then refuses the chat.
std::optional<ChatItem> chat_item_from(const json::value& v) {
  const auto* o = v.if_object();
  const json::value* kind = o ? o->if_contains("kind") : nullptr;
  if (!kind || !kind->is_string()) return std::nullopt;
  const json::value* text = o->if_contains("text");
  if (kind->get_string() == "user" || kind->get_string() == "assistant") {
    if (!text || !text->is_string()) return std::nullopt;
    std::string t(text->get_string());
    if (kind->get_string() == "user") return ChatItem{UserItem{std::move(t)}};
    return ChatItem{AssistantItem{std::move(t)}};
  }
  if (kind->get_string() == "tool") {
    if (auto item = ToolItem::from_value(v)) return ChatItem{std::move(*item)};
  }
  return std::nullopt;
}

std::string chat_title(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  // A carriage return goes only when a line feed followed it: "Hi\r\nthere" gives the line "Hi\r",
  // shorter than the text, and so "Hi".
  if (line.size() < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::string title = tools::trim(line);
  // The limit counts characters, not bytes. A title of 60 stays whole; one of 61 becomes its first
  // 60 and the ellipsis.
  if (tools::char_count(title) <= 60) return title;
  return tools::first_chars(title, 60) + "…";
}

Chat Chat::create(std::string_view first_message, std::optional<std::string> context) {
  Chat c;
  c.id = commands::connection::new_uuid();
  c.title = chat_title(first_message);
  c.created = c.updated = now_secs();
  c.context = std::move(context);
  return c;
}

void Chat::upsert_tool(ToolItem item) {
  for (auto& existing : items) {
    // An update takes the place of the earlier state of the same call, so the transcript keeps its
    // order while a call moves from pending to its end.
    if (auto* t = std::get_if<ToolItem>(&existing); t && t->id == item.id) {
      *t = std::move(item);
      return;
    }
  }
  items.emplace_back(std::move(item));
}

json::value ChatSummary::to_value() const {
  return json::object{{"id", id},
                      {"title", title},
                      {"updated", updated},
                      {"context", context ? json::value(*context) : json::value(nullptr)},
                      {"items", items}};
}

llm::Messages from_items(const std::vector<ChatItem>& items) {
  struct Run {
    bool user;
    std::string text;
  };
  std::vector<Run> runs;
  for (const auto& item : items) {
    const std::string* text = nullptr;
    bool user = false;
    if (const auto* u = std::get_if<UserItem>(&item)) text = &u->text, user = true;
    else if (const auto* a = std::get_if<AssistantItem>(&item)) text = &a->text;
    // Tool items are skipped before roles are compared, so they do not split a run. User "a", a
    // tool, user "b", assistant "c" become two messages: user "a\n\nb" and assistant "c".
    if (!text) continue;
    if (!runs.empty() && runs.back().user == user) runs.back().text += "\n\n" + *text;
    else runs.push_back({user, *text});
  }
  llm::Messages out;
  for (const auto& r : runs) out.push_back(r.user ? llm::user_text(r.text) : llm::assistant_text(r.text));
  return out;
}

std::string chat_file_text(const Chat& chat) {
  json::array items;
  for (const auto& i : chat.items) items.push_back(to_value(i));
  json::object o{{"id", chat.id},
                 {"title", chat.title},
                 {"created", chat.created},
                 {"updated", chat.updated},
                 {"context", chat.context ? json::value(*chat.context) : json::value(nullptr)},
                 {"messages", chat.messages},
                 {"items", std::move(items)}};
  return json::serialize(o);
}

// Works from the head to the items to the messages, in that order, because the messages may have
// to be rebuilt from the items.
Result<Chat> read_chat_file(std::string_view text) {
  auto parsed = parse_object(text);
  if (!parsed) return std::move(parsed).error();
  const json::object& o = *parsed;
  auto head = read_head(o);
  if (!head) return std::move(head).error();
  const json::value* created = member(o, "created");
  if (!created || !non_negative(*created))
    return AppError("other").detail("\"created\" is missing or not a non-negative integer");
  Chat c;
  c.id = head->id;
  c.title = head->title;
  c.created = *non_negative(*created);
  c.updated = head->updated;
  c.context = head->context;
  for (std::size_t i = 0; i < head->items->size(); ++i) {
    auto item = chat_item_from((*head->items)[i]);
    // One bad item refuses the whole chat; leaving it out would drop it from the file at the next
    // save. The position in the message counts from 0.
    if (!item) return AppError("other").detail("item " + std::to_string(i) + " of \"items\" is not a transcript item");
    c.items.push_back(std::move(*item));
  }
  const json::value* messages = member(o, "messages");
  std::optional<llm::Messages> read = messages ? llm::read_messages(*messages) : std::nullopt;
  // A missing message list is handled like an unreadable one. The rebuilt list has texts only, so
  // the model no longer sees the earlier tool calls.
  c.messages = read ? std::move(*read) : from_items(c.items);
  return c;
}

fs::path ChatStore::file(std::string_view id) const { return dir_ / (std::string(id) + ".json"); }

std::vector<ChatSummary> ChatStore::list() const {
  std::vector<ChatSummary> out;
  std::error_code ec;
  fs::directory_iterator it(dir_, ec);
  // A folder that does not exist yet, or cannot be opened, gives an empty list and no error.
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A failure while walking the folder ends the walk but keeps the chats found so far.
    if (ec) break;
    const fs::path& path = it->path();
    if (path.extension() != ".json") continue;
    auto text = read_file(path);
    if (!text) continue;
    auto parsed = parse_object(*text);
    if (!parsed) continue;
    auto head = read_head(*parsed);
    if (!head || head->id != path.stem().string()) continue;
    out.push_back({head->id, head->title, head->updated, head->context, head->items->size()});
  }
  // The comparison is "greater than", which puts the newest first; the sort must be the stable one
  // for equal times to stay in folder order.
  std::stable_sort(out.begin(), out.end(), [](const ChatSummary& a, const ChatSummary& b) { return a.updated > b.updated; });
  return out;
}

Result<Chat> ChatStore::load(std::string_view id) const {
  std::error_code ec;
  // On Linux a directory can be opened as an input stream and fails only when read, so a directory
  // with the chat's file name is turned away first.
  if (fs::is_directory(file(id), ec)) return AppError("ai.chatNotFound");
  auto text = read_file(file(id));
  if (!text) return AppError("ai.chatNotFound");
  return read_chat_file(*text);
}

Status ChatStore::save(Chat& chat) const {
  // Set before the text is built, so the file holds the new time. The caller's chat keeps it even
  // when the write fails.
  chat.updated = now_secs();
  return write_atomic(file(chat.id), chat_file_text(chat));
}

Status ChatStore::remove(std::string_view id) const {
  std::error_code ec;
  fs::remove(file(id), ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return AppError("other").detail(ec.message());
  return ok_status();
}

}  // namespace orvendix::ai
