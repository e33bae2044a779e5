// Turning CSV cells into typed values and dotted column names into nested documents. Pure; any
// thread.
#pragma once

#include "error.h"
#include "platform/mongo/bson.h"
#include "platform/mongo/bson_value.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orvendix::commands::import_export {

// Nothing (the field is left out), a value, or "import.badValue" / a "parse." error.
using Cell = std::variant<std::monostate, mongo::BsonValue, AppError>;

// `type` is lower case: skip/ignore, string, int/int32, long/int64, double/number, decimal,
// bool/boolean, date, null, json, objectid; any other name infers the type.
Cell convert_cell(std::string_view type, std::string_view cell);

// "price.double()" gives ("price", "double"); a header without a dotted "(...)" suffix is all name.
std::pair<std::string, std::optional<std::string>> split_header_type(std::string_view header);

// A document built field by field under dotted names: "a.b" makes `a` a document holding `b`
// (replacing any other value of `a`); a name set again keeps its place and takes the new value.
class DocBuilder {
 public:
  void set_path(std::string_view name, mongo::BsonValue value);
  mongo::Bson build() const;
  bool empty() const { return fields_.empty(); }

 private:
  using Field = std::pair<std::string, std::variant<mongo::BsonValue, std::unique_ptr<DocBuilder>>>;
  Field* find(std::string_view name);
  void append_to(bson_t* out) const;
  std::vector<Field> fields_;
};

// ASCII letters lowered, and "Ã" (the only capital the boolean words need) to "ã".
std::string lower(std::string_view s);

}  // namespace orvendix::commands::import_export
