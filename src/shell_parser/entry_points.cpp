// The parser's entry points: one whole text to a value, a document, documents or a pipeline.
#include "shell_parser.h"
#include "shell_parser/ejson.h"
#include "shell_parser/reader.h"
#include "shell_parser/unicode.h"

namespace orvendix::shell_parser {
namespace {

using detail::Node;

// The whole text as one value, wrappers converted.
Result<Node> read_whole(std::string_view text) {
  auto parser = detail::Parser::over(text);
  if (!parser) return std::move(parser).error();
  detail::Parser& p = parser.value();
  p.skip_ws();
  auto v = p.value();
  if (!v) return std::move(v).error();
  p.skip_ws();
  if (!p.at_end()) return p.err("parse.trailing");
  detail::convert(v.value());
  return v;
}

bool blank(std::string_view text) { return detail::trim_ws(text).empty(); }

// BSON documents stop at 2 GiB; only absurd texts reach it.
AppError too_large() { return AppError("parse.tooLarge"); }

AppError wrong_shape(const char* code, const Node& n) {
  return AppError(code).with("found", type_name(n.type));
}

Result<std::vector<mongo::Bson>> documents_of(Node& arr) {
  std::vector<mongo::Bson> out;
  out.reserve(arr.items.size());
  for (auto& item : arr.items) {
    mongo::Bson doc = detail::to_document(item);
    if (!doc) return too_large();
    out.push_back(std::move(doc));
    item = Node();  // release the tree as we go
  }
  return out;
}

}  // namespace

Result<mongo::BsonValue> parse_value(std::string_view text) {
  auto node = read_whole(text);
  if (!node) return std::move(node).error();
  mongo::BsonValue out;
  if (!detail::to_value(node.value(), out)) return too_large();
  return out;
}

Result<mongo::Bson> parse_document(std::string_view text) {
  if (blank(text)) return mongo::make_bson();
  auto node = read_whole(text);
  if (!node) return std::move(node).error();
  if (!node->is_document()) return wrong_shape("parse.expectedObject", *node);
  mongo::Bson doc = detail::to_document(*node);
  if (!doc) return too_large();
  return doc;
}

Result<std::optional<mongo::Bson>> parse_optional_document(const std::optional<std::string>& text) {
  if (!text) return std::optional<mongo::Bson>();
  auto doc = parse_document(*text);
  if (!doc) return std::move(doc).error();
  if (bson_empty(doc.value().get())) return std::optional<mongo::Bson>();
  return std::optional<mongo::Bson>(std::move(doc).value());
}

Result<std::vector<mongo::Bson>> parse_pipeline(std::string_view text) {
  if (blank(text)) return std::vector<mongo::Bson>();
  auto node = read_whole(text);
  if (!node) return std::move(node).error();
  if (node->is_array()) {
    for (std::size_t i = 0; i < node->items.size(); ++i)
      if (!node->items[i].is_document())
        return wrong_shape("parse.stageNotObject", node->items[i]).with("index", std::uint64_t(i));
    return documents_of(node.value());
  }
  if (node->is_document()) {
    mongo::Bson doc = detail::to_document(*node);
    if (!doc) return too_large();
    std::vector<mongo::Bson> out;
    out.push_back(std::move(doc));
    return out;
  }
  return wrong_shape("parse.expectedPipeline", *node);
}

Result<std::vector<mongo::Bson>> parse_documents(std::string_view text) {
  auto node = read_whole(text);
  if (!node) return std::move(node).error();
  if (node->is_array()) {
    for (const auto& item : node->items)
      if (!item.is_document()) return wrong_shape("parse.itemsNotObjects", item);
    return documents_of(node.value());
  }
  if (node->is_document()) {
    mongo::Bson doc = detail::to_document(*node);
    if (!doc) return too_large();
    std::vector<mongo::Bson> out;
    out.push_back(std::move(doc));
    return out;
  }
  return wrong_shape("parse.expectedObjectOrArray", *node);
}

}  // namespace orvendix::shell_parser
