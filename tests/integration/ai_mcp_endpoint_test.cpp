// The MCP endpoint over real HTTP on loopback: the checks made before any JSON is read (Host,
// Origin, token, content type, size), the JSON-RPC dispatch, and an approval whose client went
// away, and the listing of the approvals still waiting for a page that listens late. The official
// SDK client speaks to it in e2e/test_mcp.py.
#include "ai/commands.h"
#include "ai/flow.h"
#include "ai/mcp/server.h"
#include "ai/state.h"
#include "state.h"
#include "support/command_call.h"
#include "support/fake_app.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace orvendix::test_support {
namespace {

namespace json = boost::json;
namespace bhttp = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using namespace std::chrono_literals;

// Outcome of one HTTP exchange. A status of 0 means that no response could be read; `body` then
// holds the socket error's text instead of a reply. json() parses on each call and throws on a
// body that is not JSON, which fails the test that asked.
struct Answer {
  unsigned status = 0;
  std::string body;
  std::string content_type;
  json::value json() const { return json::parse(body); }
};

// Runs a real server for each test. SetUp stores the settings, applies them and reads back the
// port and token; the tests then talk to it over loopback sockets, while `ai`, `state` and `app`
// let them look at the same server from the inside.
class McpEndpoint : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep test processes running side by side, and the tests
    // within one, out of each other's folder.
    dir = std::filesystem::temp_directory_path() / ("orvendix-mcp-" + std::to_string(::getpid()) + "-" +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    app->data_folder = dir;
    app->manage(state);
    ai = ai::AiState::open(dir);
    app->manage(ai);
    ASSERT_TRUE(ai->change_settings([](ai::Settings& s) {
      s.mcp_enabled = true;
      // Port 0 names no fixed port, so the number in use is known only after apply() and is taken
      // from the view below.
      s.mcp_port = 0;
      s.approval = ai::ApprovalMode::ask;
    }));
    // Changing the settings and applying them are two steps: the running server follows the on/off
    // switch and the port through this call.
    ai::mcp::apply(app);
    auto view = ai::mcp_view(*ai);
    ASSERT_TRUE(view.running);
    port = view.port;
    token = view.token;
  }
  // The result of the settings change is discarded so that clean-up goes on regardless. The server
  // is switched off before its data folder is deleted.
  void TearDown() override {
    (void)ai->change_settings([](ai::Settings& s) { s.mcp_enabled = false; });
    ai::mcp::apply(app);
    std::filesystem::remove_all(dir);
  }

  // One request; `headers` replace the defaults (an empty value removes the header).
  Answer post(const std::string& body, std::map<std::string, std::string> headers = {},
              bhttp::verb verb = bhttp::verb::post, const std::string& target = "/mcp") {
    std::map<std::string, std::string> h{{"Host", "127.0.0.1:" + std::to_string(port)},
                                         {"Content-Type", "application/json"},
                                         {"Authorization", "Bearer " + token}};
    // Map keys are case-sensitive, so a default is dropped only when the caller spells the header
    // as above: {"Host", ""} removes it, whereas {"host", ""} would leave "Host" in place.
    for (auto& [k, v] : headers) h[k] = v;
    boost::asio::io_context io;
    tcp::socket socket(io);
    socket.connect({boost::asio::ip::address_v4::loopback(), port});
    // 11 is Beast's way of writing HTTP/1.1.
    bhttp::request<bhttp::string_body> req(verb, target, 11);
    for (auto& [k, v] : h)
      if (!v.empty()) req.set(k, v);
    req.body() = body;
    // Derives Content-Length from the body, so it has to come after the body is set.
    req.prepare_payload();
    boost::system::error_code ec;
    // The write's error is deliberately not examined: a server may refuse a 3 MiB body before
    // taking all of it, and its answer can still be there to read. The read below overwrites `ec`
    // and decides the outcome.
    bhttp::write(socket, req, ec);
    boost::beast::flat_buffer buffer;
    bhttp::response<bhttp::string_body> res;
    bhttp::read(socket, buffer, res, ec);
    if (ec) return {0, ec.message()};
    return {res.result_int(), res.body(), std::string(res[bhttp::field::content_type])};
  }
  // `params` and `id` are pasted in as raw JSON text, so a string id needs its own quotes and an
  // object id works as it is; `method` goes between quotes without escaping.
  Answer rpc(const std::string& method, const std::string& params = "{}", const std::string& id = "1") {
    return post(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":")" + method + R"(","params":)" + params + "}");
  }

  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::shared_ptr<ai::AiState> ai;
  std::filesystem::path dir;
  // Read anew on every request, so a test that restarts the server must update it before calling
  // post() or rpc() again.
  std::uint16_t port = 0;
  std::string token;
};

