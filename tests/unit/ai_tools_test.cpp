// The tool catalogue and the pure checks every tool call passes through: argument readers, the
// pre-check, summaries, clipping and the target resolution.
#include "ai/flow.h"
#include "ai/tools/catalogue.h"
#include "ai/tools/checks.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <set>

namespace orvendix::ai::tools {
namespace {

namespace json = boost::json;

// Checks the steps around a tool call that need no server. The catalogue describes the tools and
// their risk, the argument readers and precheck judge the arguments, resolve picks the connection
// and namespace from the arguments and the user's view, and summary, clip and display_output shape
// the text. Argument readers and resolve fail by throwing ToolError, while precheck hands its
// refusal back as optional text, with nullopt for a call that may go on.
json::value args(const char* text) { return json::parse(text); }

TEST(AiCatalogue, TwentyToolsInOrderWithTheirSchemas) {
  auto list = specs();
  ASSERT_EQ(list.size(), 20u);
  std::set<std::string_view> names;
  for (const auto& s : list) names.insert(s.name);
  // The set drops duplicates, so 20 entries left means that the 20 names are distinct.
  EXPECT_EQ(names.size(), 20u);
  EXPECT_EQ(list.front().name, "get_user_view");
  EXPECT_EQ(list.back().name, "create_collection");
  // The checks below pick tools by position, so a tool inserted in the middle shifts them.
  EXPECT_EQ(list[7].name, "find");
  for (const auto& s : list) {
    // These six schemas have no "required" key at all. The others carry one even when it is empty,
    // as the "required":[] in the text of list[8] shows.
    bool absent = s.name == "get_user_view" || s.name == "list_connections" || s.name == "list_databases" ||
                  s.name == "server_status" || s.name == "current_ops" || s.name == "slow_operations";
    EXPECT_EQ(!s.input_schema.as_object().contains("required"), absent) << s.name;
    EXPECT_EQ(s.input_schema.at("additionalProperties"), false);
  }
  EXPECT_EQ(json::serialize(list[8].input_schema),
            R"({"type":"object","properties":{"connection_id":{"type":"string","description":"Id de list_connections. )"
            R"(Omita para usar a conexão que o usuário está vendo."},"database":{"type":"string","description":)"
            R"("Omita para usar o banco que o usuário está vendo."},"collection":{"type":"string","description":)"
            R"("Omita para usar a collection que o usuário está vendo."},"filter":{"type":"string","description":)"
            R"("Documento em sintaxe JSON ou mongosh (ObjectId(\"...\"), ISODate(\"...\"), /regex/), como string."}},)"
            R"("required":[],"additionalProperties":false})");
  auto run_read = list[15].input_schema.at("properties").as_object();
  EXPECT_TRUE(run_read.contains("command") && run_read.contains("database") && !run_read.contains("collection"));
  EXPECT_EQ(list[2].input_schema.at("properties").as_object().size(), 1u);
  // With no properties added, schema_with yields just the shared base, which is the whole schema
  // of list[3].
  EXPECT_EQ(schema_with(json::object{}, {}), list[3].input_schema);
  EXPECT_EQ(list[7].input_schema.at("properties").at("limit"),
            json::parse(R"({"type":"integer","minimum":1,"maximum":100,"description":"Padrão 20."})"));
}

TEST(AiCatalogue, RiskAndNames) {
  EXPECT_EQ(risk("analyze_query"), 0);
  EXPECT_EQ(risk("slow_operations"), 0);
  EXPECT_EQ(risk("sample_schema"), 1);
  EXPECT_EQ(risk("run_read_command"), 1);
  EXPECT_EQ(risk("explain"), 1);
  EXPECT_EQ(risk("create_collection"), 2);
  // An unknown name gets the middle risk 1, so ask mode still stops it for approval. Names are
  // case-sensitive: "Find" is not "find".
  for (const char* other : {"Find", "", "drop_collection"}) {
    EXPECT_EQ(risk(other), 1) << other;
    EXPECT_FALSE(is_known(other)) << other;
  }
  EXPECT_TRUE(is_known("find"));
}

