#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace orvendix::desktop {

// The page's font lists name families the machine may not have, and WebKit asks fontconfig for
// each missing one at every size and weight of the first layout (tens of milliseconds before the
// first frame). The shell hands the page the same lists with the missing families left out: the
// first installed family of each list is still the one used, and the page skips the misses.
struct FontList {
  std::string_view property;                   // the custom property the page reads
  std::initializer_list<const char*> families;  // named families, in order of preference
  std::string_view generic;                     // what ends the list ("system-ui, sans-serif")
};

// One style rule for `:root` that sets each list's property to its installed families and generic tail.
std::string installed_font_rule(std::initializer_list<FontList> lists);

// The page's two lists: the text font and the monospaced one.
std::string page_font_rule();

}  // namespace orvendix::desktop
