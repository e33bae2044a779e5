/*
 * Cuts a byte stream into lines in feed() and gathers their fields in line() until a blank one
 * delivers the event, keeping partial state in members so that a chunk may end anywhere, even
 * inside a CRLF.
 */
#include "platform/llm/sse.h"

namespace orvendix::llm {

bool SseReader::feed(std::string_view bytes) {
  for (char ch : bytes) {
    if (after_cr_) {
      after_cr_ = false;
      if (ch == '\n') continue;  // the LF of a CRLF
    }
    if (ch == '\r' || ch == '\n') {
      after_cr_ = ch == '\r';
      std::string l = std::move(pending_);
      pending_.clear();
      if (!line(l)) return false;
    } else {
      pending_.push_back(ch);
    }
  }
  return true;
}

bool SseReader::line(std::string_view l) {
  if (l.empty()) {
    // No data, no event: a name set before this blank line is forgotten too.
    if (!has_data_) {
      current_ = {};
      return true;
    }
    if (current_.event.empty()) current_.event = "message";
    SseEvent e = std::move(current_);
    current_ = {};
    has_data_ = false;
    return on_event_(e);
  }
  if (l.front() == ':') return true;
  auto colon = l.find(':');
  std::string_view field = l.substr(0, colon);
  std::string_view value = colon == std::string_view::npos ? std::string_view() : l.substr(colon + 1);
  if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  if (field == "event") {
    current_.event = value;
  } else if (field == "data") {
    // Tests the flag, not the text, so an empty first data line still counts.
    if (has_data_) current_.data.push_back('\n');
    current_.data.append(value);
    has_data_ = true;
  }
  return true;
}

}  // namespace orvendix::llm
