// Answers a command writes as JSON text itself: through the command table, to a responder that
// reads them back and to the page's responder, which passes them on unparsed.
#include "dispatch.h"
#include "platform/desktop/bridge.h"
#include "platform/desktop/intake.h"

#include "support/fake_app.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

// Counts the allocations of each thread, for tests that a text is written into one buffer. The
// standard library's operator delete frees with std::free.
namespace {
thread_local std::size_t allocations = 0;
}

void* operator new(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

using namespace orvendix;
using orvendix::test_support::FakeApp;
using orvendix::test_support::RecordingResponder;
namespace json = boost::json;

namespace {

std::string deep_text(int depth) {
  return std::string(std::size_t(depth), '[') + "{\"k\":\"v\"}" + std::string(std::size_t(depth), ']');
}

CommandTable table() {
  CommandTable t;
  t.add_text("echo_text", Runs::async, [](Invocation& in) -> TextReply { return JsonText{in.arg<std::string>("text")}; });
  t.add_text("fails_text", Runs::blocking, [](Invocation&) -> TextReply { return AppError("conn.notConnected"); });
  t.add_text("throws_text", Runs::sync, [](Invocation&) -> TextReply { throw std::runtime_error("boom"); });
  return t;
}

// Keeps the text as it came.
struct TextResponder : RecordingResponder {
  std::string text;
  void resolve_json_text(std::string t) override {
    text = t;
    resolve(json::string("text"));
  }
};

TEST(TextAnswers, ThroughTheCommandTable) {
  auto app = std::make_shared<FakeApp>();
  CommandTable t = table();
  const std::string text = R"({"docs":[{"a":{"$numberInt":"1"}}],"elapsedMs":1.5})";
  auto call = [&](const char* name, json::object args, std::shared_ptr<RecordingResponder> r) {
    EXPECT_TRUE(dispatch(t, app, name, std::move(args), r));
    return r->get();
  };

  auto kept = std::make_shared<TextResponder>();
  call("echo_text", {{"text", text}}, kept);
  EXPECT_EQ(kept->text, text);

  // A responder without its own way reads the text back: deeper than a default parse allows.
  for (const std::string& answer : {text, deep_text(500)}) {
    auto [ok, value] = call("echo_text", {{"text", answer}}, std::make_shared<RecordingResponder>());
    EXPECT_TRUE(ok);
    EXPECT_EQ(json::serialize(value), json::serialize(json::parse(answer, {}, {.max_depth = 1000})));
  }
  auto [bad_ok, bad] = call("echo_text", {{"text", "{"}}, std::make_shared<RecordingResponder>());
  EXPECT_FALSE(bad_ok);
  EXPECT_TRUE(bad.is_string());

  auto [fail_ok, failure] = call("fails_text", {}, std::make_shared<TextResponder>());
  EXPECT_FALSE(fail_ok);
  EXPECT_EQ(json::serialize(failure), R"({"code":"conn.notConnected","params":{},"detail":null})");
  auto [throw_ok, thrown] = call("throws_text", {}, std::make_shared<TextResponder>());
  EXPECT_FALSE(throw_ok);
  EXPECT_EQ(json::serialize(thrown), R"({"code":"other","params":{},"detail":"boom"})");
  auto [missing_ok, missing] = call("echo_text", {}, std::make_shared<TextResponder>());
  EXPECT_FALSE(missing_ok);
  EXPECT_TRUE(missing.is_string());

  EXPECT_THROW(t.add("echo_text", Runs::sync, [](Invocation&) -> Reply { return json::value(nullptr); }), std::logic_error);
}

TEST(TextAnswers, PageReplyCarriesTheTextAsItIs) {
  const std::string value = R"({"docs":[{"s":"\u0001 \"q\" é"}],"elapsedMs":1e-05})";
  for (const json::value& id : {json::value(7), json::value("shell-\"1\"")}) {
    const std::string reply = desktop::reply_text_message(id, value);
    EXPECT_NE(reply.find(value), std::string::npos) << reply;
    EXPECT_EQ(json::parse(reply), json::parse(desktop::reply_message(id, true, json::parse(value)))) << reply;
  }

  // The page helpers read only the replies that start with their own calls' ids: every reply
  // starts with its kind and its id, whichever way it was written.
  const std::string mine = R"({"kind":"reply","id":"shell-)";
  const json::value helper_id("shell-4");
  for (const std::string& reply : {desktop::reply_text_message(helper_id, value),
                                   desktop::reply_message(helper_id, false, json::string("no"))})
    EXPECT_EQ(reply.rfind(mine, 0), 0u) << reply;
  EXPECT_NE(desktop::reply_text_message(json::value(4), value).rfind(mine, 0), 0u);

  // The first answer counts, whichever way it came.
  std::vector<std::string> delivered;
  auto page = desktop::page_responder(json::value(3), [&](std::string m) { delivered.push_back(std::move(m)); });
  page->resolve_json_text(value);
  page->reject(json::string("late"));
  page->resolve_json_text("[]");
  page.reset();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0], desktop::reply_text_message(json::value(3), value));
}

