// The assistant's use of the model client: which provider, model, address and key a run talks
// to, what the client is told for each provider, and how a failed exchange becomes one "ai."
// AppError for the page to word.
#pragma once

#include "ai/settings.h"
#include "error.h"
#include "platform/desktop/app.h"
#include "platform/llm/client.h"
#include "vault/secure.h"

#include <optional>
#include <string>
#include <string_view>

namespace orvendix::ai::engine {

// "Anthropic", "OpenAI", "Ollama".
std::string_view display_name(ProviderKind p);

// The connection data of one run or test; its key is wiped when it goes.
struct ProviderConfig {
  ProviderKind provider = ProviderKind::anthropic;
  std::string model;
  std::string base_url;  // as stored in the settings
  std::optional<vault::SecretString> key;
  bool public_openai = false;
};

// Settings and an optional key (the typed one wins; Anthropic and OpenAI fall back to the
// vault's; Ollama never reads the vault). Never fails.
ProviderConfig config_for(desktop::App& app, const Settings& settings, std::optional<vault::SecretString> key);

// Whether `openai_base_url`, trailing slashes removed, begins with the public OpenAI origin.
bool is_public_openai(std::string_view openai_base_url);

// What the model client is told: the API and normalised address, the model, the key, the output
// limit of 16000 tokens, and the provider's request options. "ai.noKey" when Anthropic or OpenAI
// has no key.
Result<llm::ClientConfig> client_config(const ProviderConfig& config);

// The "ai." error of a failed exchange.
AppError ai_error(const ProviderConfig& config, const llm::Failure& failure);

// The connectivity test: one exchange without tools; the model's answer or the error.
Result<std::string> test(const ProviderConfig& config);

}  // namespace orvendix::ai::engine
