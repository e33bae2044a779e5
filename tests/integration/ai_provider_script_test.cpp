// Provider failures and shapes that a real endpoint cannot be made to produce on demand, played
// by a scripted server on loopback (the real endpoint covers the main paths: tests/model/).
#include "support/assistant_fixture.h"
#include "support/closed_port.h"
#include "support/scripted_provider.h"

#include "ai/engine.h"
#include "platform/llm/transport.h"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

namespace orvendix::test_support {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using Piece = ScriptedProvider::Piece;

std::string sse(const std::string& data) { return "data: " + data + "\n\n"; }
std::string chunk(const std::string& delta, const std::string& finish = "null") {
  return sse(R"({"id":"r1","model":"m","choices":[{"index":0,"delta":)" + delta + R"(,"finish_reason":)" + finish + "}]}");
}

class ScriptedReplies : public AssistantFixture {
 protected:
  // One reply from an Ollama provider at `server`; the error event's object (null without one).
  json::value error_of(const std::string& base) {
    use(ai::ProviderKind::ollama, base);
    last = send("hello");
    EXPECT_TRUE(last.ok) << json::serialize(last.result);
    EXPECT_EQ(last.count("done"), 1u) << last.dump();
    for (const auto& e : last.events)
      if (is_type(e, "error")) return e.at("error");
    return nullptr;
  }
  Reply last;
};

TEST_F(ScriptedReplies, ErrorStatusesAndBrokenStreams) {
  struct Case {
    const char* name;
    std::vector<Piece> script;
    AppError expected;
  } cases[] = {
      {"401 with the provider's JSON message",
       {{ScriptedProvider::response(401, "application/json", R"({"error":{"message":"Incorrect API key","type":"auth"}})")}},
       AppError("ai.http").with("provider", "Ollama").with("status", "401").detail("Incorrect API key")},
      {"500 with an HTML page",
       {{ScriptedProvider::response(500, "text/html", "<html><body>Internal error</body></html>")}},
       AppError("ai.http").with("provider", "Ollama").with("status", "500").detail("the provider answered HTTP 500")},
      {"502 from a proxy",
       {{ScriptedProvider::response(502, "text/plain", "Bad Gateway")}},
       AppError("ai.http").with("provider", "Ollama").with("status", "502").detail("the provider answered HTTP 502")},
      {"Ollama's own error shape",
       {{ScriptedProvider::response(404, "application/json", R"({"error":"model \"smollm2\" not found, try pulling it first"})")}},
       AppError("ai.http").with("provider", "Ollama").with("status", "404").detail("the provider answered HTTP 404")},
      {"a stream closed in the middle of the answer",
       {{ScriptedProvider::stream_head() + chunk(R"({"content":"Half an "})")}, {chunk(R"({"content":"answer"})"), 50ms}},
       AppError("ai.interrupted").with("provider", "Ollama").detail("the provider's stream ended before the answer was complete")},
  };
  for (auto& c : cases) {
    ScriptedProvider provider(c.script);
    json::value error = error_of(provider.url() + "/v1");
    EXPECT_EQ(json::serialize(error), json::serialize(c.expected.to_value())) << c.name;
    auto chat = ai::ChatStore(ai->chats_dir()).load(std::string(last.result.as_string()));
    ASSERT_TRUE(chat.ok());
    if (std::string_view(c.name).starts_with("a stream")) {
      // What arrived before the cut is shown and kept.
      EXPECT_EQ(last.text(), "Half an answer");
      EXPECT_EQ(std::get<ai::AssistantItem>(chat->items.back()).text, "Half an answer");
    }
  }
}

TEST_F(ScriptedReplies, NoServerAndNoFirstByte) {
  std::string refused = "http://127.0.0.1:" + std::to_string(closed_port()) + "/v1";
  EXPECT_EQ(error_of(refused).at("code").as_string(), "ai.unreachable");
  EXPECT_EQ(error_of(refused).at("params").at("url").as_string(), refused) << "the address as the settings hold it";

  auto saved = llm::timeouts();
  llm::set_timeouts({std::chrono::milliseconds(2000), std::chrono::milliseconds(1000)});
  ScriptedProvider slow({{ScriptedProvider::stream_head(), 5000ms}});
  json::value error = error_of(slow.url() + "/v1");
  llm::set_timeouts(saved);
  EXPECT_EQ(error.at("code").as_string(), "ai.unreachable") << json::serialize(error);
}

TEST_F(ScriptedReplies, StopsOfTheModelAreReportedAfterTheAnswer) {
  struct Case {
    const char* finish;
    const char* code;
  } cases[] = {{R"("length")", "ai.truncated"}, {R"("content_filter")", "ai.refused"}, {R"("stop")", nullptr}};
  for (const auto& c : cases) {
    ScriptedProvider provider({{ScriptedProvider::stream_head() + chunk(R"({"content":"Part"})") +
                                chunk(R"({"content":" two"})", c.finish) + sse("[DONE]")}});
    json::value error = error_of(provider.url() + "/v1");
    EXPECT_EQ(last.text(), "Part two");
    if (c.code) EXPECT_EQ(error.at("code").as_string(), c.code) << c.finish;
    else EXPECT_TRUE(error.is_null()) << json::serialize(error);
    EXPECT_EQ(error.is_null() ? json::value(nullptr) : error.at("detail"), json::value(nullptr));
  }
}

TEST_F(ScriptedReplies, OllamaToolCallShapesAndTheRequestSent) {
  // Ollama sends a whole call in one chunk, without an index, and may give the arguments as an
  // object; the second request answers the tool's result.
  ScriptedProvider provider(std::vector<std::vector<Piece>>{
      {{ScriptedProvider::stream_head() +
        chunk(R"({"tool_calls":[{"id":"call_9","function":{"name":"get_user_view","arguments":{}}}]})", R"("tool_calls")") +
        sse("[DONE]")}},
      {{ScriptedProvider::stream_head() + chunk(R"({"content":"A documents tab."})", R"("stop")") + sse("[DONE]")}}});
  use(ai::ProviderKind::ollama, provider.url() + "/v1/");
  ai->set_view(json::object{{"screen", "Documents"}});
  Reply r = send("What do I see?");
  ASSERT_TRUE(r.ok);
  auto requests = provider.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(r.count("error"), 0u) << r.dump();
  EXPECT_NE(requests[0].find("POST /v1/chat/completions"), std::string::npos);
  EXPECT_EQ(requests[0].find("Authorization"), std::string::npos) << "Ollama gets no key";
  EXPECT_NE(requests[0].find("\"stream\":true"), std::string::npos);
  EXPECT_NE(requests[1].find(R"("role":"tool","tool_call_id":"call_9")"), std::string::npos) << requests[1];
  std::vector<std::string> statuses;
  for (const auto& e : r.events)
    if (is_type(e, "tool")) statuses.push_back(std::string(e.at("item").at("status").as_string()));
  EXPECT_EQ(statuses, (std::vector<std::string>{"pending", "running", "done"}));
}

TEST_F(ScriptedReplies, ToolCallArgumentsKeepTheChatReadable) {
  std::string deep;
  for (int i = 0; i < 30; ++i) deep += "{\\\"a\\\": ";
  deep += "1" + std::string(30, '}');
  struct Case {
    const char* name;
    std::string arguments;  // as the stream carries them, inside a JSON string
    bool answered;          // the tool ran (else the model is told the arguments were not valid JSON)
  } cases[] = {
      // A number no double holds reads as infinity, which JSON cannot write: taken as it stood,
      // the call went into the chat file as a bare Infinity and the chat no longer opened.
      {"a number of 400 digits", "{\\\"n\\\": " + std::string(400, '9') + "}", false},
      // Arguments nested as deep as a model's answer may be sit deeper still in the chat file.
      {"arguments nested 30 deep", "{\\\"x\\\": " + deep + "}", true},
  };
  for (const auto& c : cases) {
    ScriptedProvider provider(std::vector<std::vector<Piece>>{
        {{ScriptedProvider::stream_head() +
          chunk(R"({"tool_calls":[{"index":0,"id":"call_1","function":{"name":"get_user_view","arguments":")" +
                    c.arguments + R"("}}]})",
                R"("tool_calls")") +
          sse("[DONE]")}},
        {{ScriptedProvider::stream_head() + chunk(R"({"content":"Done."})", R"("stop")") + sse("[DONE]")}}});
    use(ai::ProviderKind::ollama, provider.url() + "/v1");
    Reply r = send("What do I see?");
    ASSERT_TRUE(r.ok) << json::serialize(r.result);
    EXPECT_EQ(r.count("error"), 0u) << c.name << ": " << r.dump();
    ASSERT_EQ(provider.requests().size(), 2u) << c.name;
    EXPECT_EQ(provider.requests()[1].find("not valid JSON") == std::string::npos, c.answered) << c.name;
    std::string id(r.result.as_string());
    auto chat = ai::ChatStore(ai->chats_dir()).load(id);
    ASSERT_TRUE(chat.ok()) << c.name << ": " << chat.error().to_string();
    EXPECT_EQ(chat->messages.size(), 4u) << c.name;
    auto listed = ai::ChatStore(ai->chats_dir()).list();
    EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [&](const auto& s) { return s.id == id; })) << c.name;
  }
}