// What reaches the page is ASCII and reads back as the same value, with bytes that are not UTF-8
// read as U+FFFD: escapes for every character above U+007F, pairs above U+FFFF.
TEST(TextAnswers, PageTextIsAsciiJson) {
  const std::string broken = "bad \xff \xe2\x82 \xed\xa0\x80 end";
  const struct {
    std::string message, expected;
  } cases[] = {
      {R"({"kind":"reply","value":"a \"b\" \\ c\n"})", R"({"kind":"reply","value":"a \"b\" \\ c\n"})"},
      {"{\"s\":\"caf\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x98\x80 \xef\xbf\xbf\"}", R"({"s":"caf\u00e9 \u2028 \ud83d\ude00 \uffff"})"},
      {"{\"s\":\"" + broken + "\"}", R"({"s":"bad \ufffd \ufffd \ufffd\ufffd\ufffd end"})"},
      {std::string(70000, 'a'), std::string(70000, 'a')},
      {"", ""},
  };
  for (const auto& c : cases) {
    const std::string text = desktop::page_text(c.message);
    EXPECT_EQ(text, c.expected);
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; }));
  }
  // Read back, it is the message with its strings mended.
  const std::string message = "{\"k\xc3\xa9\":[\"" + broken + "\",\"\xf0\x9f\x98\x80\"]}";
  EXPECT_EQ(json::parse(desktop::page_text(message)), json::parse(AppError::lossy_utf8(message)));
}

// A page text may hold a secret (a revealed password), and only the buffer it is handed out in
// gets wiped: it is written straight into that one buffer, with no copy made on the way and no
// buffer outgrown while it is written.
TEST(TextAnswers, PageTextIsWrittenIntoOneBuffer) {
  const std::string secret = "\"value\":\"s3cr3t-pa55w0rd\"}";
  std::string wide;  // escaped, it is six times as long
  for (int k = 0; k < 40; ++k) wide += "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xff";
  for (const std::string& message : {"{\"kind\":\"reply\",\"id\":\"e2e-0.52\",\"ok\":true," + secret,
                                     "{\"v\":\"" + wide + "\"," + secret}) {
    allocations = 0;
    const std::string text = desktop::page_text(message);
    EXPECT_EQ(allocations, 1u) << message;
    EXPECT_NE(text.find(secret), std::string::npos);
  }
}

// Messages to the page carry the value as its JSON text, whatever it holds.
TEST(TextAnswers, MessagesCarryTheirValues) {
  json::value big = json::parse(R"({"docs":[1,"two",{"three":[null,true]}]})");
  big.as_object()["long"] = std::string(10000, 'x');
  for (const json::value& v : {json::value(nullptr), json::value("secret"), big}) {
    EXPECT_EQ(json::parse(desktop::reply_message(json::value(5), false, v)),
              json::value(json::object{{"kind", "reply"}, {"id", 5}, {"ok", false}, {"value", v}}));
    EXPECT_EQ(json::parse(desktop::channel_message("c\"1", 3, v)),
              json::value(json::object{{"kind", "channel"}, {"channel", "c\"1"}, {"seq", 3}, {"message", v}}));
    EXPECT_EQ(json::parse(desktop::event_message("perf-tick", v)),
              json::value(json::object{{"kind", "event"}, {"event", "perf-tick"}, {"payload", v}}));
  }
  EXPECT_EQ(json::parse(desktop::channel_end_message("c", 9)),
            json::value(json::object{{"kind", "channel"}, {"channel", "c"}, {"seq", 9}, {"end", true}}));
}

}  // namespace