// Rows that break two rules at once pin the order of the checks: a foreign origin without a token
// gives 403, so the origin comes before the token; plain text without a token gives 401, so the
// token comes before the content type.
TEST_F(McpEndpoint, RequestsAreRefusedBeforeTheirBodyIsRead) {
  std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  struct Case {
    const char* name;
    std::map<std::string, std::string> headers;
    unsigned status;
  };
  std::string p = std::to_string(port);
  const Case cases[] = {
      {"served", {}, 200},
      {"no token", {{"Authorization", ""}}, 401},
      {"wrong token", {{"Authorization", "Bearer " + std::string(64, 'a')}}, 401},
      {"shorter token", {{"Authorization", "Bearer " + token.substr(1)}}, 401},
      {"longer token", {{"Authorization", "Bearer " + token + "0"}}, 401},
      {"lower-case scheme", {{"Authorization", "bearer " + token}}, 401},
      {"two spaces", {{"Authorization", "Bearer  " + token}}, 401},
      {"basic", {{"Authorization", "Basic " + token}}, 401},
      {"foreign origin", {{"Origin", "https://evil.example"}}, 403},
      {"origin that only begins like localhost", {{"Origin", "http://localhost.evil.example"}}, 403},
      {"origin null", {{"Origin", "null"}}, 403},
      {"origin with a path", {{"Origin", "http://localhost/"}}, 403},
      {"origin in another case", {{"Origin", "http://LOCALHOST"}}, 403},
      {"local origin with port", {{"Origin", "http://localhost:6274"}}, 200},
      {"local origin without port", {{"Origin", "http://127.0.0.1"}}, 200},
      {"rebinding host", {{"Host", "evil.example:" + p}}, 403},
      {"host at another port", {{"Host", "127.0.0.1:1"}}, 403},
      {"localhost host", {{"Host", "localhost:" + p}}, 200},
      {"no host", {{"Host", ""}}, 403},
      {"foreign origin and no token", {{"Origin", "https://evil.example"}, {"Authorization", ""}}, 403},
      {"plain text", {{"Content-Type", "text/plain"}}, 415},
      {"plain text without token", {{"Content-Type", "text/plain"}, {"Authorization", ""}}, 401},
      {"json with charset", {{"Content-Type", "application/json; charset=utf-8"}}, 200},
      {"a +json type", {{"Content-Type", "application/vnd.x+json"}}, 200},
  };
  // The row's name is printed with a failure, and EXPECT lets the remaining rows run.
  for (const auto& c : cases) EXPECT_EQ(post(ping, c.headers).status, c.status) << c.name;

  // 3,145,728 spaces are not JSON either, so 413 rather than 400 shows that the size limit acts
  // before the parser. The same body without a token gives 401: the token is checked earlier
  // still.
  auto too_large = post(std::string(3 * 1024 * 1024, ' '));
  EXPECT_EQ(too_large.status, 413u);
  // rfind with position 0 is a "starts with" test; the library's own wording after the prefix is
  // left open.
  EXPECT_EQ(too_large.body.rfind("Failed to buffer the request body", 0), 0u);
  EXPECT_EQ(post(std::string(3 * 1024 * 1024, ' '), {{"Authorization", ""}}).status, 401u);
  auto malformed = post("{");
  EXPECT_EQ(malformed.status, 400u);
  EXPECT_EQ(malformed.body.rfind("Failed to parse the request body as JSON: ", 0), 0u);
  // A complete value followed by more text is refused as well.
  EXPECT_EQ(post("{} x").status, 400u);
  EXPECT_EQ(post(ping, {}, bhttp::verb::get).status, 405u);
  EXPECT_EQ(post(ping, {}, bhttp::verb::delete_).status, 405u);
  EXPECT_EQ(post(ping, {}, bhttp::verb::post, "/other").status, 404u);
}