// The mode sets the risk from which approval is needed: 1 in ask mode, 2 in dangerous mode. In
// automatic mode even risk 2 goes through.
TEST(AiApproval, RiskByMode) {
  EXPECT_FALSE(needs_approval(0, ApprovalMode::ask));
  EXPECT_TRUE(needs_approval(1, ApprovalMode::ask));
  EXPECT_TRUE(needs_approval(2, ApprovalMode::ask));
  EXPECT_FALSE(needs_approval(1, ApprovalMode::dangerous));
  EXPECT_TRUE(needs_approval(2, ApprovalMode::dangerous));
  EXPECT_FALSE(needs_approval(2, ApprovalMode::automatic));
}

TEST(AiChecks, ArgumentReaders) {
  auto a = args(R"({"n": 5, "b": true, "s": "  x ", "z": null, "filter": 1, "arr": "[1]", "blank": "   ",
                    "o": {"_id": {"$oid": "64b7f0c2a1b2c3d4e5f60718"}}, "oid": {"$oid": "64b7f0c2a1b2c3d4e5f60718"}})");
  // arg_text turns numbers and booleans into their JSON text and keeps the spaces around a string;
  // a null counts as absent.
  EXPECT_EQ(arg_text(a, "n"), "5");
  EXPECT_EQ(arg_text(a, "b"), "true");
  EXPECT_EQ(arg_text(a, "s"), "  x ");
  EXPECT_EQ(arg_text(a, "z"), std::nullopt);
  EXPECT_FALSE(arg_doc(a, "blank"));
  EXPECT_FALSE(arg_doc(a, "missing"));
  auto message = [&](const char* key) {
    try {
      arg_doc(a, key);
    } catch (const ToolError& e) {
      return std::string(e.what());
    }
    // Reached when nothing was thrown, so a missing error shows up as a readable mismatch.
    return std::string("no error");
  };
  EXPECT_EQ(message("filter"), "'filter' must be an object");
  // A bare $oid object is an ObjectId in Extended JSON, not a document, so it is refused although
  // it is a JSON object. Nested under _id in "o" it becomes a real ObjectId.
  EXPECT_EQ(message("oid"), "'oid' must be an object");
  EXPECT_EQ(message("arr").rfind("parse.expectedObject", 0), 0u) << message("arr");
  auto doc = arg_doc(a, "o");
  ASSERT_TRUE(doc);
  bson_iter_t it;
  ASSERT_TRUE(bson_iter_init_find(&it, doc->get(), "_id"));
  EXPECT_TRUE(BSON_ITER_HOLDS_OID(&it));

  struct IntCase {
    const char* value;
    std::int64_t expected;
  };
  // With default 20 and maximum 100, integers are clamped to 1..100: -5 gives 1 and 500 gives 100.
  // Values not written as integers (10.5, "10" and also 5.0) fall back to 20. The value
  // 18446744073709551615 does not fit in an int64 and must give 100; wrapped to -1 it would give
  // 1.
  for (auto c : {IntCase{"0", 1}, {"-5", 1}, {"500", 100}, {"10.5", 20}, {"\"10\"", 20}, {"7", 7},
                 {"18446744073709551615", 100}, {"5.0", 20}}) {
    auto v = json::parse(std::string(R"({"limit": )") + c.value + "}");
    EXPECT_EQ(arg_int(v, "limit", 20, 100), c.expected) << c.value;
  }
  EXPECT_EQ(arg_number(args(R"({"x": -2})"), "x"), -2.0);
  // No conversion from other types: the text "2" is no number, and below, the number 1 is no true
  // flag.
  EXPECT_FALSE(arg_number(args(R"({"x": "2"})"), "x"));
  EXPECT_TRUE(arg_flag(args(R"({"m": true})"), "m"));
  EXPECT_FALSE(arg_flag(args(R"({"m": 1})"), "m"));
}

