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

class CpuRendering : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {cpu_painting, no_compositing, gdk_gl, "LIBGL_ALWAYS_SOFTWARE"}) ::unsetenv(name);
    std::filesystem::create_directories(dri);
  }
  void TearDown() override {
    for (const char* name : {cpu_painting, no_compositing, gdk_gl, "LIBGL_ALWAYS_SOFTWARE"}) ::unsetenv(name);
    std::filesystem::remove_all(root);
  }
  static constexpr const char* cpu_painting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
  static constexpr const char* no_compositing = "WEBKIT_DISABLE_COMPOSITING_MODE";
  static constexpr const char* gdk_gl = "GDK_GL";
  // The variables as "painting/compositing/GDK's GL", "-" where unset.
  static std::string chosen() {
    auto value = [](const char* name) { const char* v = std::getenv(name); return std::string(v ? v : "-"); };
    return value(cpu_painting) + "/" + value(no_compositing) + "/" + value(gdk_gl);
  }

  std::filesystem::path root = std::filesystem::temp_directory_path() / ("orvendix-dri-" + std::to_string(::getpid()));
  std::filesystem::path dri = root / "dri";
};

TEST_F(CpuRendering, ChosenWithoutARenderNode) {
  std::ofstream(dri / "card0");  // a display controller alone renders nothing
  prefer_cpu_rendering_without_gpu(dri.string());
  EXPECT_EQ(chosen(), "1/1/disable");

  TearDown();
  SetUp();
  prefer_cpu_rendering_without_gpu((root / "absent").string());
  EXPECT_EQ(chosen(), "1/1/disable");
}

TEST_F(CpuRendering, GpuKeptWithARenderNodeUnlessSoftwareIsForced) {
  std::ofstream(dri / "renderD128");
  prefer_cpu_rendering_without_gpu(dri.string());
  EXPECT_EQ(chosen(), "-/-/-");

  ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  prefer_cpu_rendering_without_gpu(dri.string());
  EXPECT_EQ(chosen(), "1/1/disable");
}

TEST_F(CpuRendering, UsersOwnChoicesStand) {
  ::setenv(cpu_painting, "0", 1);
  prefer_cpu_rendering_without_gpu((root / "absent").string());
  EXPECT_EQ(chosen(), "0/1/disable");

  // Compositing asked for: it draws through GDK's GL, which stays.
  ::unsetenv(cpu_painting);
  ::unsetenv(gdk_gl);
  ::setenv(no_compositing, "0", 1);
  prefer_cpu_rendering_without_gpu((root / "absent").string());
  EXPECT_EQ(chosen(), "1/0/-");

  ::unsetenv(no_compositing);
  ::setenv(gdk_gl, "always", 1);
  prefer_cpu_rendering_without_gpu((root / "absent").string());
  EXPECT_EQ(chosen(), "1/1/always");
}

}  // namespace
}  // namespace orvendix::desktop
