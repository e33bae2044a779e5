// Conversions between BSON and the JSON world of the commands: documents to canonical Extended
// JSON (v2), single values to relaxed Extended JSON, and reading numbers by dotted path.
// Pure functions; the conversions walk the BSON directly, without a text round trip, and write
// the same texts as libbson's own Extended JSON writers, but for doubles, which get the shortest
// text that reads back to the same value.
#pragma once

#include <bson/bson.h>

#include <boost/json/value.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvendix::ejson {

// The document as a canonical Extended JSON object, fields in stored order. A key that occurs
// twice keeps its first place and takes the later value (what a JSON reader makes of the
// codec's text). Text that is not valid UTF-8 has its bad bytes replaced by U+FFFD.
boost::json::value doc_to_json(const bson_t& doc);

namespace detail {
class Writer;
}

// Canonical Extended JSON text written straight from the BSON walk into one buffer, for answers
// that carry documents: each document byte for byte what serialize(doc_to_json(doc)) writes,
// without a value tree in between. Room for a document is taken once, before it is walked.
class CanonicalText {
 public:
  CanonicalText() = default;
  ~CanonicalText();
  CanonicalText(CanonicalText&& o) noexcept;
  CanonicalText& operator=(CanonicalText&& o) noexcept;

  // What document() tells of a document it wrote (0 for most).
  enum Marks : unsigned {
    // One of its keys, at any depth, starts with a digit (and the rare document left to the value
    // tree). A JavaScript object lists the keys that are array indices ("0", "2024") first,
    // whatever their stored place: the page needs such a document's text to show or send it in
    // stored order.
    digit_key = 1,
    // The text is not the whole stored document: a key given twice keeps one value, a key that
    // is not UTF-8 is mended (the value tree's text), or the bytes could not be read. Saving the
    // text back would change the document.
    not_as_stored = 2,
  };
  // Writes the document; its Marks.
  unsigned document(const bson_t& doc);
  // One value (an identifier), written as inside a document.
  void value(const bson_iter_t& it);
  // JSON text of the caller's own between the documents: punctuation, other members.
  void append(std::string_view json);

  std::string_view view() const { return {data_, size_}; }
  // Empties the text and keeps its room.
  void clear() { size_ = 0; }
  // The text as a string; this is left empty.
  std::string take();

 private:
  friend class detail::Writer;
  // Room for `more` bytes past the end; the writer fills it through end() and set_end().
  void reserve(std::size_t more);
  char* end() { return data_ + size_; }
  void set_end(char* p) { size_ = std::size_t(p - data_); }

  char* data_ = nullptr;
  std::size_t size_ = 0, capacity_ = 0;
};

// One document's text appended to `out` (CanonicalText for many).
void append_canonical(const bson_t& doc, std::string& out);

// The document as relaxed Extended JSON text onto the end of `out`, written straight from the
// BSON walk; doubles keep ".0" when integral (3.0), where the value tree would write 3E0.
void append_relaxed(const bson_t& doc, std::string& out);

// Whether a key at any depth starts with a digit. A JavaScript object lists the keys that are
// array indices ("0", "2024") first: the page needs such a value's text to keep its order.
bool has_digit_key(const boost::json::value& v);

// The value at `it` (or a whole document) as relaxed Extended JSON: Int32, Int64 and finite
// Double as plain numbers, dates of the years 1970..9999 as ISO-8601 text.
boost::json::value bson_to_relaxed(const bson_iter_t& it);
boost::json::value bson_to_relaxed(const bson_value_t& value);
boost::json::value bson_to_relaxed(const bson_t& doc);

// The value at a dotted path: segments split at every "." (empty segments included), each
// looked up exactly; every step but the first must be inside an embedded document (arrays are
// not traversed). The iterator points into `doc` and is valid as long as it is.
std::optional<bson_iter_t> get_path(const bson_t& doc, std::string_view path);

// Any BSON number as a double: Double as is (NaN included), Int32, Int64 (nearest double),
// Decimal128 by its decimal text; none for every other type.
std::optional<double> bson_f64(const bson_iter_t& it);

// get_path, then bson_f64.
std::optional<double> get_path_f64(const bson_t& doc, std::string_view path);

}  // namespace orvendix::ejson
