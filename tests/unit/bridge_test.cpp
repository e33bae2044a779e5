/*
 * Checks both directions of the traffic between the page and the application. Incoming text is
 * decoded from a stamped envelope, then routed by origin, frame and command name. Outgoing events
 * are wrapped into a script that must carry them unchanged, and a PageChannel numbers its messages
 * and marks its end. The channel hands its text to a callback, so the tests collect what it
 * delivers without a page.
 */
#include "platform/desktop/bridge.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

using namespace orvendix::desktop;
namespace json = boost::json;

namespace {

// Builds the stamped envelope. The page's message goes in as a string, so it is JSON inside JSON
// and is parsed separately, while origin and top stay outside the text that the page controls.
std::string wrap(std::string_view origin, bool top, std::string_view message) {
  json::object o{{"origin", origin}, {"top", top}, {"message", message}};
  return json::serialize(o);
}

TEST(Bridge, ParsesStampedCalls) {
  auto call = parse_incoming(wrap("orvendix://app", true, R"({"id":7,"cmd":"find_documents","args":{"db":"x"}})"));
  ASSERT_TRUE(call);
  EXPECT_EQ(call->origin, "orvendix://app");
  EXPECT_TRUE(call->top_frame);
  // The id stays a JSON value because it may be a number, as here, or a string like "s-1" below.
  EXPECT_EQ(call->id, json::value(7));
  EXPECT_EQ(call->cmd, "find_documents");
  EXPECT_EQ(json::serialize(call->args), R"({"db":"x"})");

  auto no_args = parse_incoming(wrap("orvendix://app", true, R"({"id":"s-1","cmd":"vault_status"})"));
  ASSERT_TRUE(no_args);
  EXPECT_TRUE(no_args->args.empty());
}

TEST(Bridge, RejectsMalformedMessages) {
  // The first three break the envelope: no JSON, no object, an origin that is not text. The others
  // break the message inside: no JSON, no id, an object as id, a number as cmd, an array as args.
  for (std::string text : {std::string("not json"), std::string("[]"), std::string(R"({"origin":1,"top":true,"message":"{}"})"),
                           wrap("orvendix://app", true, "not json"), wrap("orvendix://app", true, R"({"cmd":"x"})"),
                           wrap("orvendix://app", true, R"({"id":{},"cmd":"x"})"),
                           wrap("orvendix://app", true, R"({"id":1,"cmd":2})"),
                           wrap("orvendix://app", true, R"({"id":1,"cmd":"x","args":[1]})")}) {
    EXPECT_FALSE(parse_incoming(text)) << text;
  }
}

TEST(Bridge, AccessDecision) {
  struct Case {
    const char* origin;
    bool top;
    const char* cmd;
    Route route;
  } cases[] = {
      {"orvendix://app", true, "cancel_job", Route::command},
      {"orvendix://app", true, "anything_else", Route::command},  // the dispatcher answers not found
      {"orvendix://app", true, "plugin:app|version", Route::builtin},
      {"orvendix://app", true, "plugin:dialog|message", Route::builtin},
      {"orvendix://app", true, "plugin:window|close", Route::refused},
      {"orvendix://app", true, "plugin:webview|internal_toggle_devtools", Route::refused},
      {"orvendix://app", true, "plugin:clipboard|write_html", Route::refused},
      {"orvendix://app", false, "cancel_job", Route::refused},           // a frame inside the page
      {"http://127.0.0.1:8000", true, "cancel_job", Route::refused},      // a foreign page
      {"http://127.0.0.1:8000", true, "plugin:app|version", Route::refused},
      {"orvendix://app.evil", true, "cancel_job", Route::refused},
      {"null", true, "cancel_job", Route::refused},
  };
  for (const auto& c : cases) EXPECT_EQ(route_call(c.origin, c.top, c.cmd), c.route) << c.origin << " " << c.cmd;
  EXPECT_EQ(refusal_text("plugin:window|close"), "plugin:window|close not allowed");
}

TEST(Bridge, OpenerPatterns) {
  for (auto url : {"https://example.com/x", "http://a", "mailto:a@b.c", "tel:+123"}) EXPECT_TRUE(url_allowed(url)) << url;
  for (auto url : {"file:///etc/passwd", "javascript:alert(1)", "HTTPS://x", "ftp://x", "", "orvendix://app/"})
    EXPECT_FALSE(url_allowed(url)) << url;
}

TEST(Bridge, ChannelReferences) {
  // A reference is an object with this one key and a non-empty string. With a second key it is
  // ordinary data.
  EXPECT_EQ(channel_reference(json::parse(R"({"__channel":"abc"})")), "abc");
  for (auto text : {R"({"__channel":""})", R"({"__channel":1})", R"("abc")", R"({"__channel":"a","x":1})", "null"})
    EXPECT_FALSE(channel_reference(json::parse(text))) << text;
}

TEST(Bridge, MessagesSurviveTheTripAsText) {
  // Line separators and quotes inside a value must come out of the script literal unchanged.
  json::value payload = {{"text", "a\"b\\c\u2028d</script>"}};
  std::string message = event_message("job-progress", payload);
  std::string script = delivery_script(message);
  auto open = script.find('(');
  // Cuts out the argument between the first parenthesis and the script's last character. For
  // "f(x)", size 4 and open 1 give one character from position 2.
  json::value literal = json::parse(script.substr(open + 1, script.size() - open - 2));
  // Two steps undo two layers: the literal decodes to a string, and that string parses to the
  // message.
  EXPECT_EQ(json::parse(literal.as_string()), json::parse(message));
  EXPECT_EQ(json::parse(message).at("payload"), payload);
  EXPECT_EQ(json::serialize(json::parse(channel_end_message("c", 3))), R"({"kind":"channel","channel":"c","seq":3,"end":true})");
}

}  // namespace

namespace {

TEST(PageChannel, NumbersMessagesAndEndsOnce) {
  std::vector<json::value> delivered;
  {
    // The callback parses each text at once, so a message that is not valid JSON would throw here.
    auto channel = std::make_shared<PageChannel>("c1", [&](std::string m) { delivered.push_back(json::parse(m)); });
    channel->send(json::value{{"kind", "output"}});
    channel->send(json::value{{"kind", "output"}});
    channel->close();
    channel->send(json::value{{"kind", "late"}});  // after the end: dropped
    channel->close();
  }  // and no second end when the last owner lets go
  // Two outputs take the numbers 0 and 1, and the end mark takes 2 from the same count, so a
  // receiver can tell that nothing is missing before the end.
  ASSERT_EQ(delivered.size(), 3u);
  for (std::uint64_t i = 0; i < 3; ++i) EXPECT_EQ(delivered[i].at("seq").to_number<std::uint64_t>(), i);
  EXPECT_EQ(delivered[1].at("message").at("kind"), "output");
  EXPECT_EQ(delivered[2].at("end"), true);

  delivered.clear();
  { PageChannel dropped("c2", [&](std::string m) { delivered.push_back(json::parse(m)); }); }
  ASSERT_EQ(delivered.size(), 1u);  // a command that never closes still ends its channel
  EXPECT_EQ(delivered[0].at("channel"), "c2");
  EXPECT_EQ(delivered[0].at("end"), true);
}

}  // namespace
