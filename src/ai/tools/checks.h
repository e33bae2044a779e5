// The small pure functions every tool call passes through, whichever host made it: reading an
// argument, the pre-check that refuses a non-read command or a writing pipeline stage before
// anyone is asked, the one-line summary, the shaping and clipping of results. No state, no locks.
#pragma once

#include "platform/mongo/bson.h"

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orvendix::ai::tools {

// One tool call as a host received it.
struct ToolCall {
  std::string id;
  std::string name;
  boost::json::value arguments;  // an object as a rule; {} when the caller gave none
};

// Where a call runs, resolved once before any approval (ai/flow.h).
struct Target {
  std::string connection_id;
  std::optional<std::string> database;
  std::optional<std::string> collection;
  // "" without a database; the database alone without a collection; else "db.coll".
  std::string ns() const;
};

// A tool's refusal or failure: the English text the model and the tool row receive. Thrown
// inside the tool code and caught where a call's outcome is built (never crosses that line).
struct ToolError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A string member unchanged; any other non-null member as its compact JSON text.
std::optional<std::string> arg_text(const boost::json::value& args, std::string_view key);
// A blank or absent member gives nothing; a string is read in the shell syntax, an object as
// Extended JSON; anything else, or what is no document, throws "'key' must be an object" (or the
// parser's error text).
std::optional<mongo::Bson> arg_doc(const boost::json::value& args, std::string_view key);
// A JSON integer replaces the default; then at least 1 and at most `max`.
std::int64_t arg_int(const boost::json::value& args, std::string_view key, std::int64_t def, std::int64_t max);
// Any JSON number.
std::optional<double> arg_number(const boost::json::value& args, std::string_view key);
// True only for the JSON boolean true.
bool arg_flag(const boost::json::value& args, std::string_view key);

// The twenty-seven commands run_read_command may run, in order.
const std::vector<std::string_view>& read_commands();

// Nothing when the call may go on; else the refusal text (a read command not on the list, a
// pipeline with $out or $merge, or the parser's error).
std::optional<std::string> precheck(const ToolCall& call);
// Throws the $out/$merge refusal for the first stage holding one of them (any member).
void reject_write_stages(const std::vector<mongo::Bson>& stages);

// The one-line summary of a call (namespace, then the detail collapsed to one line and cut at
// 140 characters).
std::string summary(const ToolCall& call, const boost::json::value& view);

// At most 16,000 characters: longer texts keep their first 4,000 and last 12,000 around a note
// of how many were left out.
std::string clip(std::string_view text);
// The text shown on a tool row: more than 4000 characters become the first 4000 and "…".
std::string display_output(std::string_view text);

// Pretty JSON (two spaces), as the tools answer.
std::string pretty(const boost::json::value& v);
// The documents as one array of relaxed Extended JSON.
boost::json::array docs_json(const std::vector<mongo::Bson>& docs);

// Unicode text helpers of the summaries and caps (code points, not bytes).
std::size_t char_count(std::string_view utf8);
std::string first_chars(std::string_view utf8, std::size_t n);
std::string trim(std::string_view utf8);
bool blank(std::string_view utf8);

}  // namespace orvendix::ai::tools
