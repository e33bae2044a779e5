// A reader of server-sent events: bytes in as they arrive, whole events out. Lines end in LF,
// CRLF or CR; "data" lines of one event are joined with LF; comments and unknown fields are
// skipped; an event is delivered at the blank line that ends it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace orvendix::llm {

struct SseEvent {
  std::string event;  // "message" when the event named none
  std::string data;
};

class SseReader {
 public:
  // `on_event` returns false to stop reading; feed() then returns false too.
  explicit SseReader(std::function<bool(const SseEvent&)> on_event) : on_event_(std::move(on_event)) {}
  bool feed(std::string_view bytes);

 private:
  bool line(std::string_view l);
  std::function<bool(const SseEvent&)> on_event_;
  std::string pending_;
  bool after_cr_ = false;
  SseEvent current_;
  bool has_data_ = false;
};

}  // namespace orvendix::llm
