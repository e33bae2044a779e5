/*
 * Converts tool items, approvals and agent events to the JSON exchanged with the outside, and
 * reads tool items back. Events and approval requests embed an item through ToolItem::to_value, so
 * its layout is set in one place. The to_string functions supply the status and source words, and
 * from_value rejects what it does not know instead of guessing.
 */
#include "ai/wire.h"

namespace orvendix::ai {

namespace json = boost::json;

std::string_view to_string(ToolStatus s) {
  switch (s) {
    case ToolStatus::pending: return "pending";
    case ToolStatus::running: return "running";
    case ToolStatus::done: return "done";
    case ToolStatus::denied: return "denied";
    case ToolStatus::error: return "error";
  }
  // Reached only by a value outside the enumerators.
  return "pending";
}

std::string_view to_string(ToolSource s) { return s == ToolSource::mcp ? "mcp" : "copilot"; }

json::value ToolItem::to_value() const {
  json::object o;
  o["id"] = id;
  o["tool"] = tool;
  o["summary"] = summary;
  o["status"] = to_string(status);
  o["output"] = output ? json::value(*output) : json::value(nullptr);
  o["source"] = to_string(source);
  return o;
}

// Strict reader: one missing or mistyped required field, or an unknown status or source, drops the
// whole item.
std::optional<ToolItem> ToolItem::from_value(const json::value& v) {
  const auto* o = v.if_object();
  if (!o) return std::nullopt;
  auto text = [&](const char* key) -> const json::string* {
    const json::value* f = o->if_contains(key);
    return f ? f->if_string() : nullptr;
  };
  const json::string *id = text("id"), *tool = text("tool"), *summary = text("summary"), *status = text("status"),
                     *source = text("source");
  if (!id || !tool || !summary || !status || !source) return std::nullopt;
  // Filled by position; all three are strings, so a swapped order would still compile.
  ToolItem item{std::string(*id), std::string(*tool), std::string(*summary)};
  bool known = false;
  // Compares with to_string's own words, so both directions agree. A new status must join this
  // list or its items are refused.
  for (auto s : {ToolStatus::pending, ToolStatus::running, ToolStatus::done, ToolStatus::denied, ToolStatus::error})
    if (to_string(s) == *status) item.status = s, known = true;
  if (!known) return std::nullopt;
  if (*source == "mcp") item.source = ToolSource::mcp;
  else if (*source == "copilot") item.source = ToolSource::copilot;
  else return std::nullopt;
  // A missing output and a null one both mean no output, matching the null that to_value writes.
  if (const json::value* out = o->if_contains("output"); out && !out->is_null()) {
    if (!out->is_string()) return std::nullopt;
    item.output = std::string(out->get_string());
  }
  return item;
}

json::value ApprovalTarget::to_value() const {
  auto opt = [](const std::optional<std::string>& s) { return s ? json::value(*s) : json::value(nullptr); };
  return json::object{{"connectionId", connection_id},
                      {"connectionName", connection_name},
                      {"database", opt(database)},
                      {"collection", opt(collection)}};
}

namespace {
// Shared by the request and the approval event, so a missing target is null in both.
json::value target_value(const ApprovalDetails& d) { return d.target ? d.target->to_value() : json::value(nullptr); }
}  // namespace

json::value approval_request(std::string_view request_id, const ToolItem& item, const ApprovalDetails& details) {
  json::object o;
  o["requestId"] = request_id;
  o["item"] = item.to_value();
  o["target"] = target_value(details);
  o["arguments"] = details.arguments;
  return o;
}

json::value activity(const ToolItem& item) { return json::object{{"item", item.to_value()}}; }

json::value AgentEvent::to_value() const {
  json::object o;
  // std::visit needs an overload for every alternative of v, so a new event kind fails to compile
  // until it is handled here. Each overload writes its own "type".
  struct Visit {
    json::object& o;
    void operator()(const Chat& c) {
      o["type"] = "chat";
      o["id"] = c.id;
      o["title"] = c.title;
    }
    void operator()(const Text& t) {
      o["type"] = "text";
      o["text"] = t.text;
    }
    void operator()(const Tool& t) {
      o["type"] = "tool";
      o["item"] = t.item.to_value();
    }
    void operator()(const Approval& a) {
      o["type"] = "approval";
      o["requestId"] = a.request_id;
      o["toolId"] = a.tool_id;
      o["target"] = target_value(a.details);
      o["arguments"] = a.details.arguments;
    }
    void operator()(const Done&) { o["type"] = "done"; }
    void operator()(const Error& e) {
      o["type"] = "error";
      o["error"] = e.error.to_value();
    }
  };
  std::visit(Visit{o}, v);
  return o;
}

}  // namespace orvendix::ai
