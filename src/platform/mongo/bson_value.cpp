/*
 * Appends one BSON value to a document. Types other than the two JavaScript code types go straight
 * to libbson; code is laid out by hand as a one-element document and joined onto the target, so
 * its length comes from the stored count, not from strlen.
 */
#include "platform/mongo/bson_value.h"

#include <cstdint>
#include <string>

namespace orvendix::mongo {

namespace {

void le32(std::string& out, std::uint32_t v) {
  const std::uint32_t le = BSON_UINT32_TO_LE(v);
  out.append(reinterpret_cast<const char*>(&le), 4);
}

}  // namespace

bool append_value(bson_t* doc, std::string_view key, const bson_value_t& value) {
  const bool code = value.value_type == BSON_TYPE_CODE, scoped = value.value_type == BSON_TYPE_CODEWSCOPE;
  if (!code && !scoped) return bson_append_value(doc, key.data(), int(key.size()), &value);
  // The element written by hand as a one-element document, then appended whole.
  const std::string_view text = code ? std::string_view(value.value.v_code.code, value.value.v_code.code_len)
                                     : std::string_view(value.value.v_codewscope.code, value.value.v_codewscope.code_len);
  std::string element;
  element.push_back(char(value.value_type));
  element.append(key).push_back('\0');
  // This total counts itself, the text's length field, the text with its NUL, and the scope:
  // "a\0b" with an empty 5-byte scope gives 4 + 4 + 3 + 1 + 5 = 17.
  if (scoped) le32(element, std::uint32_t(4 + 4 + text.size() + 1 + value.value.v_codewscope.scope_len));
  le32(element, std::uint32_t(text.size() + 1));
  element.append(text).push_back('\0');
  if (scoped)
    element.append(reinterpret_cast<const char*>(value.value.v_codewscope.scope_data), value.value.v_codewscope.scope_len);
  std::string one;
  // The length counts itself and the closing NUL: code "a\0b" under key "f" is an 11-byte element,
  // so 16.
  le32(one, std::uint32_t(4 + element.size() + 1));
  one.append(element).push_back('\0');
  bson_t wrapper;
  return bson_init_static(&wrapper, reinterpret_cast<const std::uint8_t*>(one.data()), one.size()) &&
         bson_concat(doc, &wrapper);
}

}  // namespace orvendix::mongo
