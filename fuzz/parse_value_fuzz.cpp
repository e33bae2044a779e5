// libFuzzer target for the query-syntax parser: any bytes must give a value or a "parse." error,
// never a crash, a leak or undefined behaviour.
#include "shell_parser.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(const orvendix::AppError& e) {
  if (e.code().rfind("parse.", 0) != 0) std::abort();
}

// A document or array value must be well-formed BSON all the way down.
void valid(const bson_value_t& v) {
  if (v.value_type != BSON_TYPE_DOCUMENT && v.value_type != BSON_TYPE_ARRAY) return;
  bson_t doc;
  if (!bson_init_static(&doc, v.value.v_doc.data, v.value.v_doc.data_len) || !bson_validate(&doc, BSON_VALIDATE_NONE, nullptr))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvendix::shell_parser;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto value = parse_value(text);
  if (!value) {
    check(value.error());
  } else {
    // Whatever was read must be valid BSON that converts again without trouble.
    valid(value->get());
    valid(convert_ejson(value->get()).get());
  }
  if (auto docs = parse_documents(text); !docs) {
    check(docs.error());
  } else {
    for (const auto& d : *docs)
      if (!bson_validate(d.get(), BSON_VALIDATE_NONE, nullptr)) std::abort();
  }
  if (auto stages = parse_pipeline(text); !stages) check(stages.error());
  if (auto date = parse_date(text); !date) check(date.error());
  return 0;
}
