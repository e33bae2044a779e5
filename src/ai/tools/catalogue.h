// The catalogue of the twenty database tools that the assistant offers the model and the MCP
// endpoint lists: name, the description the model reads (fixed Portuguese texts) and the JSON
// Schema of the arguments, plus each name's risk class. Data only; pure.
#pragma once

#include <boost/json/value.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvendix::ai::tools {

struct ToolSpec {
  std::string_view name;
  std::string_view description;
  boost::json::value input_schema;  // always an object
};

// A new list of the twenty tools, in catalogue order (built afresh on every call).
std::vector<ToolSpec> specs();

// 0: never asks for approval (listings, statistics, server status, plan analysis);
// 1: reads documents or runs a read command; 2: writes. A name not in the catalogue (also one
// that differs only in case) is 1.
std::uint8_t risk(std::string_view name);

// Whether the catalogue has exactly this name (case-sensitive).
bool is_known(std::string_view name);

// {connection_id, database, collection}, each {"type": "string", "description": ...}.
boost::json::object target_props();

// {"type": "object", "properties": target props + `extra`'s members, "required": [...],
// "additionalProperties": false}.
boost::json::object schema_with(boost::json::value extra, const std::vector<std::string>& required);

}  // namespace orvendix::ai::tools