TEST_F(McpEndpoint, TheTokenInForceIsTheStoredOne) {
  std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  std::string old = token;
  // With the stored token emptied, an empty bearer value must not count as a match.
  ASSERT_TRUE(ai->change_settings([](ai::Settings& s) { s.mcp_token = vault::SecretString(); }));
  EXPECT_EQ(post(ping, {{"Authorization", "Bearer "}}).status, 401u);
  std::string fresh = ai::new_mcp_token();
  ASSERT_TRUE(ai->change_settings([&](ai::Settings& s) { s.mcp_token = vault::SecretString(fresh); }));
  // No ai::mcp::apply() comes between the change and these requests: a new token is in force at
  // once, and the old one stops working.
  EXPECT_EQ(post(ping, {{"Authorization", "Bearer " + old}}).status, 401u);
  EXPECT_EQ(post(ping, {{"Authorization", "Bearer " + fresh}}).status, 200u);
}

// A client whose connection stays open across a change of the server's settings: once the server
// is turned off or moved to another port, that connection is served no more.
TEST_F(McpEndpoint, AConnectionKeptOpenIsNotServedAfterTheServerIsTurnedOffOrMoved) {
  // `io` is declared before `socket` because the socket is built on it and must be destroyed
  // first. `buffer` lives as long as the connection, since a read may take in bytes beyond the
  // response it returns.
  struct Kept {
    boost::asio::io_context io;
    tcp::socket socket{io};
    boost::beast::flat_buffer buffer;
  };
  auto open_kept = [&] {
    auto k = std::make_unique<Kept>();
    k->socket.connect({boost::asio::ip::address_v4::loopback(), port});
    return k;
  };
  // The port the kept connection was opened to. The Host header is built from it, so it stays the
  // one that was accepted while the connection was served.
  std::uint16_t at = port;
  // Gives 0 when the exchange breaks off. The checks for "not 200" therefore accept a closed
  // connection as well as a refusal.
  auto ping = [&](Kept& k) -> unsigned {
    bhttp::request<bhttp::string_body> req(bhttp::verb::post, "/mcp", 11);
    req.set(bhttp::field::host, "127.0.0.1:" + std::to_string(at));
    req.set(bhttp::field::content_type, "application/json");
    req.set(bhttp::field::authorization, "Bearer " + token);
    req.keep_alive(true);
    req.body() = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    req.prepare_payload();
    boost::system::error_code ec;
    bhttp::write(k.socket, req, ec);
    bhttp::response<bhttp::string_body> res;
    if (!ec) bhttp::read(k.socket, k.buffer, res, ec);
    return ec ? 0 : res.result_int();
  };
  auto turned_off = open_kept();
  // Proves that the server had taken up this connection; without it, the failure expected after
  // the switch-off would show nothing.
  ASSERT_EQ(ping(*turned_off), 200u);
  ASSERT_TRUE(ai->change_settings([](ai::Settings& s) { s.mcp_enabled = false; }));
  ai::mcp::apply(app);
  EXPECT_NE(ping(*turned_off), 200u);

  ASSERT_TRUE(ai->change_settings([](ai::Settings& s) { s.mcp_enabled = true; }));
  ai::mcp::apply(app);
  // The setting is still port 0, so the restarted server may listen on a different number than
  // before.
  port = ai::mcp_view(*ai).port;
  at = port;
  auto moved = open_kept();
  ASSERT_EQ(ping(*moved), 200u);
  {  // another free port
    boost::asio::io_context io;
    // Binding to port 0 lets the system pick a free port. The server still listens on `at` at this
    // moment, so the pick differs from it.
    tcp::acceptor probe(io, {boost::asio::ip::address_v4::loopback(), 0});
    std::uint16_t fresh = probe.local_endpoint().port();
    // Released before the server is told to use the number, as the probe would otherwise hold the
    // port itself.
    probe.close();
    ASSERT_TRUE(ai->change_settings([fresh](ai::Settings& s) { s.mcp_port = fresh; }));
  }
  ai::mcp::apply(app);
  ASSERT_TRUE(ai::mcp_view(*ai).running);
  ASSERT_NE(ai::mcp_view(*ai).port, at);
  EXPECT_NE(ping(*moved), 200u);
}

