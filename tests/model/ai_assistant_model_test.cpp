// The assistant against a real model endpoint (llama-server with a small model, started by
// scripts/test-env) in both protocols it speaks, OpenAI's Chat Completions and Anthropic's
// Messages API, with its tools running against FerretDB. The tests assert the protocol and the
// program's behaviour, never the wording of answers.
#include "support/assistant_fixture.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>

namespace orvendix::test_support {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

// Runs every test once per protocol against the same model server. SetUp points the assistant's
// settings at the endpoint; a test then sends a prompt and checks two records of the reply, the
// events on the page channel and the chat saved on disk. Where a tool call is wanted, the chat is
// seeded with an example of one. The two stop tests send from a second thread, because send
// returns only when the reply has ended.
struct Protocol {
  // Used as the suffix of the generated test names, so it must be unique and made of letters,
  // digits or underscores.
  const char* name;
  ai::ProviderKind provider;
  const char* path;  // added to the endpoint's address
};

class ModelEndpoint : public AssistantFixture, public ::testing::WithParamInterface<Protocol> {
 protected:
  void SetUp() override {
    AssistantFixture::SetUp();
    const char* url = std::getenv("ORVENDIX_TEST_LLM_URL");
    if (!url) GTEST_SKIP() << "ORVENDIX_TEST_LLM_URL is not set (scripts/test-env starts the model endpoint)";
    with_keys();
    // A skip or fatal failure inside a called function leaves only that function. Without this
    // check SetUp would carry on and configure an assistant that is not ready.
    if (HasFatalFailure() || IsSkipped()) return;
    use(GetParam().provider, std::string(url) + GetParam().path);
    ai->set_view(focus());
  }
  ai::Chat stored(const std::string& id) {
    // Reads through a new ChatStore, so the tests see what reached the disk and not what the
    // assistant holds in memory. A failed load is recorded and gives an empty chat, which the size
    // checks then reject.
    auto chat = ai::ChatStore(ai->chats_dir()).load(id);
    EXPECT_TRUE(chat.ok());
    return chat.ok() ? *chat : ai::Chat{};
  }
};

TEST_P(ModelEndpoint, StreamsAnAnswerAndSavesTheChat) {
  ai->set_view(focus());
  Reply r = send("Say hello in one short sentence.");
  ASSERT_TRUE(r.ok) << json::serialize(r.result);
  auto types = r.types();
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(types.front(), "chat");
  EXPECT_EQ(types.back(), "end");  // the channel is closed after done
  EXPECT_EQ(types[types.size() - 2], "done");
  EXPECT_EQ(r.count("error"), 0u) << r.dump();
  // A single text event would mean the answer was held back and sent whole.
  EXPECT_GE(r.count("text"), 2u) << "the answer arrives in pieces";

  // The command's result is the id of the chat, the same one the first event announced. It also
  // names the chat's file.
  std::string id(r.result.as_string());
  EXPECT_EQ(r.events.front().at("id"), r.result.as_string());
  ai::Chat chat = stored(id);
  EXPECT_EQ(chat.context, "local › shop.orders");
  ASSERT_EQ(chat.items.size(), 2u);
  EXPECT_EQ(std::get<ai::UserItem>(chat.items[0]).text, "Say hello in one short sentence.");
  // The pieces joined together must equal the saved answer, so no text may be lost or doubled
  // between the channel and the file.
  EXPECT_EQ(std::get<ai::AssistantItem>(chat.items[1]).text, r.text());
  // The conversation kept for the model: the prompt and the answer, with its provenance.
  ASSERT_EQ(chat.messages.size(), 2u);
  EXPECT_EQ(chat.messages[1].at("role").as_string(), "assistant");
  EXPECT_EQ(chat.messages[1].at("origin").at("provider").as_string(), ai::to_string(GetParam().provider));
  auto mode = std::filesystem::status(ai->chats_dir() / (id + ".json")).permissions();
  // Masking with all keeps the comparison exact: the owner may read and write, and group and
  // others get nothing.
  EXPECT_EQ(mode & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // A second reply continues the chat with the first one's conversation.
  Reply again = send("And once more.", id);
  ASSERT_TRUE(again.ok);
  // Two prompts and two answers. A count of 2 would mean the second reply had replaced the
  // conversation instead of extending it.
  EXPECT_EQ(stored(id).messages.size(), 4u);
}

TEST_P(ModelEndpoint, ToolCallRunsAgainstTheServerAndTheReplyEnds) {
  if (!connect_test_server()) GTEST_SKIP() << "ORVENDIX_TEST_MONGO_URI is not set";
  // The seeded conversation already answers this same prompt with a call to list_databases, which
  // leads a small model to make the call again.
  std::string id = chat_with(few_shot("List the databases.", "list_databases", "{}", "[{\"name\": \"shop\"}]"));
  Reply r = send("List the databases.", id);
  ASSERT_TRUE(r.ok) << json::serialize(r.result);
  EXPECT_EQ(r.count("error"), 0u) << r.dump();
  // pending, running, done: the tool ran on the server and its result went back to the model.
  std::vector<std::string> statuses;
  for (const auto& e : r.events)
    if (is_type(e, "tool")) {
      EXPECT_EQ(e.at("item").at("tool").as_string(), "list_databases");
      statuses.push_back(std::string(e.at("item").at("status").as_string()));
    }
  // The whole sequence is compared, so a repeated status, or a second tool call by the model,
  // fails the test too.
  EXPECT_EQ(statuses, (std::vector<std::string>{"pending", "running", "done"})) << r.dump();
  ai::Chat chat = stored(id);
  const ai::ToolItem* item = nullptr;
  // No early exit, so the last tool item in the chat is the one examined.
  for (const auto& i : chat.items)
    if (auto* t = std::get_if<ai::ToolItem>(&i)) item = t;
  ASSERT_TRUE(item);
  EXPECT_EQ(item->status, ai::ToolStatus::done);
  json::error_code ec;
  // With an error code the parser does not throw. Text that is not JSON gives a null value, and
  // the check fails with the output printed.
  EXPECT_TRUE(json::parse(*item->output, ec).is_array()) << *item->output;
  // The tool result in the conversation is fenced and labelled as the server's data, and a turn
  // after it ended the reply.
  std::string messages = json::serialize(chat.messages);
  EXPECT_NE(messages.find("toolresult"), std::string::npos);
  EXPECT_NE(messages.find("data from the database server"), std::string::npos);
  // The last message being the assistant's shows that the model was asked again after the tool
  // result.
  EXPECT_EQ(chat.messages.back().at("role").as_string(), "assistant");
}

// A model that once wrote arguments that are not JSON, or called a tool it was not offered,
// leaves that call in the conversation; the chat goes on answering afterwards (the model server
// reads back every earlier call).
TEST_P(ModelEndpoint, AChatWithAMistakenCallGoesOn) {
  struct Case {
    const char* tool;
    json::object function;
    const char* result;
  } cases[] = {
      {"find", json::object{{"name", "find"}, {"arguments", json::object{}}, {"invalid_arguments", "{filter: "}},
       "The arguments were not valid JSON: {filter: "},
      {"drop_database", json::object{{"name", "drop_database"}, {"arguments", json::object{{"database", "shop"}}}},
       "There is no tool named 'drop_database'; call only the tools offered."},
  };
  for (const auto& c : cases) {
    // The call and its result carry the same id, which is how the result is matched to the call it
    // answers.
    json::object id{{"provider", "call_0"}};
    llm::Messages history;
    history.push_back(llm::user_text("Find the orders."));
    // In the first case the unreadable text is kept in invalid_arguments, while arguments stays an
    // empty object. The history can then be sent on as valid JSON.
    history.push_back(json::object{
        {"role", "assistant"},
        {"content", json::array{json::object{{"type", "toolcall"}, {"id", id}, {"function", c.function}}}}});
    history.push_back(json::object{
        {"role", "user"},
        {"content", json::array{json::object{{"type", "toolresult"},
                                             {"call", id},
                                             {"name", c.tool},
                                             {"content", json::array{json::object{{"type", "text"}, {"text", c.result}}}},
                                             {"is_error", true}}}}});
    // Ends the seeded history with an assistant turn, so the mistaken call is already answered and
    // the next prompt opens a new turn.
    history.push_back(llm::assistant_text("Sorry."));
    std::string chat = chat_with(history);
    Reply r = send("Say hello in one short sentence.", chat);
    ASSERT_TRUE(r.ok) << c.tool << ": " << json::serialize(r.result);
    EXPECT_EQ(r.count("error"), 0u) << c.tool << ": " << r.dump();
    EXPECT_GE(r.count("text"), 1u) << c.tool << ": " << r.dump();
  }
}

TEST_P(ModelEndpoint, StopEndsTheStreamAtOnce) {
  // The future comes from std::async, so its destructor waits for the task. A failed ASSERT below
  // therefore still waits for send to return before the test ends.
  auto reply = std::async(std::launch::async, [&] {
    return send("Write a very long story about a database administrator, with many chapters.");
  });
  // Waiting for the first text makes sure the stop lands in the middle of an answer. The later
  // check that some text was saved depends on it.
  ASSERT_TRUE(wait_for("text"));
  std::string id;
  // send has not returned yet, so the id is taken from the chat event already on the channel.
  for (const auto& m : app->channel_messages(channel_id))
    if (is_type(m, "chat")) id = m.at("id").as_string();
  auto stopped_at = std::chrono::steady_clock::now();
  auto [ok, value] = call(app, "ai_stop", {{"chatId", id}});
  EXPECT_TRUE(ok);
  ASSERT_EQ(reply.wait_for(10s), std::future_status::ready) << "the stop did not end the reply";
  auto took = std::chrono::steady_clock::now() - stopped_at;
  Reply r = reply.get();
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.count("error"), 0u);
  // A stop ends the reply the ordinary way, with one done and no error.
  EXPECT_EQ(r.count("done"), 1u);
  // The ten seconds above only catch a reply that hangs; this is the real limit on how long a stop
  // may take.
  EXPECT_LT(took, 5s);
  ai::Chat chat = stored(id);
  ASSERT_EQ(chat.items.size(), 2u);
  EXPECT_FALSE(std::get<ai::AssistantItem>(chat.items[1]).text.empty());
  // The list of runs is shared with the threads that answer, so it is read under its mutex. The
  // stopped run must have left it by the time send returned.
  std::lock_guard lock(ai->runs_mutex);
  EXPECT_TRUE(ai->runs.empty());
}

TEST_P(ModelEndpoint, StopDeniesTheWaitingApproval) {
  if (!connect_test_server()) GTEST_SKIP() << "ORVENDIX_TEST_MONGO_URI is not set";
  // Sets the address again from the current settings and switches to ask, so that the tool call
  // waits for a decision instead of running.
  use(GetParam().provider, ai->settings().openai_base_url, ai::ApprovalMode::ask);
  std::string id = chat_with(few_shot("Count the documents of shop.orders.", "count_documents",
                                      R"({"database": "shop", "collection": "orders"})", "3"));
  auto reply = std::async(std::launch::async, [&] { return send("Count the documents of shop.orders.", id); });
  ASSERT_TRUE(wait_for("approval"));
  EXPECT_EQ(ai->approvals().size(), 1u);
  auto [ok, value] = call(app, "ai_stop", {{"chatId", id}});
  EXPECT_TRUE(ok);
  // Checked before waiting for the reply, so ai_stop must have emptied the list by the time it
  // returns.
  EXPECT_EQ(ai->approvals().size(), 0u);
  ASSERT_EQ(reply.wait_for(10s), std::future_status::ready);
  Reply r = reply.get();
  ASSERT_TRUE(r.ok) << json::serialize(r.result);
  std::string last_status;
  for (const auto& e : r.events)
    if (is_type(e, "tool")) last_status = e.at("item").at("status").as_string();
  // The tool item must not stay pending in the chat: the stop counts as a refusal, and the reply
  // still ends without an error.
  EXPECT_EQ(last_status, "denied");
  EXPECT_EQ(r.count("error"), 0u);
}

TEST_P(ModelEndpoint, ConnectionTestAnswers) {
  const char* url = std::getenv("ORVENDIX_TEST_LLM_URL");
  // SetUp skips the test when the variable is unset, so url is not null here.
  std::string base = std::string(url) + GetParam().path;
  // The settings are handed over in the call, with spaces around the address and the key as a user
  // might paste them. The test connection has to succeed all the same.
  json::object settings{{"provider", ai::to_string(GetParam().provider)},
                        {"models", json::object{{"anthropic", "smollm2"}, {"openai", "smollm2"}, {"ollama", "smollm2"}}},
                        {"openaiBaseUrl", "  " + base + "  "},
                        {"ollamaBaseUrl", base},
                        {"approval", "ask"},
                        {"mcpEnabled", false},
                        {"mcpPort", 47822}};
  auto before = ai->settings();
  auto [ok, answer] = call(app, "ai_test", {{"settings", settings}, {"apiKey", " typed-key "}});
  ASSERT_TRUE(ok) << json::serialize(answer);
  EXPECT_TRUE(answer.is_string());
  // Trying out settings must not save them: the assistant keeps the ones it had before the call.
  EXPECT_EQ(ai->settings(), before);
}

// The OpenAI address gets "/v1" and the Anthropic one nothing, because each protocol adds its own
// path to a different base. Another protocol needs only one more value here.
INSTANTIATE_TEST_SUITE_P(Protocols, ModelEndpoint,
                         ::testing::Values(Protocol{"OpenAI", ai::ProviderKind::openai, "/v1"},
                                           Protocol{"Anthropic", ai::ProviderKind::anthropic, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvendix::test_support
