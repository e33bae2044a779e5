// The execution of one database tool against one open connection, the same for the assistant and
// for MCP clients: target checks, argument reading, the server operations (through the commands
// of the database, documents, aggregation, schema, metrics and analysis areas) and the result as
// one text, JSON pretty-printed. Blocks on the server: call it on the blocking pool.
#pragma once

#include "ai/tools/checks.h"
#include "platform/mongo/client_pool.h"
#include "state.h"

#include <boost/json/value.hpp>

#include <chrono>
#include <string>
#include <string_view>

namespace orvendix::ai::tools {

// Server time limits: find, count and explained finds 30 s; aggregate and explained pipelines
// 60 s; the read commands that scan (count, distinct, dataSize) 30 s.
inline constexpr std::int64_t kFindTimeMs = 30000;
inline constexpr std::int64_t kAggregateTimeMs = 60000;

// The tool's text; throws ToolError with the refusal or the failure's text. Never shortens a
// result (the flow clips it for the model).
std::string run_on(std::string_view name, const boost::json::value& args, const Target& target,
                   mongo::ClientPool& pool, const AppState& state);

}  // namespace orvendix::ai::tools
