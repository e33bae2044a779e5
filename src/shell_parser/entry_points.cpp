// The parser's entry points: one whole text to a value, a document, documents or a pipeline.
#include "shell_parser.h"
#include "shell_parser/ejson.h"
#include "shell_parser/reader.h"

#include <cstring>
#include <optional>
#include <vector>

namespace orvendix::shell_parser {
namespace {

using detail::BsonOut;

// A finished read: the output holds the document {"v": value}.
struct Read {
  // Owns the bytes that value_of and document reads point into, so a Read must outlive such views.
  BsonOut out;
  bson_type_t type;
};

// Where the value starts in {"v": value}: length (4), type (1), "v" and its NUL (2).
constexpr std::size_t kValueAt = 7;

// BSON documents stop at 2 GiB; only absurd texts reach it.
AppError too_large() { return AppError("parse.tooLarge"); }

// The whole text as one value, wrappers converted.
Result<Read> read_whole(std::string_view text, detail::Parser::Sink sink = {}) {
  auto parser = detail::Parser::over(text);
  if (!parser) return std::move(parser).error();
  detail::Parser& p = parser.value();
  // The sink has to be in place before p.value() runs, since array elements are handed over while
  // they are read.
  p.set_sink(std::move(sink));
  BsonOut& out = p.out();
  const std::size_t root = out.begin_doc();
  // Position of the type byte; it is filled in once the value has been read and its type is known.
  const std::size_t elem = out.element("v");
  p.skip_ws();
  auto t = p.value();
  if (!t) return std::move(t).error();
  p.skip_ws();
  // The text must hold a single value: "{} {}" fails here after the first document.
  if (!p.at_end()) return p.err("parse.trailing");
  out[elem] = static_cast<std::uint8_t>(*t);
  out.end_doc(root);
  // Checked once the document is closed, before anyone reads its bytes.
  if (out.too_large()) return too_large();
  return Read{std::move(out), *t};
}

bool blank(std::string_view text) { return detail::trim_ws(text).empty(); }

AppError wrong_shape(const char* code, bson_type_t type) { return AppError(code).with("found", type_name(type)); }

// Cuts the 7 leading bytes and the outer document's closing NUL. {"v": {}} takes 7 + 5 + 1 = 13
// bytes and yields the 5 of the inner document. Meant for documents and arrays, whose value bytes
// are BSON in themselves.
std::string_view value_of(const Read& r) {
  return std::string_view(reinterpret_cast<const char*>(r.out.data()) + kValueAt, r.out.size() - kValueAt - 1);
}

// Copies the bytes, so the result does not depend on the buffer. libbson returns null for a length
// it cannot accept, which callers report as too large.
mongo::Bson document_of(std::string_view bytes) {
  return mongo::Bson(bson_new_from_data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The value read, as an owned value. A document or array takes the output buffer over, so a large
// value is never copied.
mongo::BsonValue take_value(Read& r) {
  bson_value_t v{};
  v.value_type = r.type;
  if (r.type == BSON_TYPE_DOCUMENT || r.type == BSON_TYPE_ARRAY) {
    const std::size_t len = r.out.size() - kValueAt - 1;
    // The value moves to the front of its own buffer; the ranges can overlap, hence memmove.
    std::memmove(r.out.data(), r.out.data() + kValueAt, len);
    // release() gives the buffer up and bson_realloc trims it to the value's length, so r.out must
    // not be read after this.
    v.value.v_doc.data = static_cast<std::uint8_t*>(bson_realloc(r.out.release(), len));
    v.value.v_doc.data_len = static_cast<std::uint32_t>(len);
    return mongo::BsonValue::adopt(v);
  }
  bson_t view;
  bson_iter_t it;
  // Other types are read back through libbson from the finished document, which stays owned by r.
  if (!bson_init_static(&view, r.out.data(), r.out.size()) || !bson_iter_init_find(&it, &view, "v"))
    return mongo::BsonValue();
  // Code and symbols are copied by length (libbson's value copy stops at a NUL byte).
  auto copy = [](const void* p, std::uint32_t len) {
    // The extra byte holds a closing NUL that len does not count.
    auto* out = static_cast<std::uint8_t*>(bson_malloc(len + 1));
    std::memcpy(out, p, len);
    out[len] = 0;
    return out;
  };
  std::uint32_t len = 0;
  switch (r.type) {
    case BSON_TYPE_CODE: {
      const char* code = bson_iter_code(&it, &len);
      v.value.v_code = {reinterpret_cast<char*>(copy(code, len)), len};
      return mongo::BsonValue::adopt(v);
    }
    case BSON_TYPE_SYMBOL: {
      const char* symbol = bson_iter_symbol(&it, &len);
      v.value.v_symbol = {reinterpret_cast<char*>(copy(symbol, len)), len};
      return mongo::BsonValue::adopt(v);
    }
    case BSON_TYPE_CODEWSCOPE: {
      std::uint32_t scope_len = 0;
      const std::uint8_t* scope = nullptr;
      // Code and scope get separate buffers; the scope is copied as its BSON bytes.
      const char* code = bson_iter_codewscope(&it, &len, &scope_len, &scope);
      v.value.v_codewscope = {reinterpret_cast<char*>(copy(code, len)), copy(scope, scope_len), len, scope_len};
      return mongo::BsonValue::adopt(v);
    }
    default: break;
  }
  // The iterator's value points into r.out, so it is copied before r goes away.
  return mongo::BsonValue::copy_of(*bson_iter_value(&it));
}

// Documents of the outermost array, taken one by one as the reader finishes them.
struct Collected {
  std::vector<mongo::Bson> docs;
  // Index of the first element that is not a document; empty while all have been documents.
  std::optional<std::size_t> bad_index;
  bson_type_t bad_type = BSON_TYPE_EOD;
  bool too_large = false;
};

// The sink holds c by reference, so c must outlive the read; callers declare it before calling
// read_whole.
detail::Parser::Sink collect(Collected& c) {
  return [&c](bson_type_t type, std::string_view bytes) {
    // Elements after the first bad one are ignored, but reading goes on, so a syntax error later
    // in the text is reported in preference to the wrong element.
    if (c.bad_index) return;
    if (type != BSON_TYPE_DOCUMENT) {
      // Each earlier element added one entry, so the size is this element's index: in [{}, {}, 5]
      // it is 2.
      c.bad_index = c.docs.size();
      c.bad_type = type;
      c.docs.clear();
      return;
    }
    mongo::Bson doc = document_of(bytes);
    // The null is still pushed, which keeps the count right for bad_index; the flag makes callers
    // discard the list.
    if (!doc) c.too_large = true;
    c.docs.push_back(std::move(doc));
  };
}

}  // namespace

Result<mongo::BsonValue> parse_value(std::string_view text) {
  auto r = read_whole(text);
  if (!r) return std::move(r).error();
  return take_value(r.value());
}

// Blank text counts as an empty document; any value other than a document is an error naming the
// type found.
Result<mongo::Bson> parse_document(std::string_view text) {
  if (blank(text)) return mongo::make_bson();
  auto r = read_whole(text);
  if (!r) return std::move(r).error();
  if (r->type != BSON_TYPE_DOCUMENT) return wrong_shape("parse.expectedObject", r->type);
  mongo::Bson doc = document_of(value_of(*r));
  if (!doc) return too_large();
  return doc;
}

// A missing text, a blank one and "{}" all give an empty optional. A text that does not parse is
// still an error.
Result<std::optional<mongo::Bson>> parse_optional_document(const std::optional<std::string>& text) {
  if (!text) return std::optional<mongo::Bson>();
  auto doc = parse_document(*text);
  if (!doc) return std::move(doc).error();
  if (bson_empty(doc.value().get())) return std::optional<mongo::Bson>();
  return std::optional<mongo::Bson>(std::move(doc).value());
}

// Blank text is a pipeline without stages, and a single document is a pipeline of one stage.
Result<std::vector<mongo::Bson>> parse_pipeline(std::string_view text) {
  if (blank(text)) return std::vector<mongo::Bson>();
  Collected c;
  auto r = read_whole(text, collect(c));
  if (!r) return std::move(r).error();
  // What the sink collected is used only if the whole value proved to be an array.
  if (r->type == BSON_TYPE_ARRAY) {
    if (c.bad_index) return wrong_shape("parse.stageNotObject", c.bad_type).with("index", std::uint64_t(*c.bad_index));
    if (c.too_large) return too_large();
    return std::move(c.docs);
  }
  if (r->type == BSON_TYPE_DOCUMENT) {
    mongo::Bson doc = document_of(value_of(*r));
    if (!doc) return too_large();
    std::vector<mongo::Bson> out;
    out.push_back(std::move(doc));
    return out;
  }
  return wrong_shape("parse.expectedPipeline", r->type);
}

// Like parse_pipeline, except that blank text goes to the reader instead of giving an empty list,
// and a wrong element is reported by its type without an index.
Result<std::vector<mongo::Bson>> parse_documents(std::string_view text) {
  Collected c;
  auto r = read_whole(text, collect(c));
  if (!r) return std::move(r).error();
  if (r->type == BSON_TYPE_ARRAY) {
    if (c.bad_index) return wrong_shape("parse.itemsNotObjects", c.bad_type);
    if (c.too_large) return too_large();
    return std::move(c.docs);
  }
  if (r->type == BSON_TYPE_DOCUMENT) {
    mongo::Bson doc = document_of(value_of(*r));
    if (!doc) return too_large();
    std::vector<mongo::Bson> out;
    out.push_back(std::move(doc));
    return out;
  }
  return wrong_shape("parse.expectedObjectOrArray", r->type);
}

// Scalars cannot hold a wrapper and are copied at once. Documents and arrays are converted into
// the same {"v": value} shape read_whole builds, so take_value can finish both.
mongo::BsonValue convert_ejson(const bson_value_t& value) {
  if (value.value_type != BSON_TYPE_DOCUMENT && value.value_type != BSON_TYPE_ARRAY)
    return mongo::BsonValue::copy_of(value);
  Read r{BsonOut(), value.value_type};
  const std::size_t root = r.out.begin_doc();
  const std::size_t elem = r.out.element("v");
  std::string_view doc(reinterpret_cast<const char*>(value.value.v_doc.data), value.value.v_doc.data_len);
  bson_t holder;
  bson_iter_t it;
  // Iterated as the element of a one-field document, like any nested value.
  BsonOut wrap;
  const std::size_t at = wrap.begin_doc();
  wrap.element("v", static_cast<std::uint8_t>(value.value_type));
  wrap.append(doc);
  wrap.end_doc(at);
  // it points into wrap, which therefore has to live until convert_into returns.
  if (!bson_init_static(&holder, wrap.data(), wrap.size()) || !bson_iter_init_find(&it, &holder, "v"))
    return mongo::BsonValue::copy_of(value);
  // The type can change here: a document {"$oid": "<24 digits>"} comes back as an identifier, and
  // take_value goes by r.type.
  r.type = detail::convert_into(r.out, it);
  r.out[elem] = static_cast<std::uint8_t>(r.type);
  r.out.end_doc(root);
  // If the result is too large, the caller gets the value unconverted.
  if (r.out.too_large()) return mongo::BsonValue::copy_of(value);
  return take_value(r);
}

}  // namespace orvendix::shell_parser
