/*
 * Prepares exchanges with the model providers and words their failures. config_for gathers the
 * connection data, client_config checks it and shapes it for the client, and ai_error maps a
 * failure to an error code. The same ProviderConfig passes through all of them, so an error names
 * the provider and address that were really used. test walks the whole path with one tiny
 * exchange.
 */
#include "ai/engine.h"

#include "ai/keys.h"
#include "platform/llm/agent.h"

namespace orvendix::ai::engine {

namespace json = boost::json;

namespace {

constexpr std::string_view kPublicOpenaiOrigin = "https://api.openai.com";

std::string without_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

std::string_view display_name(ProviderKind p) {
  switch (p) {
    case ProviderKind::anthropic: return "Anthropic";
    case ProviderKind::openai: return "OpenAI";
    case ProviderKind::ollama: return "Ollama";
  }
  // Reached only by a value outside the enum.
  return "";
}

bool is_public_openai(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return url.size() >= kPublicOpenaiOrigin.size() && url.starts_with(kPublicOpenaiOrigin);
}

ProviderConfig config_for(desktop::App& app, const Settings& s, std::optional<vault::SecretString> key) {
  ProviderConfig c;
  c.provider = s.provider;
  c.model = s.models.of(s.provider);
  switch (s.provider) {
    case ProviderKind::anthropic: c.base_url = s.anthropic_base_url; break;
    case ProviderKind::openai:
      c.base_url = s.openai_base_url;
      c.public_openai = is_public_openai(s.openai_base_url);
      break;
    case ProviderKind::ollama: c.base_url = s.ollama_base_url; break;
  }
  // A key that is found nowhere is no error yet; the field stays empty and client_config reports
  // it.
  if (key) c.key = std::move(key);
  else if (s.provider != ProviderKind::ollama) c.key = stored_key(app, s.provider);
  return c;
}

Result<llm::ClientConfig> client_config(const ProviderConfig& c) {
  llm::ClientConfig out;
  out.model = c.model;
  out.max_tokens = 16000;
  out.provider = std::string(to_string(c.provider));
  if (c.provider != ProviderKind::ollama && !c.key)
    return AppError("ai.noKey").with("provider", display_name(c.provider));
  // Ollama needs no key, but one that was passed in is still handed to the client.
  if (c.key) out.key = c.key->str();
  switch (c.provider) {
    case ProviderKind::anthropic:
      out.api = llm::Api::anthropic_messages;
      out.base_url = without_trailing_slashes(c.base_url);
      // Matches by prefix, so a longer model name that begins with one of these gets the option
      // too; other models are sent without it.
      for (std::string_view prefix : {"claude-opus-5", "claude-fable-5", "claude-sonnet-5-5"})
        if (c.model.starts_with(prefix)) out.extra["fallbacks"] = "default";
      break;
    case ProviderKind::openai:
      // Chat Completions everywhere, the public endpoint included: it serves every model this
      // program drives, tool calls and streaming alike.
      out.api = llm::Api::openai_chat;
      out.base_url = without_trailing_slashes(c.base_url);
      break;
    case ProviderKind::ollama: {
      out.api = llm::Api::openai_chat;
      std::string base = without_trailing_slashes(c.base_url);
      if (base.ends_with("/v1")) base.resize(base.size() - 3);
      out.base_url = without_trailing_slashes(base) + "/v1";
      break;
    }
  }
  out.reasoning_medium = c.provider != ProviderKind::ollama;
  return out;
}

// The order of the tests decides the code when several apply: a broken stream comes first, then a
// refusal, then an HTTP status, then a connection failure. A refusal that also carries a status is
// therefore reported as a refusal.
AppError ai_error(const ProviderConfig& c, const llm::Failure& f) {
  std::string_view name = display_name(c.provider);
  // A broken stream is the network's doing, not the token limit's: a code of its own.
  if (f.kind == llm::Failure::Kind::cut_off) return AppError("ai.interrupted").with("provider", name).detail(f.message);
  std::string text = f.message;
  // A body such as {"error":{"message":"model not found"}} supplies the provider's own words. With
  // any other shape the client's message stays.
  if (f.body) {
    const json::object* o = f.body->if_object();
    const json::value* e = o ? o->if_contains("error") : nullptr;
    const json::value* m = e && e->is_object() ? e->get_object().if_contains("message") : nullptr;
    if (m && m->is_string()) text = m->get_string();
  }
  if (f.refusal) return AppError("ai.refused").detail(text);
  if (f.status) return AppError("ai.http").with("provider", name).with("status", std::to_string(*f.status)).detail(text);
  // No status is set at this point. The address goes into the error so the user can check what was
  // typed.
  if (f.category != llm::Failure::Category::other)
    return AppError("ai.unreachable").with("provider", name).with("url", c.base_url).detail(text);
  return AppError("ai.badResponse").with("provider", name).detail(text);
}

Result<std::string> test(const ProviderConfig& c) {
  auto client = client_config(c);
  if (!client) return std::move(client).error();
  llm::AgentHooks hooks;
  hooks.before_model_call = [](const llm::Messages&) {
    return std::string("You are a connectivity test. Reply with the single word OK.");
  };
  // Nothing else holds this token to cancel it, so the test lasts until the exchange ends by
  // itself.
  runtime::CancellationToken never;
  auto out = llm::run_agent(*client, {}, {}, llm::user_text("ping"), 1, hooks, never);
  if (out.failure) return ai_error(c, *out.failure);
  std::string answer = out.added ? llm::message_text(out.added->back().as_object()) : std::string();
  // Any text proves the connection works, so it is returned without looking at the finish reason,
  // even if the reply was cut at the token limit.
  if (!answer.empty()) return answer;
  // From here the answer is empty, and the finish reason tells why: the limit was used up before
  // any text, or the content was filtered.
  if (out.last_finish == llm::FinishReason::length) return AppError("ai.truncated");
  if (out.last_finish == llm::FinishReason::content_filter) return AppError("ai.refused");
  if (answer.empty())
    return ai_error(c, llm::Failure{llm::Failure::Kind::report, "agent run ended without producing a final response"});
  return answer;
}

}  // namespace orvendix::ai::engine
