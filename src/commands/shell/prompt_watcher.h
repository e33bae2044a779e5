// Recognises the shell's password prompt in raw terminal output: escape sequences, white space
// and control characters are dropped, and the visible rest is checked for "Enterpassword:" at
// its end. State carries over between pieces, so a prompt split across reads still counts.
#pragma once

#include <string>
#include <string_view>

namespace orvendix::shell {

class PromptWatcher {
 public:
  // True when, after this piece, the visible text ends in "Enterpassword:".
  bool feed(std::string_view bytes);

 private:
  enum class State { normal, escape, csi, osc, osc_escape, skip_one };
  State state_ = State::normal;
  std::string visible_;  // at most 512 bytes between calls
};

}  // namespace orvendix::shell
