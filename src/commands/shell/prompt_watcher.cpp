/*
 * Decodes terminal output into code points, steps a small state machine over the escape sequences,
 * and gathers the remaining visible characters in one text whose end is compared with the prompt.
 */
#include "commands/shell/prompt_watcher.h"

#include "platform/utf8.h"

namespace orvendix::shell {

namespace {

// Spelled without a space because feed drops white space before it compares.
constexpr std::string_view kPrompt = "Enterpassword:";
constexpr char32_t kEsc = 0x1B;

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

bool PromptWatcher::feed(std::string_view bytes) {
  utf8::for_each_code_point(bytes, [this](char32_t c) {
    switch (state_) {
      case State::normal:
        if (c == kEsc) state_ = State::escape;
        else if (!utf8::is_space(c) && !is_control(c)) utf8::append(visible_, c);
        break;
      case State::escape:
        state_ = c == '(' || c == ')' ? State::skip_one
                 : c == '['           ? State::csi
                 : c == ']'           ? State::osc
                                      : State::normal;
        break;
      case State::csi:
        // A character in 0x40..0x7E ends the sequence: in ESC [ 3 1 m the digits stay in this
        // state and m (0x6D) returns to normal.
        if (c >= 0x40 && c <= 0x7E) state_ = State::normal;
        break;
      case State::osc:
        if (c == 0x07) state_ = State::normal;
        else if (c == kEsc) state_ = State::osc_escape;
        break;
      case State::osc_escape:
        state_ = c == '\\' ? State::normal : State::osc;
        break;
      case State::skip_one:
        state_ = State::normal;
        break;
    }
  });
  // In UTF-8, 128 characters take at most 512 bytes, so one trim restores the bound and still
  // leaves far more than the prompt's 14 bytes.
  if (visible_.size() > 512) {
    // Keep exactly the last 128 characters.
    std::size_t start = visible_.size(), count = 0;
    while (start > 0 && count < 128) {
      --start;
      if ((static_cast<unsigned char>(visible_[start]) & 0xC0) != 0x80) ++count;
    }
    visible_.erase(0, start);
  }
  return visible_.size() >= kPrompt.size() && std::string_view(visible_).ends_with(kPrompt);
}

}  // namespace orvendix::shell
