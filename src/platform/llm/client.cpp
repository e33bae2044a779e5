/*
 * Turns a conversation into a streaming request for one of two wire formats, OpenAI chat
 * completions or Anthropic messages, and turns the streamed events back into one assistant
 * message. stream_turn() drives it: it builds the body, posts it, and feeds the received bytes to
 * an SSE reader whose events go to the handler for the configured format. Both handlers fill the
 * same TurnBuilder, so what follows the stream hardly depends on the provider. When the transfer
 * ends, the builder's state is judged before the transport's result.
 */
#include "platform/llm/client.h"

#include "platform/json_numbers.h"
#include "platform/llm/sse.h"
#include "platform/llm/transport.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <sodium.h>

#include <map>
#include <utility>

namespace orvendix::llm {

namespace json = boost::json;

// sodium_memzero is used because a compiler may drop a plain memset on memory that is about to be
// freed.
ClientConfig::~ClientConfig() {
  if (!key.empty()) sodium_memzero(key.data(), key.size());
}

namespace {

std::string local_id() {
  // One generator per thread, since a shared one would need a lock.
  thread_local boost::uuids::random_generator gen;
  return boost::uuids::to_string(gen());
}

// These lookups give null for a missing value and for one of the wrong type, and accept null
// themselves, so they can be chained over provider data without throwing.
const json::string* str(const json::value* v) { return v && v->is_string() ? &v->get_string() : nullptr; }
const json::string* str(const json::object& o, std::string_view key) { return str(o.if_contains(key)); }
const json::object* obj(const json::value* v) { return v ? v->if_object() : nullptr; }
const json::array* arr(const json::value* v) { return v ? v->if_array() : nullptr; }

// Malformed text and a literal null both come back as null; the callers treat the two alike.
json::value parse_or_null(std::string_view text) {
  json::error_code ec;
  json::value v = json::parse(text, ec);
  return ec ? json::value(nullptr) : v;
}

bool reasoning_model(const ClientConfig& c) {
  // A test of the name's start: "o3-mini" matches, "gpt-4o" does not.
  if (c.api == Api::openai_chat)
    return c.model.starts_with("gpt-5") || c.model.starts_with("o1") || c.model.starts_with("o3") ||
           c.model.starts_with("o4");
  return false;  // no Anthropic model is known here to take an effort level without a budget
}

// ---- requests ------------------------------------------------------------------------------

json::array openai_messages(const std::string& system, const Messages& messages) {
  // One stored message can become several here, because each tool result is a message of its own
  // with the role "tool". A user message with two results and no text gives two tool messages and
  // no user message. The stored messages must be well formed: at() and as_object() throw on a
  // missing key or a wrong type.
  json::array out;
  if (!system.empty()) out.push_back(json::object{{"role", "system"}, {"content", system}});
  for (const auto& mv : messages) {
    const json::object& m = mv.as_object();
    std::string_view role = m.at("role").as_string();
    if (role == "system") {
      out.push_back(json::object{{"role", "system"}, {"content", m.at("content")}});
      continue;
    }
    const json::array& parts = m.at("content").as_array();
    std::string text;
    json::array calls;
    bool results = false;
    for (const auto& pv : parts) {
      const json::object& p = pv.as_object();
      std::string_view type = p.at("type").as_string();
      if (type == "text") {
        text += p.at("text").as_string();
      } else if (type == "toolresult") {
        results = true;
        out.push_back(json::object{{"role", "tool"},
                                   {"tool_call_id", call_id_text(p.at("call"))},
                                   {"content", parts_text(p.at("content").as_array())}});
      } else if (type == "toolcall") {
        const json::object& f = p.at("function").as_object();
        // Arguments that were not JSON go back as the empty object the call was kept with (its
        // result quotes the text): servers that read every earlier call (llama.cpp, Ollama)
        // refuse the whole request otherwise, and the chat could never be continued.
        calls.push_back(json::object{
            {"id", call_id_text(p.at("id"))},
            {"type", "function"},
            {"function", json::object{{"name", f.at("name")}, {"arguments", json::serialize(f.at("arguments"))}}}});
      }
    }
    if (role == "user") {
      // Text that accompanies results follows them, so the results stay directly behind the
      // assistant message that made the calls. A user message with neither text nor results is
      // still sent, with empty content.
      if (!text.empty() || !results) out.push_back(json::object{{"role", "user"}, {"content", text}});
    } else {
      json::object a{{"role", "assistant"}};
      // Null content marks a turn made of calls alone; a turn with neither text nor calls keeps an
      // empty string.
      a["content"] = text.empty() && !calls.empty() ? json::value(nullptr) : json::value(text);
      if (!calls.empty()) a["tool_calls"] = std::move(calls);
      out.push_back(std::move(a));
    }
  }
  return out;
}

// `system` is both input and output: this format has no system role among its messages, so system
// messages from the history are appended to it. A prompt "A" and a stored message "B" end as "A",
// a blank line, "B".
json::array anthropic_messages(const Messages& messages, std::string& system) {
  json::array out;
  for (const auto& mv : messages) {
    const json::object& m = mv.as_object();
    std::string_view role = m.at("role").as_string();
    if (role == "system") {
      if (!system.empty()) system += "\n\n";
      system += m.at("content").as_string();
      continue;
    }
    json::array blocks;
    for (const auto& pv : m.at("content").as_array()) {
      const json::object& p = pv.as_object();
      std::string_view type = p.at("type").as_string();
      if (type == "text") {
        // Empty text is left out because the Anthropic API refuses empty text blocks.
        if (!p.at("text").as_string().empty()) blocks.push_back(json::object{{"type", "text"}, {"text", p.at("text")}});
      } else if (type == "toolresult") {
        json::object r{{"type", "tool_result"},
                       {"tool_use_id", call_id_text(p.at("call"))},
                       {"content", json::array{json::object{{"type", "text"}, {"text", parts_text(p.at("content").as_array())}}}}};
        if (const json::value* e = p.if_contains("is_error"); e && e->is_bool() && e->get_bool()) r["is_error"] = true;
        blocks.push_back(std::move(r));
      } else if (type == "toolcall") {
        const json::object& f = p.at("function").as_object();
        // A tool_use input has to be an object, so arguments that are an array, a string or
        // another plain value are sent as an empty object.
        json::value input = f.at("arguments").is_object() ? f.at("arguments") : json::value(json::object{});
        blocks.push_back(json::object{{"type", "tool_use"}, {"id", call_id_text(p.at("id"))}, {"name", f.at("name")}, {"input", input}});
      } else if (type == "reasoning") {
        // Thinking goes back only with the signature the provider gave it.
        const json::object* native = obj(p.if_contains("native"));
        const json::object* item = native ? obj(native->if_contains("item")) : nullptr;
        if (item && str(*item, "signature"))
          blocks.push_back(json::object{{"type", "thinking"}, {"thinking", p.at("text")}, {"signature", item->at("signature")}});
      }
    }
    // Nothing may be left, for example when a turn held only reasoning without a signature. The
    // placeholder keeps the message in place with content the API accepts.
    if (blocks.empty()) blocks.push_back(json::object{{"type", "text"}, {"text", "(empty)"}});
    out.push_back(json::object{{"role", role}, {"content", std::move(blocks)}});
  }
  return out;
}

// ---- answers -------------------------------------------------------------------------------

// Builds the assistant message of one turn while its events stream in.
struct TurnBuilder {
  std::string text;
  struct Call {
    std::string id, name, arguments;
  };
  // An ordered map, so message() writes the calls by ascending index even if their fragments
  // arrived interleaved.
  std::map<std::size_t, Call> calls;  // by the provider's index
  std::string reasoning;
  std::string signature;
  // Stays unset until the provider names a reason; stream_turn() relies on telling "unset" from
  // "other".
  std::optional<FinishReason> finish;
  std::string response_id, response_model;
  // Set by the format's own end marker ("[DONE]" or message_stop), not by the connection closing.
  bool complete = false;
  std::optional<Failure> failure;

