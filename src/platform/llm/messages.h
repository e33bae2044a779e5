// The conversation as the model client keeps it and the chat files store it: a JSON array of
// messages tagged by "role" ("user", "assistant", "system") whose "content" holds parts tagged by
// "type" (text, tool calls and results, reasoning, media). Optional keys are left out, never
// null. Pure.
#pragma once

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace orvendix::llm {

using Messages = boost::json::array;

// The list when `v` is an array of messages of the stored form; nothing otherwise (an unknown
// role or part type, a missing key, a wrong JSON type anywhere).
std::optional<Messages> read_messages(const boost::json::value& v);

// {"role":"user","content":[{"type":"text","text":...}]}
boost::json::object user_text(std::string_view text);
// {"role":"assistant","content":[{"type":"text","text":...}]}
boost::json::object assistant_text(std::string_view text);

// A call id's text: the provider's own id, or the local UUID.
std::string call_id_text(const boost::json::value& id);
// The text of a list of parts: their text parts in order (json parts as their JSON text).
std::string parts_text(const boost::json::array& parts);

}  // namespace orvendix::llm
