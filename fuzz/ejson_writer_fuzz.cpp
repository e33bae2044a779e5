// libFuzzer target for the Extended JSON text writer: any bytes framed as a document must give
// the tree writer's text, byte for byte, reading nothing outside the document and writing nothing
// past the room it took.
#include "ejson.h"

#include <boost/json/serialize.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  // The frame set right (its length and last NUL), so that the walk inside gets exercised.
  std::vector<std::uint8_t> bytes(data, data + size);
  const auto len = static_cast<std::uint32_t>(size);
  std::memcpy(bytes.data(), &len, 4);
  bytes.back() = 0;
  bson_t doc;
  if (!bson_init_static(&doc, bytes.data(), bytes.size())) return 0;

  std::string text;
  orvendix::ejson::append_canonical(doc, text);
  if (text != boost::json::serialize(orvendix::ejson::doc_to_json(doc))) std::abort();
  std::string relaxed;
  orvendix::ejson::append_relaxed(doc, relaxed);
  return 0;
}