TEST_F(McpEndpoint, JsonRpcDispatch) {
  auto pong = post(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
  EXPECT_EQ(pong.body, R"({"jsonrpc":"2.0","id":1,"result":{}})");
  EXPECT_EQ(pong.content_type, "application/json");
  // Input that calls for no reply gets 202 and an empty body: messages without an id, an empty
  // batch, and a value that is not an object.
  for (const char* quiet : {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", "[]", "42",
                            R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"insert_documents"}})"}) {
    auto a = post(quiet);
    EXPECT_EQ(a.status, 202u) << quiet;
    EXPECT_EQ(a.body, "") << quiet;
  }
  EXPECT_EQ(ai->approvals().size(), 0u);  // a tools/call without id runs nothing
  // Three entries give two replies: the middle one has no id and leaves no gap or null in the
  // array.
  auto batch = post(R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","method":"x"},)"
                    R"({"jsonrpc":"2.0","id":2,"method":"ping"}])");
  EXPECT_EQ(batch.body, R"([{"jsonrpc":"2.0","id":1,"result":{}},{"jsonrpc":"2.0","id":2,"result":{}}])");
  std::string many = "[";
  // Each entry is 24 characters plus a comma, about 1.5 MB in all, which stays under the size that
  // is refused with 413. The entries carry no "jsonrpc" member and are answered all the same.
  for (int i = 0; i < 60000; ++i) many += std::string(i ? "," : "") + R"({"id":1,"method":"ping"})";
  auto replies = post(many + "]");
  ASSERT_EQ(replies.status, 200u);
  EXPECT_EQ(replies.json().as_array().size(), 60000u);
  EXPECT_EQ(rpc("resources/list").body,
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"method not found: resources/list"}})");
  // An id that is present but null still asks for a reply, unlike a missing one, and an absent
  // method is reported as an empty name.
  EXPECT_EQ(post(R"({"id":null})").body,
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32601,"message":"method not found: "}})");
  EXPECT_EQ(rpc("ping", "{}", R"({"k":[1]})").json().at("id"), json::parse(R"({"k":[1]})"));
  // An unknown tool is a JSON-RPC error (-32602, invalid params), not a result with "isError" set,
  // which is how a denied call comes back.
  for (const char* name : {"drop_database", "Find"})
    EXPECT_EQ(rpc("tools/call", std::string(R"({"name":")") + name + "\"}").json().at("error"),
              json::parse(std::string(R"({"code":-32602,"message":"unknown tool: )") + name + "\"}"));

  // A supported protocol version is echoed; an unknown one such as 1999-01-01 is answered with
  // 2025-06-18.
  auto init = rpc("initialize", R"({"protocolVersion":"2025-03-26","capabilities":{}})").json().at("result");
  EXPECT_EQ(init.at("protocolVersion"), "2025-03-26");
  EXPECT_EQ(json::serialize(init.at("capabilities")), R"({"tools":{"listChanged":false}})");
  EXPECT_EQ(json::serialize(init.at("serverInfo")), R"({"name":"orvendix","version":")" ORVENDIX_VERSION R"("})");
  // The trailing space is part of the text: the sentence about the user's view is appended
  // straight after it once a view is set.
  EXPECT_TRUE(init.at("instructions").as_string().ends_with("There are no delete tools. "));
  EXPECT_EQ(rpc("initialize", R"({"protocolVersion":"1999-01-01"})").json().at("result").at("protocolVersion"),
            "2025-06-18");
  ai->set_view(json::object{{"connectionName", "Local"}, {"connId", "c1"}});
  EXPECT_TRUE(rpc("initialize", "null").json().at("result").at("instructions").as_string().ends_with(
      R"(There are no delete tools. The user is looking at connection "Local" (connection_id c1).)"));

  auto tools = rpc("tools/list", R"({"cursor":"x"})").json().at("result");
  // The full list comes in one page whatever the cursor says. The count has to be changed here
  // whenever a tool is added or removed.
  ASSERT_EQ(tools.at("tools").as_array().size(), 20u);
  EXPECT_EQ(tools.at("tools").at(0).as_object().begin()->key(), "name");
  EXPECT_FALSE(tools.as_object().contains("nextCursor"));

  // The tool's result travels as JSON text inside a string, so an empty list of connections is the
  // text "[]".
  auto listed = post(R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"list_connections"}})").json();
  EXPECT_EQ(json::serialize(listed.at("result")), R"({"content":[{"type":"text","text":"[]"}],"isError":false})");
  // The same call is also reported to the user interface; its last event carries the finished
  // item.
  auto events = app->events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.back().first, "agent-activity");
  auto item = events.back().second.at("item");
  EXPECT_EQ(item.at("status"), "done");
  EXPECT_EQ(item.at("source"), "mcp");
  EXPECT_EQ(item.at("id").as_string().size(), 40u);
  EXPECT_EQ(std::string(item.at("id").as_string()).substr(0, 4), "mcp-");
}

