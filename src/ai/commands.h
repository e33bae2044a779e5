// The AI settings commands and the small synchronous AI commands, and the start-up step that
// builds AiState. Commands that touch the vault or a file run on the blocking pool (the vault's
// mutex can be held for a key derivation); ai_set_view and ai_approve answer on the GTK thread.
#pragma once

#include "ai/settings.h"
#include "dispatch.h"
#include "platform/desktop/app.h"

#include <boost/json/value.hpp>

#include <filesystem>
#include <memory>

namespace orvendix::ai {

// {provider, models, openaiBaseUrl, ollamaBaseUrl, approval, keysSaved {anthropic, openai},
// mcp (McpView)}: the reply of every settings command. Never holds a key.
boost::json::value settings_view(desktop::App& app);

// Start-up: AiState over the data folder, registered as managed state, then one task on the
// blocking pool that applies the MCP settings once (it announces "mcp-status" either way).
void open_state(const std::shared_ptr<desktop::App>& app, const std::filesystem::path& data_dir);

// Adds ai_settings, ai_save_settings, ai_set_key, ai_regenerate_mcp_token, ai_set_view,
// ai_approve and ai_approvals (state "ai"; the key commands also "vault"). ai_approvals answers
// on the compute pool: the MCP approvals still waiting, oldest first, as "agent-approval" payloads.
void register_ai_commands(CommandTable& table);

}  // namespace orvendix::ai
