/*
 * Runs a reply from the user's message to its closing events, and answers the page's commands on
 * chats. send() claims the chat in AiState's runs, saves the message, gives the chat to a ChatHost
 * and drives the agent loop, whose hooks feed text, tool calls and history back into that host.
 * The runs map, guarded by runs_mutex, is how other commands reach a live reply: its token stops
 * it and its host shows or discards it. At the end the host saves first, then the claim is
 * released, then the last events go out.
 */
#include "ai/assistant.h"

#include "ai/engine.h"
#include "ai/keys.h"
#include "ai/state.h"
#include "ai/tools/catalogue.h"
#include "ai/tools/checks.h"

namespace orvendix::ai {

namespace json = boost::json;

namespace {

constexpr unsigned kTurnLimit = 30;

// Null when v is not an object, the key is missing or its value is not a string. The pointer leads
// into v, so v must outlive its use.
const json::string* string_member(const json::value& v, std::string_view key) {
  const auto* o = v.if_object();
  const json::value* m = o ? o->if_contains(key) : nullptr;
  return m && m->is_string() ? &m->get_string() : nullptr;
}

std::vector<llm::ToolSpec> agent_tools() {
  std::vector<llm::ToolSpec> out;
  for (auto& spec : tools::specs())
    out.push_back({std::string(spec.name), std::string(spec.description), std::move(spec.input_schema)});
  return out;
}

// What a reply leaves behind: the messages to save, filled on failure too, and the error to show.
// A reply the user stopped has no error.
struct ReplyOutcome {
  llm::Messages messages;
  std::optional<AppError> error;
};

// The agent loop of one reply over the chat host.
ReplyOutcome run_reply(const std::shared_ptr<ChatHost>& host, const engine::ProviderConfig& config,
                       const llm::Messages& history, const std::string& text, const runtime::CancellationToken& stop) {
  // The fallback for a run that fails before its first model call: the history plus the new
  // message, so that what the user asked is still saved.
  llm::Messages starting = history;
  starting.push_back(llm::user_text(text));
  auto client = engine::client_config(config);
  if (!client) return {std::move(starting), std::move(client).error()};

  std::optional<llm::Messages> last_request;
  llm::AgentHooks hooks;
  // The hooks capture locals by reference, which holds because they are used only while run_agent
  // below runs. This one keeps a copy of the conversation about to be sent, and has the host save
  // it before the model is called.
  hooks.before_model_call = [&](const llm::Messages& conversation) {
    last_request = conversation;
    host->history(conversation);
    return host->system_prompt();
  };
  hooks.on_text = [&](std::string_view delta) { host->text(delta); };
  hooks.call_tool = [&](const std::string& id, const std::string& name, const json::value& args) {
    return host->run_tool(id, name, args, stop);
  };
  auto out = llm::run_agent(*client, agent_tools(), history, llm::user_text(text), kTurnLimit, hooks, stop);
  if (out.added) {
    llm::Messages messages = history;
    for (auto& m : *out.added) messages.push_back(std::move(m));
    std::optional<AppError> error;
    // A cut or filtered answer still keeps its messages; the error travels beside them instead of
    // replacing them.
    if (out.last_finish == llm::FinishReason::length) error = AppError("ai.truncated");
    else if (out.last_finish == llm::FinishReason::content_filter) error = AppError("ai.refused");
    return {std::move(messages), std::move(error)};
  }
  // Without added messages, the last conversation sent to the model is the fullest one known here:
  // after two tool rounds it holds both, where the starting one holds only the user's message.
  llm::Messages messages = last_request ? std::move(*last_request) : std::move(starting);
  // A stop is the user's own wish, so it is checked before the failure and reported as no error.
  if (out.stopped || !out.failure) return {std::move(messages), std::nullopt};
  return {std::move(messages), engine::ai_error(config, *out.failure)};
}

// The reply's entry in AiState's runs for as long as it lives; removed only while it is still
// this reply's own.
class RunEntry {
 public:
  // Does not insert anything: claim() has already put the entry in the map and builds this object
  // while holding runs_mutex, so the constructor must not lock it.
  RunEntry(AiState& ai, std::string chat_id, runtime::CancellationToken token)
      : ai_(ai), chat_id_(std::move(chat_id)), token_(std::move(token)) {}
  ~RunEntry() {
    std::lock_guard lock(ai_.runs_mutex);
    auto it = ai_.runs.find(chat_id_);
    if (it != ai_.runs.end() && it->second.stop.same_as(token_)) ai_.runs.erase(it);
  }
  // The reply's host, once it has one: from then on the chat opens with the reply live.
  void set_host(const std::shared_ptr<ChatHost>& host) {
    std::lock_guard lock(ai_.runs_mutex);
    auto it = ai_.runs.find(chat_id_);
    if (it != ai_.runs.end() && it->second.stop.same_as(token_)) it->second.host = host;
  }
  RunEntry(const RunEntry&) = delete;
  RunEntry& operator=(const RunEntry&) = delete;

