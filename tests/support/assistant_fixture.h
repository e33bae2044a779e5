// The assistant's commands over a window-less app: AiState in a data folder of the test's own, a
// vault (real Secret Service, cheap key derivation) holding both providers' keys, and a
// connection to the test server in focus. The provider addresses point at loopback.
#pragma once

#include "ai/chats.h"
#include "ai/state.h"
#include "platform/llm/messages.h"
#include "state.h"
#include "support/command_call.h"
#include "support/fake_app.h"
#include "vault/key_store.h"
#include "vault/manager.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

namespace orvendix::test_support {

// Whether a channel message is of this type.
inline bool is_type(const boost::json::value& m, std::string_view type) {
  const auto* o = m.if_object();
  const boost::json::value* t = o ? o->if_contains("type") : nullptr;
  return t && t->is_string() && t->get_string() == type;
}

class AssistantFixture : public ::testing::Test {
 protected:
  static constexpr const char* kConn = "c1";

  void SetUp() override {
    root = std::filesystem::temp_directory_path() /
           ("orvendix-assistant-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root);
    app->data_folder = root / "data";
    app->manage(state);
    ai = ai::AiState::open(app->data_folder);
    app->manage(ai);
  }
  void TearDown() override {
    if (vault_state) (void)vault::OsKeyStore().remove();
    std::filesystem::remove_all(root);
  }

  // A vault holding a key for both providers (needs the Secret Service of scripts/test-env).
  void with_keys() {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs the Secret Service of scripts/test-env";
    vault_state = std::make_shared<vault::VaultState>(vault::VaultManager::with_kdf(
        app->data_folder / "vault.bin", std::make_unique<vault::OsKeyStore>(), vault::KdfParams{64, 1, 1}));
    app->manage(vault_state);
    std::lock_guard lock(vault_state->mutex);
    ASSERT_TRUE(vault_state->manager.create("a long password", false));
    ASSERT_TRUE(vault_state->manager.set("ai:openai", "sk-test"));
    ASSERT_TRUE(vault_state->manager.set("ai:anthropic", "sk-ant-test"));
  }

  // Points `provider` at `base` (the OpenAI and Ollama addresses end in "/v1").
  void use(ai::ProviderKind provider, const std::string& base, ai::ApprovalMode mode = ai::ApprovalMode::automatic) {
    ASSERT_TRUE(ai->change_settings([&](ai::Settings& s) {
      s.provider = provider;
      s.approval = mode;
      s.models = {"smollm2", "smollm2", "smollm2"};
      s.anthropic_base_url = base;
      s.openai_base_url = base;
      s.ollama_base_url = base;
    }));
  }

  // Connects kConn ("local") to the test server and puts it in focus; false without a server.
  bool connect_test_server() {
    const char* uri = std::getenv("ORVENDIX_TEST_MONGO_URI");
    if (!uri) return false;
    bson_error_t error;
    auto pool = mongo::ClientPool::open(uri, &error);
    if (!pool) return false;
    state->add_connection(kConn, ActiveConnection{"local", uri, pool});
    ai->set_view(focus());
    return true;
  }

  // The view every test publishes: the same system prompt each time, so a model server keeps the
  // prompt's long common start (the tools) from one request to the next.
  static boost::json::value focus() {
    return boost::json::object{{"connId", kConn}, {"connectionName", "local"}, {"db", "shop"}, {"coll", "orders"},
                               {"screen", "Documents"}};
  }

  // A stored chat whose conversation is `messages`.
  std::string chat_with(const llm::Messages& messages) {
    auto chat = ai::Chat::create("examples", std::nullopt);
    chat.messages = messages;
    EXPECT_TRUE(ai::ChatStore(ai->chats_dir()).save(chat));
    return chat.id;
  }

  struct Reply {
    bool ok = false;
    boost::json::value result;
    std::vector<boost::json::value> events;
    std::vector<std::string> types() const {
      std::vector<std::string> t;
      for (const auto& e : events)
        t.push_back(e.is_object() ? std::string(e.at("type").as_string())
                    : e.is_string()   ? std::string(e.get_string())
                                      : boost::json::serialize(e));
      return t;
    }
    std::string text() const {
      std::string s;
      for (const auto& e : events)
        if (is_type(e, "text")) s += e.at("text").as_string();
      return s;
    }
    std::string dump() const {
      boost::json::array a(events.begin(), events.end());
      return boost::json::serialize(a);
    }
    std::size_t count(std::string_view type) const {
      std::size_t n = 0;
      for (const auto& e : events) n += is_type(e, type);
      return n;
    }
  };

  boost::json::object send_args(const std::string& text, const std::optional<std::string>& chat_id = std::nullopt) {
    boost::json::object args{{"text", text}, {"lang", "en"}, {"onEvent", boost::json::object{{"__channel", channel_id}}}};
    if (chat_id) args["chatId"] = *chat_id;
    return args;
  }
  // ai_send to its end; the events of this reply only.
  Reply send(const std::string& text, const std::optional<std::string>& chat_id = std::nullopt) {
    std::string channel = channel_id;
    std::size_t before = app->channel_messages(channel).size();
    auto [ok, result] = call(app, "ai_send", send_args(text, chat_id));
    auto all = app->channel_messages(channel);
    return {ok, std::move(result), std::vector<boost::json::value>(all.begin() + long(before), all.end())};
  }
  // Waits until the channel has a message of `type`; false after `limit`.
  bool wait_for(std::string_view type, std::chrono::seconds limit = std::chrono::seconds(120)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      for (const auto& m : app->channel_messages(channel_id))
        if (is_type(m, type)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::filesystem::path root;
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::shared_ptr<ai::AiState> ai;
  std::shared_ptr<vault::VaultState> vault_state;
  std::string channel_id = "ch1";
};

// A few-shot conversation that makes a small model call `tool` with `arguments`: five rounds
// of the same question answered by that call, its result and a short answer.
inline llm::Messages few_shot(const std::string& question, const std::string& tool, const std::string& arguments,
                              const std::string& result) {
  namespace json = boost::json;
  llm::Messages m;
  for (int i = 0; i < 5; ++i) {
    json::object id{{"provider", "call_" + std::to_string(i)}};
    m.push_back(llm::user_text(question));
    m.push_back(json::object{
        {"role", "assistant"},
        {"content", json::array{json::object{{"type", "toolcall"},
                                             {"id", id},
                                             {"function", json::object{{"name", tool}, {"arguments", json::parse(arguments)}}}}}}});
    m.push_back(json::object{
        {"role", "user"},
        {"content", json::array{json::object{{"type", "toolresult"},
                                             {"call", id},
                                             {"name", tool},
                                             {"content", json::array{json::object{{"type", "text"}, {"text", result}}}}}}}});
    m.push_back(llm::assistant_text("Done."));
  }
  return m;
}

}  // namespace orvendix::test_support
