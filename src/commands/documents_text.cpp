/*
 * Builds one growing JSON text: the constructor opens the array, each add appends an element, and
 * finish closes it and hands the text over. While documents are added, the ones needing special
 * care are noted by position, and finish turns these notes into extra members after the array.
 */
#include "commands/documents_text.h"

#include <charconv>

namespace orvendix::commands {

using Clock = std::chrono::steady_clock;

DocsArray::DocsArray(std::string_view head) {
  text_.append(head);
  text_.append("[");
}

void DocsArray::separate() {
  if (!first_) text_.append(",");
  first_ = false;
}

void DocsArray::add(const bson_t& doc) {
  const auto before = Clock::now();
  separate();
  // Taken after the comma, so that begin and end enclose just the document. Offsets are kept
  // because the buffer may move as it grows.
  const std::size_t begin = text_.view().size();
  if (const unsigned marks = text_.document(doc)) [[unlikely]] {
    // Any mark lands here, so each index in not_as_stored_ is also in reordered_; finish relies on
    // this when it nests the two lists.
    reordered_.push_back({count_, begin, text_.view().size()});
    if (marks & ejson::CanonicalText::not_as_stored) not_as_stored_.push_back(count_);
  }
  ++count_;
  converting_ += Clock::now() - before;
}

void DocsArray::add_value(const bson_iter_t& it) {
  separate();
  text_.value(it);
  ++count_;
}

std::string DocsArray::finish(std::string_view tail, bool ordered_texts) && {
  text_.append("]");
  if (ordered_texts && !reordered_.empty()) {
    // Only '"' and '\\' need escaping: the documents' text holds no control characters.
    std::string member = ",\"orderedTexts\":[";
    for (const Reordered& r : reordered_) {
      const std::string_view doc = text_.view().substr(r.begin, r.end - r.begin);
      if (member.back() != '[') member += ',';
      member += '[';
      member += std::to_string(r.index);
      member += ",\"";
      for (const char c : doc) {
        if (c == '"' || c == '\\') member += '\\';
        member += c;
      }
      member += "\"]";
    }
    member += ']';
    if (!not_as_stored_.empty()) {
      member += ",\"notEditable\":[";
      for (const std::size_t i : not_as_stored_) {
        if (member.back() != '[') member += ',';
        member += std::to_string(i);
      }
      member += ']';
    }
    text_.append(member);
  }
  text_.append(tail);
  return text_.take();
}

std::string ms_json(double ms) {
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf - 2, ms);
  std::string out(buf, r.ptr);
  // 12 prints as "12" and becomes "12.0"; 12.5 and 1e-05 already read as doubles.
  if (out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

}  // namespace orvendix::commands
