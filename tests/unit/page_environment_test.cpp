// What the shell hands the web view before the page loads: the installed fonts of the page's
// font lists and the choice of painter.
#include "platform/desktop/fonts.h"
#include "platform/desktop/painting.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace orvendix::desktop {
namespace {

TEST(PageFonts, MissingFamiliesLeftOutInOrderAndTheDesktopFontNamed) {
  // WenQuanYi Micro Hei comes with the set-up script; the other names are on no machine. A list
  // ending in system-ui gets the family that name stands for in front of it.
  const std::string ui = desktop_ui_family();
  ASSERT_FALSE(ui.empty());
  EXPECT_EQ(installed_font_rule({{"--a", {"No Such Family 7f3", "WenQuanYi Micro Hei", "Nor This One 9c1"}, "sans-serif"},
                                 {"--b", {"No Such Family 7f3"}, "system-ui, monospace"},
                                 {"--c", {}, "monospace"}}),
            ":root { --a: \"WenQuanYi Micro Hei\", sans-serif; --b: \"" + ui + "\", system-ui, monospace; --c: monospace; }");
}

TEST(PageFonts, PageRuleSetsEveryListThePageReads) {
  auto rule = page_font_rule();
  for (const char* property : {"--installed-font-sans:", "--installed-font-mono:", "--installed-font-splash:"})
    EXPECT_NE(rule.find(property), std::string::npos) << property;
  EXPECT_NE(rule.find("system-ui, sans-serif;"), std::string::npos);
  EXPECT_NE(rule.find("monospace;"), std::string::npos);
}

class CpuPainting : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
    ::unsetenv("LIBGL_ALWAYS_SOFTWARE");
    std::filesystem::create_directories(dri);
  }
  void TearDown() override {
    ::unsetenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
    ::unsetenv("LIBGL_ALWAYS_SOFTWARE");
    std::filesystem::remove_all(root);
  }
  static const char* chosen() { return std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"); }

  std::filesystem::path root = std::filesystem::temp_directory_path() / ("orvendix-dri-" + std::to_string(::getpid()));
  std::filesystem::path dri = root / "dri";
};

TEST_F(CpuPainting, ChosenWithoutARenderNode) {
  std::ofstream(dri / "card0");  // a display controller alone renders nothing
  prefer_cpu_painting_without_gpu(dri.string());
  ASSERT_TRUE(chosen());
  EXPECT_STREQ(chosen(), "1");

  ::unsetenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
  prefer_cpu_painting_without_gpu((root / "absent").string());
  EXPECT_TRUE(chosen());
}

TEST_F(CpuPainting, GpuKeptWithARenderNodeUnlessSoftwareIsForced) {
  std::ofstream(dri / "renderD128");
  prefer_cpu_painting_without_gpu(dri.string());
  EXPECT_FALSE(chosen());

  ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  prefer_cpu_painting_without_gpu(dri.string());
  EXPECT_TRUE(chosen());
}

TEST_F(CpuPainting, UsersOwnChoiceStands) {
  ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "0", 1);
  prefer_cpu_painting_without_gpu((root / "absent").string());
  EXPECT_STREQ(chosen(), "0");
}

}  // namespace
}  // namespace orvendix::desktop
