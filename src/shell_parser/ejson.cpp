#include "shell_parser/ejson.h"

#include "shell_parser.h"

#include <array>
#include <cstring>

namespace orvendix::shell_parser::detail {

bool is_wrapper_key(std::string_view key) {
  static constexpr std::array<std::string_view, 15> kKeys = {
      "$oid",        "$date",   "$numberInt",        "$numberLong", "$numberDouble",
      "$numberDecimal", "$binary", "$uuid", "$regularExpression", "$timestamp",
      "$minKey",     "$maxKey", "$symbol",           "$code",       "$undefined"};
  if (key.size() < 4 || key[0] != '$') return false;
  for (auto k : kKeys)
    if (k == key) return true;
  return false;
}

std::optional<Node> read_wrapper(const Node& doc) {
  mongo::Bson holder = mongo::make_bson();
  if (!append(holder.get(), "v", doc)) return std::nullopt;
  std::size_t len = 0;
  char* json = bson_as_relaxed_extended_json(holder.get(), &len);
  if (!json) return std::nullopt;
  bson_error_t error;
  mongo::Bson back = mongo::bson_from_json(std::string_view(json, len), &error);
  bson_free(json);
  bson_iter_t it;
  if (!back || !bson_iter_init_find(&it, back.get(), "v")) return std::nullopt;
  if (BSON_ITER_HOLDS_DOCUMENT(&it)) return std::nullopt;
  return from_iter(it);
}

namespace {

// libbson's reader leaves a code-with-scope nested inside a scope as a plain document; the scope
// is converted here like any other document.
Node code_with_scope(const Node& typed, Node scope) {
  bson_iter_t it;
  if (!typed.raw || !bson_iter_init_find(&it, typed.raw->doc, "v")) return typed;
  std::uint32_t len = 0, scope_len = 0;
  const std::uint8_t* scope_data = nullptr;
  const char* code = bson_iter_codewscope(&it, &len, &scope_len, &scope_data);
  convert(scope);
  mongo::Bson scope_doc = to_document(scope);
  if (!code || !scope_doc || std::strlen(code) != len) return typed;
  bson_t* b = bson_new();
  bson_append_code_with_scope(b, "v", 1, code, scope_doc.get());
  Node out = Node::of(BSON_TYPE_CODEWSCOPE);
  out.raw = std::make_shared<const RawValue>(b);
  return out;
}

}  // namespace

void convert(Node& node) {
  if (node.raw) return;
  if (node.type == BSON_TYPE_ARRAY) {
    for (auto& item : node.items) convert(item);
    return;
  }
  if (node.type != BSON_TYPE_DOCUMENT) return;
  if ((node.keys.size() == 1 || node.keys.size() == 2) && is_wrapper_key(node.keys[0])) {
    if (auto typed = read_wrapper(node)) {
      if (typed->type == BSON_TYPE_CODEWSCOPE && node.keys.size() == 2 && node.items[1].is_document())
        *typed = code_with_scope(*typed, node.items[1]);
      node = std::move(*typed);
      return;
    }
  }
  for (auto& item : node.items) convert(item);
}

}  // namespace orvendix::shell_parser::detail

namespace orvendix::shell_parser {

mongo::BsonValue convert_ejson(const bson_value_t& value) {
  detail::Node node = detail::from_value(value);
  detail::convert(node);
  mongo::BsonValue out;
  if (!detail::to_value(node, out)) return mongo::BsonValue::copy_of(value);
  return out;
}

}  // namespace orvendix::shell_parser