TEST_F(McpEndpoint, AnApprovalWhoseClientWentAwayIsClosed) {
  // The request's arguments name no connection, yet the announced target is c1, the only one
  // registered. Nothing needs to listen at port 1, as the call ends while it waits for approval.
  state->add_connection("c1", ActiveConnection{"test", "mongodb://127.0.0.1:1/", nullptr});
  std::thread client([&] {
    boost::asio::io_context io;
    tcp::socket socket(io);
    socket.connect({boost::asio::ip::address_v4::loopback(), port});
    bhttp::request<bhttp::string_body> req(bhttp::verb::post, "/mcp", 11);
    req.set(bhttp::field::host, "127.0.0.1:" + std::to_string(port));
    req.set(bhttp::field::content_type, "application/json");
    req.set(bhttp::field::authorization, "Bearer " + token);
    req.body() = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"insert_documents",)"
                 R"("arguments":{"database":"d","collection":"c","documents":"{a: 1}"}}})";
    req.prepare_payload();
    bhttp::write(socket, req);
    // Waits up to 5 seconds (500 rounds of 10 ms) for the approval to exist. Closing sooner would
    // test a dropped request instead of an abandoned wait.
    for (int i = 0; i < 500 && ai->approvals().size() == 0; ++i) std::this_thread::sleep_for(10ms);
    socket.close();  // the client gives up while the card waits
  });
  client.join();
  for (int i = 0; i < 500 && ai->approvals().size() != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ai->approvals().size(), 0u);
  std::vector<std::string> seen;
  json::value request;
  for (int i = 0; i < 500 && seen.size() < 2; ++i) {  // the final item follows the removal
    std::this_thread::sleep_for(10ms);
    // events() gives the whole history each time, so the list is rebuilt in every round; otherwise
    // "pending" would be counted again and again.
    seen.clear();
    for (auto& [name, payload] : app->events()) {
      if (name == "agent-approval") request = payload;
      if (name == "agent-activity") seen.push_back(std::string(payload.at("item").at("status").as_string()));
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"pending", "denied"}));
  ASSERT_TRUE(request.is_object());
  EXPECT_EQ(json::serialize(request.at("target")),
            R"({"connectionId":"c1","connectionName":"test","database":"d","collection":"c"})");
  EXPECT_EQ(request.at("arguments").at("documents"), "{a: 1}");
}