 private:
  AiState& ai_;
  std::string chat_id_;
  runtime::CancellationToken token_;
};

// Registers a reply for `chat_id`; nothing when one is running already.
std::unique_ptr<RunEntry> claim(AiState& ai, const std::string& chat_id, const runtime::CancellationToken& token) {
  std::lock_guard lock(ai.runs_mutex);
  // try_emplace looks and inserts in one step under the lock, so of two sends for the same chat
  // only one gets the entry. The host stays empty until set_host().
  if (!ai.runs.try_emplace(chat_id, RunningReply{token, {}}).second) return nullptr;
  return std::make_unique<RunEntry>(ai, chat_id, token);
}

// The host of the chat's running reply; null when none runs (or it has not started yet).
std::shared_ptr<ChatHost> running_host(AiState& ai, const std::string& chat_id) {
  std::lock_guard lock(ai.runs_mutex);
  auto it = ai.runs.find(chat_id);
  // The map does not own the host; lock() gives the caller a share that keeps it alive while it is
  // used, even if the reply ends meanwhile.
  return it == ai.runs.end() ? nullptr : it->second.host.lock();
}

}  // namespace

// With connectionName "prod", db "shop" and coll "orders" the label is "prod › shop.orders". A
// coll without a db is ignored, and without a connection name there is no label.
std::optional<std::string> chat_context(const json::value& view) {
  const json::string* name = string_member(view, "connectionName");
  if (!name) return std::nullopt;
  std::string context(*name);
  const json::string* db = string_member(view, "db");
  if (!db) return context;
  context += " › ";
  context += *db;
  if (const json::string* coll = string_member(view, "coll")) {
    context += ".";
    context += *coll;
  }
  return context;
}

Result<std::string> send(std::shared_ptr<desktop::App> app, std::optional<std::string> chat_id, const std::string& text,
                         std::optional<std::string> lang, std::shared_ptr<desktop::ChannelSender> channel) {
  auto ai = app->state<AiState>();
  Settings settings = ai->settings();
  // Checked before the chat is claimed or written, so a locked vault leaves no trace of the
  // message.
  if (auto open = require_open_vault(*app, settings.provider); !open) return std::move(open).error();

  ChatStore store(ai->chats_dir());
  runtime::CancellationToken stop;
  // Held by pointer so that an early return below gives the claim back through the destructor.
  std::unique_ptr<RunEntry> entry;
  Chat chat;
  if (chat_id) {
    // A chat answers one reply at a time: two would interleave their items and saves.
    entry = claim(*ai, *chat_id, stop);
    if (!entry) return AppError("ai.busy");
    auto loaded = store.load(*chat_id);
    if (!loaded) return std::move(loaded).error();
    chat = std::move(*loaded);
  } else {
    chat = Chat::create(text, chat_context(ai->view()));
    entry = claim(*ai, chat.id, stop);
    // The page learns the id of a new chat before any text arrives, so it can stop the reply or
    // open the chat while it runs.
    if (channel) channel->send(AgentEvent{AgentEvent::Chat{chat.id, chat.title}}.to_value());
  }
  // A chat whose file names another id is saved under its own id: that reply's entry is claimed too.
  std::unique_ptr<RunEntry> own_entry;
  if (chat_id && chat.id != *chat_id) {
    // Registered with the same token, so stopping under either id ends this one reply.
    own_entry = claim(*ai, chat.id, stop);
    if (!own_entry) return AppError("ai.busy");
  }
  // The user's message is on disk before the model is asked, and stays there if the reply fails.
  chat.items.emplace_back(UserItem{text});
  if (auto saved = store.save(chat); !saved) return std::move(saved).error();

  // The model's history moves out to run_reply; the host puts the full conversation back into its
  // chat before model calls and in finish().
  llm::Messages history = std::move(chat.messages);
  chat.messages = {};
  // Copied now, because the chat is moved into the host on the next line.
  std::string id = chat.id;
  auto host = std::make_shared<ChatHost>(app, ai, lang.value_or("pt"), channel, std::move(chat));
  // From here ai_chat can attach to the reply; until now the chat counted as not running for the
  // other commands.
  entry->set_host(host);
  if (own_entry) own_entry->set_host(host);
  auto config = engine::config_for(*app, ai->settings(), std::nullopt);
  ReplyOutcome outcome = run_reply(host, config, history, text, stop);

  // Saved before the entry goes: a chat opened meanwhile follows the reply or reads it whole.
  Status saved = host->finish(std::move(outcome.messages));
  // Released before "done" is sent, so a page that sends its next message on seeing it does not
  // get "ai.busy".
  entry.reset();
  own_entry.reset();
  if (!saved) return std::move(saved).error();
  if (outcome.error) host->send(AgentEvent{AgentEvent::Error{std::move(*outcome.error)}});
  host->send(AgentEvent{AgentEvent::Done{}});
  host->close();
  return id;
}

void stop(AiState& ai, const std::string& chat_id) {
  {
    std::lock_guard lock(ai.runs_mutex);
    if (auto it = ai.runs.find(chat_id); it != ai.runs.end()) it->second.stop.cancel();
  }
  // Runs after runs_mutex is released, as the denials call back into other code. Cancelling first
  // lets the agent loop see a stop, not a plain denial that it would pass on to the model. It runs
  // even when no reply is registered.
  ai.approvals().deny_chat(chat_id);
}

namespace {

// Tries the settings as typed in the form, laid over a copy of the current ones; nothing is stored
// here.
Reply test_command(Invocation& in) {
  auto& ai = in.state<AiState>("ai");
  auto input = in.arg<SettingsInput>("settings");
  std::optional<std::string> typed = in.opt<std::string>("apiKey");
  std::optional<vault::SecretString> key;
  if (typed) {
    std::string trimmed = tools::trim(*typed);
    // A key that is missing or only blanks leaves `key` empty, and config_for() is then called
    // without a typed key.
    if (!trimmed.empty()) key = vault::SecretString(trimmed);
    // Both working strings are wiped once the SecretString has its own copy.
    vault::wipe(trimmed);
    vault::wipe(*typed);
  }
  Settings s = ai.settings();
  s.provider = input.provider;
  s.models = input.models;
  s.openai_base_url = tools::trim(input.openai_base_url);
  s.ollama_base_url = tools::trim(input.ollama_base_url);
  if (auto open = require_open_vault(in.app(), s.provider); !open) return std::move(open).error();
  auto config = engine::config_for(in.app(), s, std::move(key));
  auto answer = engine::test(config);
  if (!answer) return std::move(answer).error();
  return json::value(*answer);
}

}  // namespace

void register_assistant_commands(CommandTable& table) {
  table.add("ai_send", Runs::blocking, [](Invocation& in) -> Reply {
    in.state<AiState>("ai");
    auto chat_id = in.opt<Uuid>("chatId");
    auto text = in.arg<std::string>("text");
    auto lang = in.opt<std::string>("lang");
    auto channel = in.channel("onEvent");
    // Returns only when the whole reply is over, which is why this command runs on the blocking
    // pool; the page follows the reply through the channel meanwhile.
    auto id = send(in.app_handle(), chat_id ? std::optional<std::string>(chat_id->text) : std::nullopt, text,
                   std::move(lang), std::move(channel));
    if (!id) return std::move(id).error();
    return json::value(*id);
  });
  table.add("ai_stop", Runs::sync, [](Invocation& in) -> Reply {
    auto& ai = in.state<AiState>("ai");
    stop(ai, in.arg<Uuid>("chatId").text);
    return json::value(nullptr);
  });
  table.add("ai_chats", Runs::blocking, [](Invocation& in) -> Reply {
    auto& ai = in.state<AiState>("ai");
    json::array list;
    for (const auto& s : ChatStore(ai.chats_dir()).list()) {
      json::value v = s.to_value();
      v.as_object()["running"] = running_host(ai, s.id) != nullptr;
      list.push_back(std::move(v));
    }
    return json::value(std::move(list));
  });
  table.add("ai_chat", Runs::blocking, [](Invocation& in) -> Reply {
    auto& ai = in.state<AiState>("ai");
    std::string id = in.arg<Uuid>("id").text;
    // A chat whose reply runs opens as the reply is now, and the page follows it on `onEvent`;
    // otherwise the channel is closed when this returns.
    const json::value* on_event = in.args().if_contains("onEvent");
    auto channel = on_event && !on_event->is_null() ? in.channel("onEvent") : nullptr;
    if (auto host = running_host(ai, id))
      if (auto live = host->attach(std::move(channel))) return *live;
    auto chat = ChatStore(ai.chats_dir()).load(id);
    if (!chat) return std::move(chat).error();
    json::array items;
    for (const auto& i : chat->items) items.push_back(to_value(i));
    return json::value(json::object{{"id", chat->id}, {"title", chat->title}, {"items", std::move(items)}});
  });
  table.add("ai_delete_chat", Runs::blocking, [](Invocation& in) -> Reply {
    auto& ai = in.state<AiState>("ai");
    std::string id = in.arg<Uuid>("id").text;
    // A reply still running has nowhere to go: it stops, and would write the file again when it
    // saves next.
    if (auto host = running_host(ai, id)) host->discard();
    stop(ai, id);
    // discard() takes the mutex that the host holds while it writes, so once it has returned no
    // save is under way and none will follow. Removing the file before that could see it written
    // again.
    if (auto removed = ChatStore(ai.chats_dir()).remove(id); !removed) return std::move(removed).error();
    return json::value(nullptr);
  });
  table.add("ai_test", Runs::blocking, test_command);
}

}  // namespace orvendix::ai