// A model that calls a tool it was not offered gets a failed result for that call and goes on
// (a real model cannot be made to do it on demand).
TEST_F(ScriptedReplies, ACallToAToolNotOfferedIsAnsweredAndTheReplyGoesOn) {
  ScriptedProvider provider(std::vector<std::vector<Piece>>{
      {{ScriptedProvider::stream_head() +
        chunk(R"({"tool_calls":[{"index":0,"id":"call_1","function":{"name":"drop_database","arguments":"{}"}}]})",
              R"("tool_calls")") +
        sse("[DONE]")}},
      {{ScriptedProvider::stream_head() + chunk(R"({"content":"Not possible."})", R"("stop")") + sse("[DONE]")}}});
  use(ai::ProviderKind::ollama, provider.url() + "/v1");
  Reply r = send("Drop the database.");
  ASSERT_TRUE(r.ok) << json::serialize(r.result);
  EXPECT_EQ(r.count("error"), 0u) << r.dump();
  EXPECT_EQ(r.count("done"), 1u) << r.dump();
  EXPECT_EQ(r.text(), "Not possible.");
  auto requests = provider.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[1].find(R"("role":"tool","tool_call_id":"call_1")"), std::string::npos) << requests[1];
  auto chat = ai::ChatStore(ai->chats_dir()).load(std::string(r.result.as_string()));
  ASSERT_TRUE(chat.ok());
  ASSERT_EQ(chat->messages.size(), 4u);
  const auto& result = chat->messages[2].at("content").at(0);
  EXPECT_EQ(result.at("type"), "toolresult");
  EXPECT_EQ(result.as_object().if_contains("is_error") ? result.at("is_error") : json::value(false), true);
}

