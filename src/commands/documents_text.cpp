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
  text_.document(doc);
  converting_ += Clock::now() - before;
}

void DocsArray::add_value(const bson_iter_t& it) {
  separate();
  text_.value(it);
}

std::string DocsArray::finish(std::string_view tail) && {
  text_.append("]");
  text_.append(tail);
  return text_.take();
}

std::string ms_json(double ms) {
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf - 2, ms);
  std::string out(buf, r.ptr);
  if (out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

}  // namespace orvendix::commands
