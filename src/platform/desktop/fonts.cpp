/*
 * Builds a :root style rule from font lists, keeping the families fontconfig reports as installed.
 * page_font_rule supplies the lists, and installed_font_rule filters and quotes their names. For a
 * system-ui tail it also puts the family found by desktop_ui_family in front.
 */
#include "platform/desktop/fonts.h"

#include <fontconfig/fontconfig.h>

namespace orvendix::desktop {

namespace {

bool installed(const char* family) {
  FcPattern* pattern = FcPatternBuild(nullptr, FC_FAMILY, FcTypeString, family, nullptr);
  FcObjectSet* fields = FcObjectSetBuild(FC_FAMILY, nullptr);
  // FcFontList returns only fonts that have this family, where a match call would offer a
  // substitute.
  FcFontSet* fonts = FcFontList(nullptr, pattern, fields);
  bool found = fonts && fonts->nfont > 0;
  if (fonts) FcFontSetDestroy(fonts);
  FcObjectSetDestroy(fields);
  FcPatternDestroy(pattern);
  return found;
}

void append_quoted(std::string& rule, std::string_view family) {
  rule.append(" \"");
  for (char c : family) {
    if (c == '"' || c == '\\') rule.push_back('\\');
    rule.push_back(c);
  }
  // The comma can trail because the caller ends each list with its generic part: "Inter", then
  // monospace, for example.
  rule.append("\",");
}

}  // namespace

std::string desktop_ui_family() {
  FcPattern* pattern = FcPatternBuild(nullptr, FC_FAMILY, FcTypeString, "system-ui", nullptr);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  std::string found;
  FcChar8* family = nullptr;
  // The substituted pattern holds the aliases in order of preference. Each name points into it, so
  // the winner is copied before the pattern is destroyed.
  for (int i = 0; found.empty() && FcPatternGetString(pattern, FC_FAMILY, i, &family) == FcResultMatch; ++i) {
    const char* name = reinterpret_cast<const char*>(family);
    if (installed(name)) found = name;
  }
  FcPatternDestroy(pattern);
  return found;
}

std::string installed_font_rule(std::initializer_list<FontList> lists) {
  std::string rule = ":root {";
  for (const auto& list : lists) {
    rule.append(" ").append(list.property).append(":");
    for (const char* family : list.families)
      if (installed(family)) append_quoted(rule, family);
    if (list.generic.starts_with("system-ui")) {
      // Looked up once per process, by the first list that needs it.
      static const std::string ui_family = desktop_ui_family();
      if (!ui_family.empty()) append_quoted(rule, ui_family);
    }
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