TEST(AiChecks, Precheck) {
  auto check = [](const char* name, const char* a) { return precheck({"id", name, args(a)}); };
  // The first key names the command, matched without regard to case. The command may be shell text
  // or a JSON object.
  for (const char* ok : {R"({"command": "{ dbStats: 1 }"})", R"({"command": "{ DBSTATS: 1 }"})",
                         R"({"command": "{ replSetGetStatus: 1 }"})", R"({"command": {"count": "c", "query": {}}})"})
    EXPECT_EQ(check("run_read_command", ok), std::nullopt) << ok;
  auto refused = check("run_read_command", R"({"command": "{ drop: 'x' }"})");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->rfind("Command 'drop' is not allowed: read-only commands only (buildInfo, hostInfo, ", 0), 0u);
  EXPECT_TRUE(refused->ends_with("balancerStatus, getShardMap)."));
  // A missing or empty command has the name '' and is refused like an unlisted one, instead of
  // slipping past the list.
  for (const char* empty : {"{}", R"({"command": "{}"})"})
    EXPECT_EQ(check("run_read_command", empty).value_or("").rfind("Command '' is not allowed", 0), 0u) << empty;
  EXPECT_TRUE(check("run_read_command", R"({"command": "{ insert: 'c', documents: [] }"})"));
  // The whole name must match, so a listed name with something appended is refused.
  EXPECT_TRUE(check("run_read_command", R"({"command": "{ dbStats2: 1 }"})"));
  EXPECT_EQ(check("run_read_command", R"({"command": "{ dbStats: "})").value_or("").rfind("parse.", 0), 0u);

  const std::string write_refusal = "$out and $merge are not allowed for the copilot/MCP (they write or replace collections).";
  EXPECT_EQ(check("aggregate", R"({"pipeline": "[{ $match: {} }, { $merge: { into: 'x' } }]"})"), write_refusal);
  // A single stage object in place of an array is searched too, and so is a write key that comes
  // second in its stage, as in the next check.
  EXPECT_EQ(check("aggregate", R"({"pipeline": "{ $out: 'x' }"})"), write_refusal);
  EXPECT_EQ(check("explain", R"({"pipeline": "[{ $match: {}, $out: 'x' }]"})"), write_refusal);
  // Here $out is a value, a field path, and not a stage key. The two checks after it show that
  // filter and documents are not searched for write stages.
  EXPECT_EQ(check("aggregate", R"({"pipeline": "[{ $project: { out: '$out' } }]"})"), std::nullopt);
  EXPECT_EQ(check("explain", R"({"filter": "{ $out: 1 }"})"), std::nullopt);
  EXPECT_EQ(check("insert_documents", R"({"documents": "{ $out: 1 }"})"), std::nullopt);
}

TEST(AiChecks, Summaries) {
  auto sum = [](const char* name, const char* a, const char* view = "null") {
    return summary({"id", name, args(a)}, args(view));
  };
  // The line break and the spaces after it collapse into one space, which keeps the summary on one
  // line.
  EXPECT_EQ(sum("find", R"({"database": "shop", "collection": "orders", "filter": "{ status:\n  'open' }"})"),
            "shop.orders: { status: 'open' }");
  // A view with a collection but no database gives no namespace, so the trimmed filter stands
  // alone.
  EXPECT_EQ(sum("find", R"({"filter": " {a: 1} "})", R"({"coll": "x"})"), "{a: 1}");
  EXPECT_EQ(sum("server_status", R"({"database": "admin"})", R"({"db": "x"})"), "admin");
  EXPECT_EQ(sum("update_documents", R"({"update": "{ $set: { a: 1 } }"})", R"({"db": "shop", "coll": "orders"})"),
            "shop.orders: \u2192 { $set: { a: 1 } }");
  // A blank database argument counts as missing, so the view's database is used.
  EXPECT_EQ(sum("find", R"({"database": "   ", "filter": "{}"})", R"({"db": "v"})"), "v: {}");
  std::string d140(140, 'x'), d141(141, 'x');
  EXPECT_EQ(sum("count", (R"({"filter": ")" + d140 + "\"}").c_str()), d140);
  // The cut comes after 140 characters: 140 pass whole, 141 become 140 and an ellipsis.
  EXPECT_EQ(sum("count", (R"({"filter": ")" + d141 + "\"}").c_str()), d140 + "\u2026");
}