// A page whose listeners came after the announcements (the window's first moment, or a page
// loaded again) asks for the MCP approvals still waiting: it gets each as "agent-approval" carried
// it, oldest first, and one settled meanwhile no longer. An assistant chat's wait reaches its page
// through the chat (ai_chat) and is not listed.
TEST_F(McpEndpoint, TheApprovalsStillWaitingAreListedAsTheyWereAnnounced) {
  state->add_connection("c1", ActiveConnection{"test", "mongodb://127.0.0.1:1/", nullptr});
  // Waits until exactly `n` approvals are open, whether the count is rising or falling, and gives
  // false after about 5 seconds.
  auto waiting = [&](std::size_t n) {
    for (int i = 0; i < 500 && ai->approvals().size() != n; ++i) std::this_thread::sleep_for(10ms);
    return ai->approvals().size() == n;
  };
  struct Client {
    boost::asio::io_context io;
    tcp::socket socket{io};
  };
  // Returns without reading a response, since none comes until the approval is settled. The caller
  // must keep the returned client: destroying it closes the socket, which withdraws the approval.
  auto ask = [&](const std::string& name, const std::string& arguments) {
    auto c = std::make_unique<Client>();
    c->socket.connect({boost::asio::ip::address_v4::loopback(), port});
    bhttp::request<bhttp::string_body> req(bhttp::verb::post, "/mcp", 11);
    req.set(bhttp::field::host, "127.0.0.1:" + std::to_string(port));
    req.set(bhttp::field::content_type, "application/json");
    req.set(bhttp::field::authorization, "Bearer " + token);
    req.body() = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" + name + R"(","arguments":)" +
                 arguments + "}}";
    req.prepare_payload();
    bhttp::write(c->socket, req);
    return c;
  };
  // A failed command is recorded as a test failure and read as an empty list, so the comparisons
  // after it can still run.
  auto listed = [&] {
    auto [ok, value] = call(app, "ai_approvals", {});
    EXPECT_TRUE(ok) << json::serialize(value);
    return value.is_array() ? value.as_array() : json::array{};
  };
  EXPECT_EQ(listed(), json::array{});

  auto first = ask("insert_documents", R"({"database":"d","collection":"c","documents":"{a: 1}"})");
  // The second request is sent only once the first is waiting; sent together, they could be
  // registered in either order and the check of the order would be left to chance.
  ASSERT_TRUE(waiting(1));
  auto second = ask("update_documents", R"({"database":"d","collection":"c","filter":"{a: 1}","update":"{$set: {b: 2}}"})");
  ASSERT_TRUE(waiting(2));
  // The assistant's own wait, through the same flow.
  ai::FlowHost chat;
  chat.item_id = "t1";
  // The name by which deny_chat() finds this wait at the end of the test.
  chat.chat_id = "chat-1";
  ai::execute(app, {"t1", "insert_documents", json::parse(R"({"database":"d","collection":"c","documents":"{}"})")},
              chat, [](ai::ToolOutcome) {});
  ASSERT_TRUE(waiting(3));

  json::array announced;
  for (auto& [name, payload] : app->events())
    if (name == "agent-approval") announced.push_back(payload);
  // Three approvals are waiting but only two were announced: the chat's own wait raises no
  // "agent-approval" event.
  ASSERT_EQ(announced.size(), 2u);
  EXPECT_EQ(listed(), announced);  // the same fields, in the order they were asked
  EXPECT_EQ(announced.at(0).at("item").at("tool"), "insert_documents");
  EXPECT_EQ(announced.at(0).at("item").at("status"), "pending");

  // Denied from its card: the client gets its answer and the listing drops it.
  std::string id(announced.at(0).at("requestId").as_string());
  EXPECT_TRUE(call(app, "ai_approve", {{"requestId", id}, {"approved", false}}).first);
  boost::beast::flat_buffer buffer;
  bhttp::response<bhttp::string_body> res;
  // Blocks until the server answers the first client, which the denial above makes possible.
  bhttp::read(first->socket, buffer, res);
  EXPECT_TRUE(json::parse(res.body()).at("result").at("isError").as_bool()) << res.body();
  auto rest = listed();
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest.at(0), announced.at(1));

  // The client that gives up takes its wait out of the listing; the chat's stop ends its own.
  second->socket.close();
  // From two to one: the second client's wait is gone and the chat's remains, which the listing
  // leaves out, so it is empty although one approval is still open.
  ASSERT_TRUE(waiting(1));
  EXPECT_EQ(listed(), json::array{});
  EXPECT_EQ(ai->approvals().deny_chat("chat-1"), 1u);
}

}  // namespace
}  // namespace orvendix::test_support
