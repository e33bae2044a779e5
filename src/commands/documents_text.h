// Answers that carry documents, written as JSON text straight from the BSON (canonical Extended
// JSON, ejson::CanonicalText): no value tree, no second serialisation. Used by every command that
// answers with documents (finds, aggregations, stage previews, parsed stages, inserted ids).
#pragma once

#include "ejson.h"

#include <bson/bson.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace orvendix::commands {

// A JSON array of documents being written. The time spent writing is kept apart: it is not the
// server's, and the timings the commands report leave it out.
class DocsArray {
 public:
  // `head`: the text before the array ("{\"docs\":").
  explicit DocsArray(std::string_view head = {});
  void add(const bson_t& doc);
  // An element that is one value (an identifier).
  void add_value(const bson_iter_t& it);
  std::chrono::steady_clock::duration converting() const { return converting_; }
  // Closes the array, then `tail`; the whole text. With `ordered_texts`, and when some document
  // has a key starting with a digit, the member `,"orderedTexts":[[index,"text"],...]` comes
  // before `tail`: each such document's text again, as a JSON string. The page's objects list
  // keys that are array indices first; the text keeps the stored order for its editor. Then, when
  // some document's text is not the whole stored document (a key given twice keeps one value),
  // `,"notEditable":[index,...]`: saving such a text back would change the document.
  std::string finish(std::string_view tail = {}, bool ordered_texts = false) &&;

 private:
  void separate();
  // A document the page cannot keep in stored order: its place in the array and its text.
  struct Reordered {
    std::size_t index, begin, end;
  };
  ejson::CanonicalText text_;
  bool first_ = true;
  std::size_t count_ = 0;
  std::vector<Reordered> reordered_;
  std::vector<std::size_t> not_as_stored_;
  std::chrono::steady_clock::duration converting_{};
};

// A duration in milliseconds as a JSON number that reads back as a double: the shortest form
// ("1e-05" included), a whole number with ".0".
std::string ms_json(double ms);

}  // namespace orvendix::commands