  // Puts the parts in a fixed order, reasoning, text, then tool calls, whatever order the stream
  // had. It changes nothing in the builder. Tool arguments are parsed only here, since a fragment
  // of them is seldom valid JSON by itself.
  json::object message(const ClientConfig& c, std::string_view api) const {
    json::array content;
    if (!reasoning.empty() || !signature.empty()) {
      json::object r{{"type", "reasoning"}, {"text", reasoning}};
      if (!signature.empty())
        r["native"] = json::object{{"item", json::object{{"signature", signature}}}, {"fingerprint", c.provider}};
      content.push_back(std::move(r));
    }
    if (!text.empty()) content.push_back(json::object{{"type", "text"}, {"text", text}});
    for (const auto& [index, call] : calls) {
      json::object f{{"name", call.name}};
      json::error_code ec;
      // No arguments at all count as an empty object, and `ec` then stays clear. Text such as
      // {"a":1e999} parses but yields infinity, so it takes the same path as broken JSON: an empty
      // object plus the original text. as_const picks the variant that only looks and leaves
      // `args` unaltered.
      json::value args = call.arguments.empty() ? json::value(json::object{}) : json::parse(call.arguments, ec);
      // A number no double holds reads as infinity, which the conversation could not write back.
      if (ec || make_numbers_finite(std::as_const(args))) {
        f["arguments"] = json::object{};
        f["invalid_arguments"] = call.arguments;
      } else {
        f["arguments"] = std::move(args);
      }
      // A provider may omit the id; the local one still lets a result be matched to its call.
      json::object id = call.id.empty() ? json::object{{"local", local_id()}} : json::object{{"provider", call.id}};
      content.push_back(json::object{{"type", "toolcall"}, {"id", std::move(id)}, {"function", std::move(f)}});
    }
    json::object origin{{"api", api}, {"provider", c.provider}, {"model", c.model}};
    if (!response_model.empty()) origin["response_model"] = response_model;
    if (!response_id.empty()) origin["response_id"] = response_id;
    json::object m{{"role", "assistant"}, {"content", std::move(content)}, {"origin", std::move(origin)}};
    // Both an unnamed and an unrecognised reason leave the message without a "stop" entry.
    switch (finish.value_or(FinishReason::other)) {
      case FinishReason::stop: m["stop"] = "stop"; break;
      case FinishReason::length: m["stop"] = "length"; break;
      case FinishReason::tool_calls: m["stop"] = "tool_use"; break;
      case FinishReason::content_filter: m["stop"] = json::object{{"error", "refused"}}; break;
      case FinishReason::other: break;
    }
    return m;
  }
};

// Reads the form {"error": {"type": ..., "message": ...}} and keeps the whole body alongside.
// Where the error or its message is absent or is not of that type, the message is `fallback`,
// which may be empty for the caller to fill in.
Failure provider_error(const json::value& body, std::string_view fallback) {
  Failure f;
  f.kind = Failure::Kind::report;
  f.body = body;
  const json::object* o = body.if_object();
  const json::object* e = o ? obj(o->if_contains("error")) : nullptr;
  const json::string* m = e ? str(*e, "message") : nullptr;
  f.message = m ? std::string(*m) : std::string(fallback);
  const json::string* type = e ? str(*e, "type") : nullptr;
  f.refusal = type && (*type == "refusal" || *type == "content_filter");
  return f;
}

// Applies one streamed chunk to the turn. The end marker is tested first because it is not JSON
// and would otherwise count as malformed.
void openai_event(const SseEvent& e, TurnBuilder& t, const std::function<void(std::string_view)>& on_text) {
  if (e.data == "[DONE]") {
    t.complete = true;
    return;
  }
  json::value v = parse_or_null(e.data);
  const json::object* o = v.if_object();
  if (!o) {
    t.failure = Failure{Failure::Kind::report, "malformed event in the provider's stream: " + e.data.substr(0, 200)};
    return;
  }
  if (o->contains("error")) {
    t.failure = provider_error(v, "the provider reported an error");
    return;
  }
  if (const json::string* id = str(*o, "id")) t.response_id = *id;
  if (const json::string* model = str(*o, "model")) t.response_model = *model;
  const json::array* choices = arr(o->if_contains("choices"));
  // A chunk may have no choices, for instance one that only reports usage. Id and model have been
  // taken by then.
  if (!choices || choices->empty()) return;
  const json::object* choice = choices->front().if_object();
  if (!choice) return;
  if (const json::object* delta = obj(choice->if_contains("delta"))) {
    if (const json::string* content = str(*delta, "content"); content && !content->empty()) {
      t.text += *content;
      on_text(*content);
    }
    if (const json::string* reasoning = str(*delta, "reasoning_content")) t.reasoning += *reasoning;
    // A refusal is shown and stored as ordinary text, and the finish reason records what it was.
    if (const json::string* refusal = str(*delta, "refusal"); refusal && !refusal->empty()) {
      t.text += *refusal;
      on_text(*refusal);
      t.finish = FinishReason::content_filter;
    }
    if (const json::array* calls = arr(delta->if_contains("tool_calls"))) {
      std::size_t position = 0;
      for (const auto& cv : *calls) {
        const json::object* c = cv.if_object();
        if (!c) continue;
        // Some servers (Ollama among them) send whole calls without an index.
        std::size_t index = t.calls.size();
        if (const json::value* i = c->if_contains("index"); i && i->is_int64()) index = std::size_t(i->get_int64());
        else index = t.calls.size() + position;
        ++position;
        // The first fragment of a call creates its entry and later ones extend it: {"ci and
        // ty":"Rome"} join into {"city":"Rome"}. The id is replaced rather than joined, and an
        // empty one does not erase it.
        auto& call = t.calls[index];
        if (const json::string* id = str(*c, "id"); id && !id->empty()) call.id = *id;
        if (const json::object* f = obj(c->if_contains("function"))) {
          if (const json::string* name = str(*f, "name")) call.name += *name;
          if (const json::value* a = f->if_contains("arguments")) {
            // The usual form is a string of JSON text; an object is serialized so that message()
            // can parse either one the same way.
            if (a->is_string()) call.arguments += a->get_string();
            else if (a->is_object()) call.arguments += json::serialize(*a);
          }
        }
      }
    }
  }
  if (const json::string* reason = str(*choice, "finish_reason")) {
    // "stop" does not overwrite a reason already set, so a turn that streamed a refusal stays
    // content_filter. The other reasons replace whatever was there.
    if (*reason == "stop") t.finish = t.finish.value_or(FinishReason::stop);
    else if (*reason == "length") t.finish = FinishReason::length;
    else if (*reason == "tool_calls" || *reason == "function_call") t.finish = FinishReason::tool_calls;
    else if (*reason == "content_filter") t.finish = FinishReason::content_filter;
    else t.finish = FinishReason::other;
  }
}

// Applies one Anthropic event. Text, thinking and signature deltas each go to a single string for
// the turn, while tool input is gathered under the block's index. Event types not named here are
// ignored.
void anthropic_event(const SseEvent& e, TurnBuilder& t, std::map<std::size_t, std::string>& kinds,
                     const std::function<void(std::string_view)>& on_text) {
  json::value v = parse_or_null(e.data);
  const json::object* o = v.if_object();
  if (!o) {
    t.failure = Failure{Failure::Kind::report, "malformed event in the provider's stream: " + e.data.substr(0, 200)};
    return;
  }
  const json::string* type_s = str(*o, "type");
  // The type inside the data decides; the SSE event name is used only when the data has none.
  std::string_view type = type_s ? std::string_view(*type_s) : std::string_view(e.event);
  auto index = [&]() -> std::size_t {
    const json::value* i = o->if_contains("index");
    return i && i->is_int64() ? std::size_t(i->get_int64()) : 0;
  };
  if (type == "error") {
    t.failure = provider_error(v, "the provider reported an error");
  } else if (type == "message_start") {
    if (const json::object* m = obj(o->if_contains("message"))) {
      if (const json::string* id = str(*m, "id")) t.response_id = *id;
      if (const json::string* model = str(*m, "model")) t.response_model = *model;
    }
  } else if (type == "content_block_start") {
    const json::object* block = obj(o->if_contains("content_block"));
    const json::string* kind = block ? str(*block, "type") : nullptr;
    if (!kind) return;
    kinds[index()] = *kind;
    if (*kind == "tool_use") {
      // Deltas normally follow and are appended to `arguments`, so the empty input object a block
      // starts with must not be stored: "{}" followed by {"city":"Rome"} would not parse.
      auto& call = t.calls[index()];
      if (const json::string* id = str(*block, "id")) call.id = *id;
      if (const json::string* name = str(*block, "name")) call.name = *name;
      // A server may send the whole input here instead of as deltas.
      if (const json::object* input = obj(block->if_contains("input")); input && !input->empty())
        call.arguments = json::serialize(*input);
    } else if (*kind == "text") {
      if (const json::string* text = str(*block, "text"); text && !text->empty()) {
        t.text += *text;
        on_text(*text);
      }
    }
  } else if (type == "content_block_delta") {
    const json::object* delta = obj(o->if_contains("delta"));
    const json::string* kind = delta ? str(*delta, "type") : nullptr;
    if (!kind) return;
    if (*kind == "text_delta") {
      if (const json::string* text = str(*delta, "text"); text && !text->empty()) {
        t.text += *text;
        on_text(*text);
      }
    } else if (*kind == "input_json_delta") {
      // Fragments may break anywhere, even inside a string, so they are only joined here.
      if (const json::string* part = str(*delta, "partial_json")) t.calls[index()].arguments += *part;
    } else if (*kind == "thinking_delta") {
      if (const json::string* th = str(*delta, "thinking")) t.reasoning += *th;
    } else if (*kind == "signature_delta") {
      if (const json::string* sig = str(*delta, "signature")) t.signature += *sig;
    }
  } else if (type == "message_delta") {
    const json::object* delta = obj(o->if_contains("delta"));
    // A null stop_reason is not a string, so it leaves the finish reason as it was.
    if (const json::string* reason = delta ? str(*delta, "stop_reason") : nullptr) {
      if (*reason == "end_turn" || *reason == "stop_sequence") t.finish = FinishReason::stop;
      else if (*reason == "max_tokens") t.finish = FinishReason::length;
      else if (*reason == "tool_use") t.finish = FinishReason::tool_calls;
      else if (*reason == "refusal") t.finish = FinishReason::content_filter;
      else t.finish = FinishReason::other;
    }
  } else if (type == "message_stop") {
    t.complete = true;
  }
}

}  // namespace

json::object request_body(const ClientConfig& c, const std::string& system, const Messages& messages,
                          const std::vector<ToolSpec>& tools) {
  json::object body;
  body["model"] = c.model;
  if (c.api == Api::anthropic_messages) {
    // A copy, because anthropic_messages() adds the history's system messages to it. The messages
    // therefore have to be built before "system" is written below.
    std::string sys = system;
    json::array msgs = anthropic_messages(messages, sys);
    body["max_tokens"] = c.max_tokens;
    if (!sys.empty()) body["system"] = sys;
    body["messages"] = std::move(msgs);
    if (!tools.empty()) {
      json::array list;
      for (const auto& t : tools)
        list.push_back(json::object{{"name", t.name}, {"description", t.description}, {"input_schema", t.schema}});
      body["tools"] = std::move(list);
    }
  } else {
    body["messages"] = openai_messages(system, messages);
    // Ollama knows only the older name; OpenAI's reasoning models only the newer one.
    body[c.provider == "ollama" ? "max_tokens" : "max_completion_tokens"] = c.max_tokens;
    if (!tools.empty()) {
      json::array list;
      for (const auto& t : tools)
        list.push_back(json::object{
            {"type", "function"},
            {"function", json::object{{"name", t.name}, {"description", t.description}, {"parameters", t.schema}}}});
      body["tools"] = std::move(list);
    }
    // Sent only when the configuration asks for it and the model's name is recognised, as other
    // models may reject the field.
    if (c.reasoning_medium && reasoning_model(c)) body["reasoning_effort"] = "medium";
  }
  body["stream"] = true;
  // Applied last, so an entry in `extra` replaces a field of the same name set above, including
  // "model" and "stream".
  for (const auto& [k, v] : c.extra) body[k] = v;
  return body;
}

// Sends one request, blocks until its stream ends, and sorts the result in a fixed order: an error
// the provider streamed, a whole turn, a cancellation, an HTTP error status, a stream that was cut
// off, and last a request that got no usable answer. The order matters because several of these
// can hold at once.
TurnResult stream_turn(const ClientConfig& c, const std::string& system, const Messages& messages,
                       const std::vector<ToolSpec>& tools, const std::function<void(std::string_view)>& on_text,
                       const runtime::CancellationToken& cancel) {
  std::string body = json::serialize(request_body(c, system, messages, tools));
  std::vector<std::string> headers{"Content-Type: application/json", "Accept: text/event-stream"};
  std::string url;
  std::string auth;
  if (c.api == Api::anthropic_messages) {
    url = c.base_url + "/v1/messages";
    auth = "x-api-key: " + c.key;
    headers.push_back("anthropic-version: 2023-06-01");
  } else {
    url = c.base_url + "/chat/completions";
    // Without a key no Authorization header is sent, which suits local servers that ask for none.
    if (!c.key.empty()) auth = "Authorization: Bearer " + c.key;
  }
  if (!auth.empty()) headers.push_back(auth);

  TurnBuilder turn;
  std::map<std::size_t, std::string> kinds;
  SseReader reader([&](const SseEvent& e) {
    if (c.api == Api::anthropic_messages) anthropic_event(e, turn, kinds, on_text);
    else openai_event(e, turn, on_text);
    // False once the turn has failed or is complete, as nothing later in the stream could matter.
    return !turn.failure && !turn.complete;
  });
  PostOutcome out = post(url, headers, body, [&](std::string_view bytes) { return reader.feed(bytes); }, cancel);
  // The header list holds its own copy of the key, so both are overwritten, and only after post()
  // has finished with them.
  sodium_memzero(auth.data(), auth.size());
  for (auto& h : headers) sodium_memzero(h.data(), h.size());

  // The turn is judged before the transport, because ending the stream early from the callback may
  // itself look like a failed transfer.
  if (turn.failure) return *turn.failure;
  // Some OpenAI-compatible servers close without "[DONE]". A finish reason and a transfer without
  // failure are then enough; an Anthropic turn needs its message_stop.
  if (turn.complete || (out.failure == PostOutcome::Failure::none && turn.finish && c.api == Api::openai_chat))
    return Turn{turn.message(c, c.api == Api::anthropic_messages ? "anthropic-messages" : "openai-chat"),
                turn.finish.value_or(FinishReason::other)};
  // Comes after the test for a whole turn, so a cancellation that arrives too late does not turn a
  // finished answer into a failure.
  if (out.failure == PostOutcome::Failure::cancelled && cancel.is_cancelled())
    return Failure{Failure::Kind::report, "cancelled"};
  // A status of 404 enters here, 200 does not, and 0 falls through to the cases below.
  if (out.status >= 300 || (out.status != 0 && out.status < 200)) {
    Failure f;
    json::value parsed = parse_or_null(out.error_body);
    // The empty fallback leaves the message blank when the body has none, and the test below then
    // fills in the status.
    if (!parsed.is_null()) f = provider_error(parsed, "");
    f.kind = Failure::Kind::report;
    f.status = out.status;
    if (f.message.empty()) {
      // Not JSON (an HTML page from a proxy): the client's own account, not the page.
      f.message = "the provider answered HTTP " + std::to_string(out.status);
    }
    return f;
  }
  // The answer had begun, or a 2xx response ended normally without completing the turn. For
  // example, three text deltas followed by a dropped connection give cut_off, and the partial text
  // is not returned.
  if (out.body_started || (out.status >= 200 && out.status < 300 && out.failure == PostOutcome::Failure::none)) {
    Failure f{Failure::Kind::cut_off, out.failure == PostOutcome::Failure::none
                                          ? "the provider's stream ended before the answer was complete"
                                          : "the provider's stream broke off: " + out.message};
    return f;
  }
  // What remains failed before an answer began. The category lets the caller tell a time-out from
  // a connection failure without reading the message.
  Failure f{Failure::Kind::report, out.message.empty() ? "the request failed" : out.message};
  f.category = out.failure == PostOutcome::Failure::timeout     ? Failure::Category::timeout
               : out.failure == PostOutcome::Failure::transport ? Failure::Category::transport
                                                                : Failure::Category::other;
  return f;
}

}  // namespace orvendix::llm
