// The wire forms of tool items and assistant events, and the focus line drawn from the view.
#include "ai/view.h"
#include "ai/wire.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

namespace orvendix::ai {
namespace {

namespace json = boost::json;

// Pins the JSON that tool items and assistant events turn into, then checks how stored items are
// read back and how the view becomes a sentence. Output is compared as whole text, so key order
// and explicit nulls count. Reading is strict about the fields it needs and gives an empty
// optional for a bad item instead of throwing.
TEST(AiWire, ToolItemAndEvents) {
  ToolItem item{"t1", "find", "shop.orders: {}", ToolStatus::pending, std::nullopt, ToolSource::mcp};
  EXPECT_EQ(json::serialize(item.to_value()),
            R"({"id":"t1","tool":"find","summary":"shop.orders: {}","status":"pending","output":null,"source":"mcp"})");
  EXPECT_EQ(json::serialize(AgentEvent{AgentEvent::Done{}}.to_value()), R"({"type":"done"})");
  EXPECT_EQ(json::serialize(AgentEvent{AgentEvent::Error{AppError("ai.noKey")}}.to_value()),
            R"({"type":"error","error":{"code":"ai.noKey","params":{},"detail":null}})");
  // The target has no collection, which must appear as null in the JSON and not be left out.
  ApprovalDetails details{ApprovalTarget{"c1", "Local", "shop", std::nullopt}, json::object{{"multi", true}}};
  EXPECT_EQ(json::serialize(AgentEvent{AgentEvent::Approval{"r1", "t1", details}}.to_value()),
            R"({"type":"approval","requestId":"r1","toolId":"t1","target":{"connectionId":"c1","connectionName":"Local",)"
            R"("database":"shop","collection":null},"arguments":{"multi":true}})");
  EXPECT_EQ(json::serialize(activity(item)), R"({"item":)" + json::serialize(item.to_value()) + "}");
}

TEST(AiWire, StoredItemsReadBack) {
  auto read = [](const char* text) { return ToolItem::from_value(json::parse(text)); };
  auto item = read(R"({"id":"a","tool":"find","summary":"","status":"done","source":"copilot","x":1})");
  ASSERT_TRUE(item);
  // A missing output and the unknown key "x" are both accepted, while a missing source is refused
  // below.
  EXPECT_EQ(item->output, std::nullopt);
  EXPECT_EQ(item->status, ToolStatus::done);
  EXPECT_FALSE(read(R"({"id":"a","tool":"find","summary":"","status":"done"})"));
  // Status names are case-sensitive, and a source outside the known names makes the whole item
  // unreadable.
  EXPECT_FALSE(read(R"({"id":"a","tool":"find","summary":"","status":"Done","source":"copilot"})"));
  EXPECT_FALSE(read(R"({"id":"a","tool":"find","summary":"","status":"done","source":"other"})"));
}

TEST(AiView, FocusLine) {
  struct Case {
    const char* view;
    std::optional<std::string> line;
  };
  const Case cases[] = {
      {R"({"connectionName":"Local","connId":"c1","db":"shop","coll":"orders","screen":"Documents"})",
       R"(The user is looking at the collection shop.orders on connection "Local" (connection_id c1), screen "Documents".)"},
      {R"({"connectionName":"Local","connId":"c1","db":"shop","coll":null,"screen":""})",
       R"(The user is looking at the database shop on connection "Local" (connection_id c1).)"},
      {R"({"connectionName":"Local","db":"","coll":"x","screen":"Cluster"})",
       R"(The user is looking at connection "Local" (connection_id ?), screen "Cluster".)"},
      {R"({"connectionName":"","connId":"c1"})", std::nullopt},
      {"null", std::nullopt},
      {"[1]", std::nullopt},
  };
  // Blank parts are left out: with an empty db the coll "x" is ignored and the sentence falls back
  // to the connection. A missing connId shows as "?", but an empty connection name, or a view that
  // is no object, gives no line.
  for (const auto& c : cases) EXPECT_EQ(focus_line(json::parse(c.view)), c.line) << c.view;
}

}  // namespace
}  // namespace orvendix::ai
