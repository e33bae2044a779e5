/*
 * Turns stage texts into slots, decides what the preview of one slot does, fits a pipeline to its
 * preview limit and writes a preview as JSON text. The slots feed plan_preview, which either
 * answers at once or copies the stages into a prefix of its own for the runner to change and run.
 * The slots are only read, so several plans can be made from one list at the same time.
 */
#include "commands/aggregation/pipeline.h"

#include "shell_parser.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include <string>

namespace orvendix::commands::aggregation {

namespace json = boost::json;

bool is_write_stage(const bson_t& stage) {
  bson_iter_t it;
  return bson_iter_init_find(&it, &stage, "$out") || bson_iter_init_find(&it, &stage, "$merge");
}

void apply_preview_limit(std::vector<mongo::Bson>& stages, std::optional<std::int64_t> limit) {
  if (!limit) return;
  // $out and $merge must come last, so a $limit behind one would be refused: [$match, $out] with
  // limit 10 becomes [$match, $limit 10].
  if (!stages.empty() && is_write_stage(*stages.back())) stages.pop_back();
  auto stage = mongo::make_bson();
  BSON_APPEND_INT64(stage.get(), "$limit", *limit);
  stages.push_back(std::move(stage));
}

mongo::Bson to_array(const std::vector<mongo::Bson>& stages) {
  auto out = mongo::make_bson();
  for (std::size_t i = 0; i < stages.size(); ++i) {
    // A BSON array is a document whose keys are "0", "1", "2" and so on.
    const std::string key = std::to_string(i);
    bson_append_document(out.get(), key.c_str(), static_cast<int>(key.size()), stages[i].get());
  }
  return out;
}

StageSlot read_slot(const std::optional<std::string>& text) {
  if (!text) return Disabled{};
  auto doc = shell_parser::parse_document(*text);
  if (!doc) return SyntaxError{doc.error().to_value()};
  return std::move(doc).value();
}

PreviewPlan plan_preview(const std::vector<StageSlot>& slots, std::size_t i) {
  const StageSlot& own = slots[i];
  if (std::holds_alternative<Disabled>(own)) return PreviewAnswer{nullptr, true};
  if (auto* e = std::get_if<SyntaxError>(&own)) return PreviewAnswer{e->error, false};
  // Tested before the prefix is built, so a write stage reads as skipped even when an earlier
  // stage has a syntax error.
  if (is_write_stage(*std::get<mongo::Bson>(own)))
    return PreviewAnswer{AppError("agg.writeStageSkipped").to_value(), true};
  std::vector<mongo::Bson> prefix;
  // Disabled slots match neither test and drop out: for [A, null, B] and i = 2 the prefix is [A,
  // B].
  for (std::size_t k = 0; k <= i; ++k) {
    if (std::holds_alternative<SyntaxError>(slots[k])) return PreviewAnswer{AppError("agg.previousStageError").to_value(), false};
    // An earlier write stage stays: it is no longer last, so the server refuses the prefix.
    if (auto* stage = std::get_if<mongo::Bson>(&slots[k])) prefix.push_back(mongo::copy_bson(**stage));
  }
  return prefix;
}

std::string preview_text(DocsArray docs, const json::value& error, bool skipped, double elapsed_ms) {
  return std::move(docs).finish(",\"error\":" + json::serialize(error) + ",\"skipped\":" + (skipped ? "true" : "false") +
                                ",\"elapsedMs\":" + ms_json(elapsed_ms) + "}",
                                true);
}

}  // namespace orvendix::commands::aggregation