TEST(AiChecks, ClipCountsCharacters) {
  std::string exact(16000, 'a');
  EXPECT_EQ(clip(exact), exact);
  std::string over = std::string(4000, 'h') + std::string(1, 'm') + std::string(12000, 't');
  // Past 16,000 characters the first 4,000 and the last 12,000 stay. Of these 16,001 just the
  // single 'm' is left out, hence the count of 1.
  EXPECT_EQ(clip(over), std::string(4000, 'h') + "\n[\u2026 1 characters omitted \u2026]\n" + std::string(12000, 't'));
  std::string wide;
  for (int i = 0; i < 10000; ++i) wide += "\u00e9";  // 20,000 bytes, 10,000 characters
  EXPECT_TRUE(clip(wide) == wide);
  std::string five(5000, 'a');
  EXPECT_EQ(display_output(five), std::string(4000, 'a') + "\u2026");
  EXPECT_TRUE(display_output(wide.substr(0, 8000)) == wide.substr(0, 8000));  // 4000 characters
  // 8,002 bytes are 4,001 characters, so the cut falls after 8,000 bytes, between two characters
  // and not inside one.
  EXPECT_TRUE(display_output(wide.substr(0, 8002)) == wide.substr(0, 8000) + "\u2026");
}

TEST(AiChecks, TargetNamespace) {
  EXPECT_EQ((Target{"c", "db", std::nullopt}.ns()), "db");
  EXPECT_EQ((Target{"c", std::nullopt, "x"}.ns()), "");
  EXPECT_EQ((Target{"c", "db", "x"}.ns()), "db.x");
  EXPECT_EQ(docs_json({}).size(), 0u);
}

TEST(AiFlow, TargetResolution) {
  std::vector<OpenConn> one{{"c1", "A"}}, two{{"c1", "A"}, {"c2", "B"}};
  auto view = args(R"({"connId": "c1", "db": "shop", "coll": "orders"})");
  // A blank connection_id counts as missing, so the connection in focus is taken.
  auto t = resolve(two, args(R"({"connection_id": "   "})"), view);
  EXPECT_EQ(t.connection_id, "c1");
  EXPECT_EQ(t.database, "shop");
  t = resolve(two, args(R"({"database": "other"})"), view);
  EXPECT_EQ(t.database, "other");
  // The view's collection is kept even though the call names another database.
  EXPECT_EQ(t.collection, "orders");
  t = resolve(std::vector<OpenConn>{{"c2", "B"}}, args("{}"), view);  // focus closed, one other open
  EXPECT_EQ(t.connection_id, "c2");
  // The view's database and collection belong to c1, so they are dropped when the call lands on
  // c2, whether by fallback as here or by naming c2 as below.
  EXPECT_FALSE(t.database);
  EXPECT_FALSE(t.collection);
  t = resolve(two, args(R"({"connection_id": "c2"})"), view);
  EXPECT_FALSE(t.database);
  auto message = [](const std::vector<OpenConn>& open, const char* a, const char* v) {
    try {
      resolve(open, args(a), args(v));
    } catch (const ToolError& e) {
      return std::string(e.what());
    }
    return std::string("resolved");
  };
  // With two connections open and no focus there is no single choice, so resolve refuses. An
  // unknown id below is refused too, even though one connection is open.
  EXPECT_EQ(message(two, "{}", "null"), "No connection in focus; call list_connections and pass connection_id.");
  EXPECT_EQ(message(one, R"({"connection_id": "zz"})", "null"), "Connection 'zz' is not open; call list_connections.");
  EXPECT_EQ(user_view_text(json::value(nullptr)), "The user has not opened any screen yet.");
  EXPECT_EQ(connections_text(two, view),
            "[\n  {\n    \"connection_id\": \"c1\",\n    \"name\": \"A\",\n    \"focused\": true\n  },\n  {\n"
            "    \"connection_id\": \"c2\",\n    \"name\": \"B\",\n    \"focused\": false\n  }\n]");
  EXPECT_EQ(connections_text({}, view), "[]");
}

}  // namespace
}  // namespace orvendix::ai::tools