TEST_F(ScriptedReplies, AnthropicStreamAndRefusal) {
  with_keys();
  if (IsSkipped()) return;
  auto event = [](const char* type, const std::string& data) { return std::string("event: ") + type + "\ndata: " + data + "\n\n"; };
  ScriptedProvider provider({{ScriptedProvider::stream_head() +
                              event("message_start", R"({"type":"message_start","message":{"id":"m1","model":"claude"}})") +
                              event("content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})") +
                              event("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"I can't"}})") +
                              event("message_delta", R"({"type":"message_delta","delta":{"stop_reason":"refusal"}})") +
                              event("message_stop", R"({"type":"message_stop"})")}});
  use(ai::ProviderKind::anthropic, provider.url());
  Reply r = send("hello");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.text(), "I can't");
  EXPECT_EQ(r.types(), (std::vector<std::string>{"chat", "text", "error", "done", "end"}));
  auto requests = provider.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].find("POST /v1/messages"), std::string::npos);
  EXPECT_NE(requests[0].find("x-api-key: sk-ant-test"), std::string::npos);
  EXPECT_NE(requests[0].find("anthropic-version: 2023-06-01"), std::string::npos);
}

TEST_F(ScriptedReplies, OneReplyAtATimePerChat) {
  ScriptedProvider provider({{ScriptedProvider::stream_head() + chunk(R"({"content":"slow"})")}, {sse("[DONE]"), 3000ms}});
  use(ai::ProviderKind::ollama, provider.url() + "/v1");
  Reply first = send("one");
  std::string id(first.result.as_string());
  channel_id = "ch2";
  auto running = std::async(std::launch::async, [&] { return send("two", id); });
  ASSERT_TRUE(wait_for("text", 10s));
  auto [ok, value] = call(app, "ai_send", send_args("three", id));
  EXPECT_FALSE(ok);
  EXPECT_EQ(value.at("code").as_string(), "ai.busy");
  EXPECT_TRUE(call(app, "ai_stop", {{"chatId", id}}).first);
  EXPECT_TRUE(running.get().ok);
}

