// What the back end draws from the view the page publishes (ai_set_view): the focus line of the
// assistant's system prompt and of the MCP instructions. The view itself is any JSON value,
// kept whole in AiState. Pure.
#pragma once

#include <boost/json/value.hpp>

#include <optional>
#include <string>

namespace orvendix::ai {

// 'The user is looking at the collection shop.orders on connection "Local" (connection_id c1),
// screen "Documents".'; nothing when the view names no connection.
std::optional<std::string> focus_line(const boost::json::value& view);

}  // namespace orvendix::ai
