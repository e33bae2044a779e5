/*
 * Connects the assistant's command names to handlers over AiState and the vault. open_state
 * registers the AiState that the handlers look up, so it belongs before the first command. The
 * handlers that change settings or keys store the change first and then answer with settings_view,
 * built afresh from what is stored, so the page gets the result and not an echo of its input. The
 * MCP settings are applied once at start and again after a save that changed them.
 */
#include "ai/commands.h"

#include "ai/flow.h"
#include "ai/keys.h"
#include "ai/mcp/server.h"
#include "ai/state.h"
#include "ai/tools/checks.h"
#include "platform/runtime/runtime.h"
#include "vault/manager.h"

namespace orvendix::ai {

namespace json = boost::json;

json::value settings_view(desktop::App& app) {
  auto ai = app.state<AiState>();
  Settings s = ai->settings();
  // stored_key returns the secret itself, so just its presence is kept for the reply.
  bool anthropic = stored_key(app, ProviderKind::anthropic).has_value();
  bool openai = stored_key(app, ProviderKind::openai).has_value();
  json::object o;
  o["provider"] = to_string(s.provider);
  o["models"] = json::object{{"anthropic", s.models.anthropic}, {"openai", s.models.openai}, {"ollama", s.models.ollama}};
  o["openaiBaseUrl"] = s.openai_base_url;
  o["ollamaBaseUrl"] = s.ollama_base_url;
  o["approval"] = to_string(s.approval);
  o["keysSaved"] = json::object{{"anthropic", anthropic}, {"openai", openai}};
  o["mcp"] = mcp_view(*ai).to_value();
  return o;
}

void open_state(const std::shared_ptr<desktop::App>& app, const std::filesystem::path& data_dir) {
  app->manage(AiState::open(data_dir));
  // The task holds its own pointer to the app, which keeps the app alive until the settings are
  // applied.
  runtime::Runtime::get().spawn_blocking([app] { mcp::apply(app); });
}

namespace {

Reply save_settings(Invocation& in) {
  auto& ai = in.state<AiState>("ai");
  auto input = in.arg<SettingsInput>("settings");
  // With mcpPort 0 the view shows the port the system picked; a form that sends that port back
  // (the panel's approval selector, the dialog) keeps 0 rather than pinning it and restarting.
  McpView shown = mcp_view(ai);
  // Just the running flag and the port are needed from this view, so its copy of the token is
  // wiped at once.
  vault::wipe(shown.token);
  bool reapply = false;
  auto saved = ai.change_settings([&](Settings& s) {
    // With 0 stored and the server on port 41234, a form sending 41234 is turned back to 0, so the
    // next line sees no change. A form sending 5000 is stored and applied.
    if (s.mcp_port == 0 && shown.running && input.mcp_port == shown.port) input.mcp_port = 0;
    // Must come before the assignments below, which overwrite the old values it compares.
    reapply = s.mcp_enabled != input.mcp_enabled || s.mcp_port != input.mcp_port;
    s.provider = input.provider;
    s.models = input.models;
    s.openai_base_url = tools::trim(input.openai_base_url);
    s.ollama_base_url = tools::trim(input.ollama_base_url);
    s.approval = input.approval;
    s.mcp_enabled = input.mcp_enabled;
    s.mcp_port = input.mcp_port;
  });
  if (!saved) return std::move(saved).error();
  // Reached only after a successful save, so a failed one leaves the MCP server as it was.
  if (reapply) mcp::apply(in.app_handle());
  return settings_view(in.app());
}

Reply set_key(Invocation& in) {
  in.state<AiState>("ai");
  auto& vault = in.state<vault::VaultState>("vault");
  auto provider = in.arg<ProviderKind>("provider");
  std::string key = in.opt<std::string>("key").value_or("");
  std::string trimmed = tools::trim(key);
  // Declared as soon as both copies of the key exist, so that it covers each return below, errors
  // included.
  vault::WipeOnExit wipe(key, trimmed);
  auto name = key_name(provider);
  // A provider without a key name has nothing to store, so the current view is the answer.
  if (!name) return settings_view(in.app());
  {
    // The block ends the lock before settings_view looks the keys up again.
    std::lock_guard lock(vault.mutex);
    // A key that is left out or empty after trimming means removal, so clearing the field deletes
    // the stored key.
    if (!trimmed.empty()) {
      if (auto s = vault.manager.set(*name, trimmed); !s) return std::move(s).error();
    } else if (auto s = vault.manager.remove(*name); !s) {  // a locked vault keeps the key: say so
      return std::move(s).error();
    }
  }
  return settings_view(in.app());
}

Reply regenerate_token(Invocation& in) {
  auto& ai = in.state<AiState>("ai");
  auto saved = ai.change_settings([](Settings& s) {
    std::string token = new_mcp_token();
    s.mcp_token = vault::SecretString(token);
    // The plain string is a second copy of the token, wiped once the SecretString has been built
    // from it.
    vault::wipe(token);
  });
  if (!saved) return std::move(saved).error();
  return settings_view(in.app());
}

}  // namespace

void register_ai_commands(CommandTable& table) {
  table.add("ai_settings", Runs::local, [](Invocation& in) -> Reply {
    in.state<AiState>("ai");
    return settings_view(in.app());
  });
  table.add("ai_save_settings", Runs::local, save_settings);
  table.add("ai_set_key", Runs::local, set_key);
  table.add("ai_regenerate_mcp_token", Runs::local, regenerate_token);
  table.add("ai_set_view", Runs::sync, [](Invocation& in) -> Reply {
    auto& ai = in.state<AiState>("ai");
    const json::value* view = in.args().if_contains("view");
    // A missing view is stored as null, which user_view_text words as no screen opened yet.
    ai.set_view(view ? *view : json::value(nullptr));
    return json::value(nullptr);
  });
  // The approvals of outside MCP clients still waiting, as "agent-approval" carries them, for a
  // page whose listeners came after their announcement (at start, or on a page loaded again).
  table.add("ai_approvals", Runs::async, [](Invocation& in) -> Reply {
    return json::value(in.state<AiState>("ai").approvals().unowned());
  });
  table.add("ai_approve", Runs::sync, [](Invocation& in) -> Reply {
    in.state<AiState>("ai");
    auto id = in.arg<Uuid>("requestId");
    bool approved = in.arg<bool>("approved");
    // The reply is null whether or not the request was still waiting.
    approve(in.app(), id.text, approved);
    return json::value(nullptr);
  });
}

}  // namespace orvendix::ai