// A chat deleted while its reply runs (the current one, or one left running in the background):
// the reply stops, and its end does not write the chat's file back.
TEST_F(ScriptedReplies, AChatDeletedWhileItsReplyRunsStopsAndStaysDeleted) {
  ScriptedProvider provider({{ScriptedProvider::stream_head() + chunk(R"({"content":"slow"})")},
                             {chunk(R"({"content":" and more"})", R"("stop")") + sse("[DONE]"), 3000ms}});
  use(ai::ProviderKind::ollama, provider.url() + "/v1");
  auto running = std::async(std::launch::async, [&] { return send("one"); });
  ASSERT_TRUE(wait_for("text", 10s));
  std::string id;
  for (const auto& m : app->channel_messages(channel_id))
    if (is_type(m, "chat")) id = m.at("id").as_string();
  ASSERT_FALSE(id.empty());
  EXPECT_TRUE(call(app, "ai_delete_chat", {{"id", id}}).first);
  Reply r = running.get();
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.text(), "slow") << r.dump();
  EXPECT_FALSE(std::filesystem::exists(ai->chats_dir() / (id + ".json")));
  auto [opened, value] = call(app, "ai_chat", {{"id", id}});
  EXPECT_FALSE(opened) << json::serialize(value);
  for (const auto& c : ai::ChatStore(ai->chats_dir()).list()) EXPECT_NE(c.id, id);
}

// A chat opened just as its reply ends shows the reply live or, once it is over, whole from its
// file: never the file as it was before the last answer.
TEST_F(ScriptedReplies, AChatOpenedAsItsReplyEndsHoldsTheLastAnswer) {
  std::optional<std::string> id;
  for (int round = 0; round < 20; ++round) {
    std::string n = std::to_string(round);
    ScriptedProvider provider({{ScriptedProvider::stream_head() + chunk(R"({"content":"Answer"})")},
                               {chunk(R"({"content":" number )" + n + R"("})", R"("stop")") + sse("[DONE]"), 100ms}});
    use(ai::ProviderKind::ollama, provider.url() + "/v1");
    channel_id = "round" + n;
    auto running = std::async(std::launch::async, [&] { return send("Say it.", id); });
    ASSERT_TRUE(wait_for("text", 10s));
    if (!id)
      for (const auto& m : app->channel_messages(channel_id))
        if (is_type(m, "chat")) id = std::string(m.at("id").as_string());
    ASSERT_TRUE(id);
    std::string answer = "Answer number " + n;
    bool ended = false;
    while (!ended) {
      ended = running.wait_for(0s) == std::future_status::ready;
      auto [opened, view] = call(app, "ai_chat", {{"id", *id}});
      ASSERT_TRUE(opened) << json::serialize(view);
      bool live = view.as_object().if_contains("running") && view.at("running") == true;
      if (!live) EXPECT_NE(json::serialize(view.at("items")).find(answer), std::string::npos) << "round " << n;
      if (HasFailure()) return;
    }
    EXPECT_TRUE(running.get().ok);
  }
}

