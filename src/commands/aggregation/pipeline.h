// Pure pipeline logic shared by the aggregation commands: the preview limit, write stages and
// the plan of one stage preview. No server calls here.
#pragma once

#include "commands/documents_text.h"
#include "error.h"
#include "platform/mongo/bson.h"

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvendix::commands::aggregation {

// True when the stage's top level holds "$out" or "$merge".
bool is_write_stage(const bson_t& stage);

// With a limit: drops a trailing write stage (only the last stage, at most one) and appends
// {$limit: Int64(limit)}. Without one the stages are left alone.
void apply_preview_limit(std::vector<mongo::Bson>& stages, std::optional<std::int64_t> limit);

// The stages as one BSON array.
mongo::Bson to_array(const std::vector<mongo::Bson>& stages);

// One element of preview_stages' `stages` argument after reading it.
struct Disabled {};
struct SyntaxError {
  boost::json::value error;  // the parse failure's AppError as JSON
};
using StageSlot = std::variant<Disabled, mongo::Bson, SyntaxError>;

// null -> disabled; text -> parsed stage document (blank -> {}) or its syntax error.
StageSlot read_slot(const std::optional<std::string>& text);

// What a preview answers without running anything.
struct PreviewAnswer {
  boost::json::value error;  // null or an AppError object
  bool skipped = false;
};
// What the preview of slot `i` does: an answer straight away, or the prefix to run.
using PreviewPlan = std::variant<PreviewAnswer, std::vector<mongo::Bson>>;
PreviewPlan plan_preview(const std::vector<StageSlot>& slots, std::size_t i);

// One StagePreview as the page gets it, {docs, orderedTexts?, error, skipped, elapsedMs}, as JSON
// text (orderedTexts as DocsArray::finish writes it); `docs` was started with the head preview_head.
inline constexpr std::string_view preview_head = "{\"docs\":";
std::string preview_text(DocsArray docs, const boost::json::value& error, bool skipped, double elapsed_ms);

}  // namespace orvendix::commands::aggregation
