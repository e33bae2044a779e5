#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace orvendix::desktop {

// The page's font lists name families the machine may not have, and WebKit asks fontconfig for
// each missing one at every size and weight of the first layout (tens of milliseconds before the
// first frame). The shell hands the page the same lists with the missing families left out: the
// first installed family of each list is still the one used, and the page skips the misses.
// `system-ui` costs WebKit as much again at each size and weight, so the family it stands for is
// named in front of it.
struct FontList {
  std::string_view property;                   // the custom property the page reads
  std::initializer_list<const char*> families;  // named families, in order of preference
  std::string_view generic;                     // what ends the list ("system-ui, sans-serif")
};

// One style rule for `:root` that sets each list's property to its installed families and generic tail.
std::string installed_font_rule(std::initializer_list<FontList> lists);

// The family `system-ui` stands for: the first installed family of fontconfig's aliases for it
// (the desktop's interface font, such as Cantarell), as WebKit picks it. Empty if none is installed.
std::string desktop_ui_family();

// The page's two lists: the text font and the monospaced one.
std::string page_font_rule();

}  // namespace orvendix::desktop