TEST_F(ScriptedReplies, AWaitingApprovalStaysReachableWhenTheChatIsOpenedAgain) {
  // The model asks to insert; the second request (after the denial) answers in text.
  ScriptedProvider provider(std::vector<std::vector<Piece>>{
      {{ScriptedProvider::stream_head() +
        chunk(R"({"tool_calls":[{"index":0,"id":"call_1","function":{"name":"insert_documents","arguments":"{\"documents\": \"{n: 1}\"}"}}]})",
              R"("tool_calls")") +
        sse("[DONE]")}},
      {{ScriptedProvider::stream_head() + chunk(R"({"content":"Not inserted."})", R"("stop")") + sse("[DONE]")}}});
  if (!connect_test_server()) GTEST_SKIP() << "needs the test server of scripts/test-env";
  use(ai::ProviderKind::ollama, provider.url() + "/v1", ai::ApprovalMode::ask);
  ai->set_approval_timeout(20s);  // a failing check below must not hold the reply for ten minutes
  auto running = std::async(std::launch::async, [&] { return send("Insert {n: 1}"); });
  ASSERT_TRUE(wait_for("approval", 30s));
  std::string chat_id, request_id;
  for (const auto& m : app->channel_messages(channel_id)) {
    if (is_type(m, "chat")) chat_id = m.at("id").as_string();
    if (is_type(m, "approval")) request_id = m.at("requestId").as_string();
  }

  // The page forgot the reply (panel closed, another chat opened): the history says which chat
  // runs, and opening it gives the waiting approval and the reply's further messages.
  auto [listed, list] = call(app, "ai_chats", {});
  ASSERT_TRUE(listed);
  bool marked = false;
  for (const auto& c : list.as_array())
    if (c.at("id").as_string() == chat_id) marked = c.as_object().if_contains("running") && c.at("running") == true;
  EXPECT_TRUE(marked) << json::serialize(list);
  auto [opened, view] = call(app, "ai_chat", {{"id", chat_id}, {"onEvent", json::object{{"__channel", "reopened"}}}});
  ASSERT_TRUE(opened) << json::serialize(view);
  ASSERT_TRUE(view.as_object().if_contains("running")) << json::serialize(view);
  EXPECT_EQ(view.at("running"), true);
  ASSERT_EQ(view.at("approvals").as_array().size(), 1u) << json::serialize(view);
  EXPECT_EQ(view.at("approvals").at(0).at("requestId").as_string(), request_id);
  EXPECT_EQ(view.at("approvals").at(0).at("toolId").as_string(), "call_1");
  const auto& items = view.at("items").as_array();
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items.back().at("status").as_string(), "pending");

  // The answer given from the reopened chat reaches the call; a denial runs nothing.
  EXPECT_TRUE(call(app, "ai_approve", {{"requestId", request_id}, {"approved", false}}).first);
  Reply first = running.get();
  ASSERT_TRUE(first.ok) << json::serialize(first.result);
  std::vector<std::string> statuses, followed;
  for (const auto& m : app->channel_messages("reopened")) {
    followed.push_back(m.is_object() ? std::string(m.at("type").as_string()) : std::string(m.as_string()));
    if (is_type(m, "tool")) statuses.push_back(std::string(m.at("item").at("status").as_string()));
  }
  EXPECT_EQ(statuses, std::vector<std::string>{"denied"});
  ASSERT_GE(followed.size(), 2u);
  EXPECT_EQ(followed[followed.size() - 2], "done");
  EXPECT_EQ(followed.back(), "end");

  // Ended: the chat opens from its file again and takes the next message.
  auto [reopened, stored] = call(app, "ai_chat", {{"id", chat_id}});
  ASSERT_TRUE(reopened);
  EXPECT_FALSE(stored.as_object().if_contains("running") && stored.at("running") == true);
  EXPECT_EQ(stored.at("items").at(1).at("status").as_string(), "denied");
}

}  // namespace
}  // namespace orvendix::test_support
