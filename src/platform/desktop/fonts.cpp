#include "platform/desktop/fonts.h"

#include <fontconfig/fontconfig.h>

namespace orvendix::desktop {

namespace {

bool installed(const char* family) {
  FcPattern* pattern = FcPatternBuild(nullptr, FC_FAMILY, FcTypeString, family, nullptr);
  FcObjectSet* fields = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* fonts = FcFontList(nullptr, pattern, fields);
  bool found = fonts && fonts->nfont > 0;
  if (fonts) FcFontSetDestroy(fonts);
  FcObjectSetDestroy(fields);
  FcPatternDestroy(pattern);
  return found;
}

}  // namespace

std::string installed_font_rule(std::initializer_list<FontList> lists) {
  std::string rule = ":root {";
  for (const auto& list : lists) {
    rule.append(" ").append(list.property).append(":");
    for (const char* family : list.families)
      if (installed(family)) rule.append(" \"").append(family).append("\",");
    rule.append(" ").append(list.generic).append(";");
  }
  return rule + " }";
}

std::string page_font_rule() {
  // The same lists as the stylesheet's --font-sans and --font-mono tokens and the splash's own.
  return installed_font_rule({
      {"--installed-font-sans", {"Inter", "Segoe UI"}, "system-ui, sans-serif"},
      {"--installed-font-mono", {"JetBrains Mono", "Cascadia Code", "Consolas"}, "monospace"},
      {"--installed-font-splash", {"Segoe UI"}, "system-ui, sans-serif"},
  });
}

}  // namespace orvendix::desktop
