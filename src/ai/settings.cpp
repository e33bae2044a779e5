/*
 * Converts settings between their C++ form and JSON, both for the settings file and for a
 * SettingsInput. read_settings_file is lenient about what is missing and strict about what is
 * wrong: absent keys keep their defaults, but one bad value rejects the whole text. A
 * SettingsInput needs each of its fields present. Both use the same small readers, which return
 * false on a mismatch, and enum names are matched through to_string, so reading and writing share
 * one spelling.
 */
#include "ai/settings.h"

#include "hex.h"
#include "json_pretty.h"
#include "json_check.h"
#include "vault/format.h"

#include <boost/json/parse.hpp>

#include <array>

namespace orvendix::ai {

namespace json = boost::json;

std::string_view to_string(ProviderKind p) {
  switch (p) {
    case ProviderKind::anthropic: return "anthropic";
    case ProviderKind::openai: return "openai";
    case ProviderKind::ollama: return "ollama";
  }
  return "anthropic";
}

std::string_view to_string(ApprovalMode m) {
  switch (m) {
    case ApprovalMode::ask: return "ask";
    case ApprovalMode::dangerous: return "dangerous";
    case ApprovalMode::automatic: return "auto";
  }
  return "ask";
}

std::optional<ProviderKind> provider_from(std::string_view s) {
  // Tries each listed provider against to_string. A new provider has to be added to this list as
  // well as to the switch, or its name would be written but not read back.
  for (auto p : {ProviderKind::anthropic, ProviderKind::openai, ProviderKind::ollama})
    if (to_string(p) == s) return p;
  return std::nullopt;
}

std::optional<ApprovalMode> approval_from(std::string_view s) {
  for (auto m : {ApprovalMode::ask, ApprovalMode::dangerous, ApprovalMode::automatic})
    if (to_string(m) == s) return m;
  return std::nullopt;
}

const std::string& Models::of(ProviderKind p) const {
  switch (p) {
    case ProviderKind::openai: return openai;
    case ProviderKind::ollama: return ollama;
    default: return anthropic;
  }
}

std::string new_mcp_token() {
  std::array<std::uint8_t, 32> b;
  vault::random_bytes(b);
  for (int half = 0; half < 2; ++half) {  // two version-4 UUIDs
    // Byte 6 keeps its low four bits and byte 8 its low six: 0xAB becomes 0x4B, and 0xF7 becomes
    // 0xB7. The second round does the same to bytes 22 and 24, which leaves 244 of the 256 bits
    // random.
    b[half * 16 + 6] = (b[half * 16 + 6] & 0x0F) | 0x40;
    b[half * 16 + 8] = (b[half * 16 + 8] & 0x3F) | 0x80;
  }
  return hex(b);
}

Settings Settings::defaults() {
  Settings s;
  std::string token = new_mcp_token();
  s.mcp_token = vault::SecretString(token);
  // Clears the plain string once the SecretString has been built from it.
  vault::wipe(token);
  return s;
}

namespace {

const json::error_code kBad = make_error_code(json::error::syntax);

bool read_string(const json::value& v, std::string& out) {
  if (!v.is_string()) return false;
  out = std::string(v.get_string());
  return true;
}

bool read_port(const json::value& v, std::uint16_t& out) {
  if (v.is_int64() && v.get_int64() >= 0 && v.get_int64() <= 65535) {
    out = static_cast<std::uint16_t>(v.get_int64());
    return true;
  }
  if (v.is_uint64() && v.get_uint64() <= 65535) {
    out = static_cast<std::uint16_t>(v.get_uint64());
    return true;
  }
  return false;
}

template <class E>
bool read_enum(const json::value& v, std::optional<E> (*from)(std::string_view), E& out) {
  if (!v.is_string()) return false;
  auto e = from(v.get_string());
  if (!e) return false;
  out = *e;
  return true;
}

// All three names are required. They are written one by one, so a failure can leave out half
// filled; both callers then drop the object it belongs to.
bool read_models(const json::value& v, Models& out) {
  const auto* o = v.if_object();
  if (!o) return false;
  for (auto [key, field] : {std::pair{"anthropic", &out.anthropic}, std::pair{"openai", &out.openai},
                            std::pair{"ollama", &out.ollama}}) {
    const json::value* m = o->if_contains(key);
    if (!m || !read_string(*m, *field)) return false;
  }
  return true;
}

}  // namespace

json::result<ProviderKind> tag_invoke(json::try_value_to_tag<ProviderKind>, const json::value& v) {
  ProviderKind p;
  if (!read_enum(v, provider_from, p)) return kBad;
  return p;
}

// Seven keys, each required and checked for its type. Other keys are ignored, so an
// anthropicBaseUrl or mcpToken sent here has no effect.
json::result<SettingsInput> tag_invoke(json::try_value_to_tag<SettingsInput>, const json::value& v) {
  const auto* o = v.if_object();
  if (!o) return make_error_code(json::error::not_object);
  SettingsInput in;
  auto field = [&](const char* key) -> const json::value* { return o->if_contains(key); };
  const json::value *provider = field("provider"), *models = field("models"), *openai = field("openaiBaseUrl"),
                    *ollama = field("ollamaBaseUrl"), *approval = field("approval"), *enabled = field("mcpEnabled"),
                    *port = field("mcpPort");
  if (!provider || !read_enum(*provider, provider_from, in.provider)) return kBad;
  if (!models || !read_models(*models, in.models)) return kBad;
  if (!openai || !read_string(*openai, in.openai_base_url)) return kBad;
  if (!ollama || !read_string(*ollama, in.ollama_base_url)) return kBad;
  if (!approval || !read_enum(*approval, approval_from, in.approval)) return kBad;
  if (!enabled || !enabled->is_bool()) return kBad;
  in.mcp_enabled = enabled->get_bool();
  if (!port || !read_port(*port, in.mcp_port)) return kBad;
  return in;
}

std::optional<Settings> read_settings_file(std::string_view text) {
  if (json_check::check_syntax(text)) return std::nullopt;
  json::error_code ec;
  json::value v = json::parse(text, ec);  // refuses anything after the value but white space
  if (ec || !v.is_object()) return std::nullopt;
  const json::object& o = v.get_object();
  Settings s;
  bool token_read = false;
  for (const auto& m : o) {
    const json::value& x = m.value();
    std::string_view k = m.key();
    bool ok = true;
    // Unknown keys leave ok true and are skipped. The mcpEnabled case ends in a comma expression
    // that yields true, so a stored false counts as read instead of failing the file.
    if (k == "provider") ok = read_enum(x, provider_from, s.provider);
    else if (k == "models") ok = read_models(x, s.models);
    else if (k == "anthropicBaseUrl") ok = read_string(x, s.anthropic_base_url);
    else if (k == "openaiBaseUrl") ok = read_string(x, s.openai_base_url);
    else if (k == "ollamaBaseUrl") ok = read_string(x, s.ollama_base_url);
    else if (k == "approval") ok = read_enum(x, approval_from, s.approval);
    else if (k == "mcpEnabled") ok = x.is_bool() && ((s.mcp_enabled = x.get_bool()), true);
    else if (k == "mcpPort") ok = read_port(x, s.mcp_port);
    else if (k == "mcpToken") {
      ok = x.is_string();
      if (ok) s.mcp_token = vault::SecretString(std::string_view(x.get_string()));
      token_read = ok;
    }
    if (!ok) return std::nullopt;
  }
  // A file without a token gets a new one, which exists only in the returned Settings until the
  // caller saves it.
  if (!token_read) s.mcp_token = Settings::defaults().mcp_token;
  // The parsed tree held the token in an ordinary string: clear it before it is freed.
  if (auto* t = v.get_object().if_contains("mcpToken"); t && t->is_string()) {
    auto& str = t->get_string();
    std::fill(str.begin(), str.end(), '\0');
  }
  return s;
}

std::string settings_file_text(const Settings& s) {
  json::object models{{"anthropic", s.models.anthropic}, {"openai", s.models.openai}, {"ollama", s.models.ollama}};
  json::object o;
  o["provider"] = to_string(s.provider);
  o["models"] = std::move(models);
  o["anthropicBaseUrl"] = s.anthropic_base_url;
  o["openaiBaseUrl"] = s.openai_base_url;
  o["ollamaBaseUrl"] = s.ollama_base_url;
  o["approval"] = to_string(s.approval);
  o["mcpEnabled"] = s.mcp_enabled;
  o["mcpPort"] = s.mcp_port;
  o["mcpToken"] = s.mcp_token.view();
  std::string text = pretty_json(o);
  // Taken by reference so that the fill clears the tree's own string; text still holds the token
  // for the caller.
  auto& token = o["mcpToken"].get_string();
  std::fill(token.begin(), token.end(), '\0');
  return text;
}

}  // namespace orvendix::ai
