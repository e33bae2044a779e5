/*
 * Checks JSON against the stored conversation form with small predicates that call one another,
 * and builds and flattens simple messages. read_messages() runs message() on the elements of the
 * list; message() picks the part check by role, and parts() applies it to the content. One failed
 * predicate anywhere rejects the whole list, with no hint of which one. The checks keep no state
 * and change nothing. Extra keys are mostly let through; only call ids and object stop reasons
 * must have exactly one key.
 */
#include "platform/llm/messages.h"

#include <boost/json/serialize.hpp>

#include <algorithm>
#include <initializer_list>

namespace orvendix::llm {

namespace json = boost::json;

namespace {

// A missing key gives false instead of an exception, so callers use this as the guard before at()
// and get_string(), which need the key to exist and to hold a string.
bool is_string(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v && v->is_string();
}
// An optional key: absent, or of the right kind.
template <class Check>
bool optional(const json::object& o, std::string_view key, Check check) {
  // Only an absent key skips the check: a key that is present with null is handed to it, and the
  // checks used here refuse null.
  const json::value* v = o.if_contains(key);
  return !v || check(*v);
}
bool string_value(const json::value& v) { return v.is_string(); }
bool object_value(const json::value& v) { return v.is_object(); }
// Looks at the kind alone, so false passes as well as true.
bool true_value(const json::value& v) { return v.is_bool(); }
// The match is exact and case-sensitive: "png" is found in the image list, "PNG" is not.
bool one_of(const json::value& v, std::initializer_list<std::string_view> names) {
  if (!v.is_string()) return false;
  return std::find(names.begin(), names.end(), std::string_view(v.get_string())) != names.end();
}

bool call_id(const json::value& v) {
  const auto* o = v.if_object();
  // Exactly one key: {"local":"a"} passes, while {"local":"a","provider":"b"} fails, so a checked
  // id is never ambiguous.
  if (!o || o->size() != 1) return false;
  return (is_string(*o, "local") || is_string(*o, "provider"));
}

bool media_source(const json::value& v) {
  const auto* o = v.if_object();
  // A missing "type" is replaced by a null value, which one_of() refuses. "value" need only be
  // present; its kind is not looked at.
  return o && one_of(o->contains("type") ? o->at("type") : json::value(), {"url", "base64", "fileId", "raw", "unknown"}) &&
         o->contains("value");
}

bool text_part(const json::object& p) {
  return is_string(p, "text") && optional(p, "citations", object_value) && optional(p, "native", object_value);
}

// The list of types matters only when "media_type" is given; a part without it passes on its
// "data" alone.
bool media_part(const json::object& p, std::initializer_list<std::string_view> types) {
  const json::value* data = p.if_contains("data");
  return data && media_source(*data) &&
         optional(p, "media_type", [&](const json::value& v) { return one_of(v, types); });
}

bool image_part(const json::object& p) {
  return media_part(p, {"jpeg", "png", "gif", "webp", "heic", "heif", "svg"}) &&
         optional(p, "detail", [](const json::value& v) { return one_of(v, {"low", "high", "auto"}); }) &&
         optional(p, "native", object_value);
}

bool tool_result_part(const json::value& v) {
  const auto* p = v.if_object();
  if (!p || !is_string(*p, "type")) return false;
  std::string_view type = p->at("type").get_string();
  if (type == "text") return text_part(*p);
  if (type == "image") return image_part(*p);
  if (type == "json") return p->contains("value");
  return false;
}

bool user_part(const json::value& v) {
  const auto* p = v.if_object();
  if (!p || !is_string(*p, "type")) return false;
  std::string_view type = p->at("type").get_string();
  if (type == "text") return text_part(*p);
  // The content may be an empty array. Its items go through tool_result_part, which takes fewer
  // types than user_part, so a result cannot hold another result, audio, video or a document.
  if (type == "toolresult") {
    const json::value* content = p->if_contains("content");
    return p->contains("call") && call_id(p->at("call")) && is_string(*p, "name") && content && content->is_array() &&
           std::all_of(content->get_array().begin(), content->get_array().end(), tool_result_part) &&
           optional(*p, "is_error", true_value);
  }
  if (type == "image") return image_part(*p);
  if (type == "audio") return media_part(*p, {"wav", "mp3", "aiff", "aac", "ogg", "flac", "m4a", "pcm16", "pcm24"});
  if (type == "video") return media_part(*p, {"avi", "mp4", "mpeg", "mov", "webm"});
  if (type == "document")
    return media_part(*p, {"pdf", "txt", "rtf", "html", "css", "markdown", "csv", "xml", "javascript", "python"});
  return false;
}

bool assistant_part(const json::value& v) {
  const auto* p = v.if_object();
  if (!p || !is_string(*p, "type")) return false;
  std::string_view type = p->at("type").get_string();
  if (type == "text") return text_part(*p);
  if (type == "toolcall") {
    const json::value* f = p->if_contains("function");
    // Stays null when "function" is absent or not an object; the test of fo below then ends the
    // chain before it is dereferenced.
    const json::object* fo = f ? f->if_object() : nullptr;
    // "arguments" may be JSON of any kind, as long as the key is there.
    return p->contains("id") && call_id(p->at("id")) && fo && is_string(*fo, "name") && fo->contains("arguments") &&
           optional(*fo, "invalid_arguments", string_value) && optional(*p, "native", object_value);
  }
  if (type == "reasoning")
    return is_string(*p, "text") && optional(*p, "redacted", true_value) && optional(*p, "native", object_value);
  if (type == "image") return image_part(*p);
  if (type == "opaque") return p->contains("item") && p->contains("replay") && p->at("replay").is_bool();
  return false;
}

// Two shapes pass: a plain name such as "stop", or an object with one string, such as
// {"error":"text"}.
bool stop_reason(const json::value& v) {
  if (v.is_string()) return one_of(v, {"stop", "length", "tool_use"});
  const auto* o = v.if_object();
  return o && o->size() == 1 && (is_string(*o, "error") || is_string(*o, "aborted"));
}

bool origin(const json::value& v) {
  const auto* o = v.if_object();
  return o && is_string(*o, "api") && is_string(*o, "provider") && is_string(*o, "model") &&
         optional(*o, "response_model", string_value) && optional(*o, "response_id", string_value) &&
         optional(*o, "context", object_value);
}

// An empty array passes, since all_of holds for no elements; a plain string as content does not.
bool parts(const json::object& m, bool (*part)(const json::value&)) {
  const json::value* c = m.if_contains("content");
  return c && c->is_array() && std::all_of(c->get_array().begin(), c->get_array().end(), part);
}

bool message(const json::value& v) {
  const auto* m = v.if_object();
  if (!m || !is_string(*m, "role")) return false;
  std::string_view role = m->at("role").get_string();
  if (role == "user") return parts(*m, user_part);
  if (role == "assistant")
    return parts(*m, assistant_part) && optional(*m, "origin", origin) && optional(*m, "stop", stop_reason);
  // A system message differs from the other roles: its content is a bare string, not a list of
  // parts.
  if (role == "system") return is_string(*m, "content");
  return false;
}

json::object text_message(std::string_view role, std::string_view text) {
  return json::object{{"role", role}, {"content", json::array{json::object{{"type", "text"}, {"text", text}}}}};
}

}  // namespace

std::optional<Messages> read_messages(const json::value& v) {
  const auto* a = v.if_array();
  // All or nothing: one bad message gives nullopt, but an empty array is valid and gives an empty
  // list.
  if (!a || !std::all_of(a->begin(), a->end(), message)) return std::nullopt;
  return *a;
}

json::object user_text(std::string_view text) { return text_message("user", text); }
json::object assistant_text(std::string_view text) { return text_message("assistant", text); }

std::string call_id_text(const json::value& id) {
  const auto* o = id.if_object();
  if (!o) return {};
  // The provider's id wins when both are present. This also takes ids that call_id() never
  // checked, so a value that is not a string is passed over and an empty string is the answer when
  // neither key fits.
  for (const char* key : {"provider", "local"})
    if (const json::value* v = o->if_contains(key); v && v->is_string()) return std::string(v->get_string());
  return {};
}

// Joins without any separator: a text part "a" followed by a json part holding {"n":1} gives
// a{"n":1}. Malformed elements and parts of other types are skipped, so unchecked lists can be
// passed in.
std::string parts_text(const json::array& parts) {
  std::string out;
  for (const auto& p : parts) {
    const auto* o = p.if_object();
    if (!o) continue;
    const json::value* type = o->if_contains("type");
    if (!type || !type->is_string()) continue;
    if (type->get_string() == "text" && is_string(*o, "text")) out += o->at("text").get_string();
    else if (type->get_string() == "json" && o->contains("value")) out += json::serialize(o->at("value"));
  }
  return out;
}

}  // namespace orvendix::llm
