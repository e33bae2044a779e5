/*
 * Pins the choice of the data folder: an absolute xdg value wins, even without a home; an unset,
 * empty or relative one falls back to .local/share under home; and with home unset or empty too
 * there is no folder.
 */
#include "platform/desktop/app.h"

#include <gtest/gtest.h>

using orvendix::desktop::data_home;

TEST(DataHome, XdgDataHomeOnlyWhenAbsolute) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* expected;  // nullptr: none
  } cases[] = {
      {nullptr, "/home/u", "/home/u/.local/share"},
      {"", "/home/u", "/home/u/.local/share"},
      {"relative/dir", "/home/u", "/home/u/.local/share"},
      {"/data", "/home/u", "/data"},
      {"/data", nullptr, "/data"},
      {"relative/dir", nullptr, nullptr},
      {nullptr, "", nullptr},
  };
  for (const auto& c : cases) {
    auto got = data_home(c.xdg, c.home);
    if (c.expected)
      EXPECT_EQ(got, std::filesystem::path(c.expected)) << (c.xdg ? c.xdg : "(unset)");
    else
      EXPECT_FALSE(got) << (c.xdg ? c.xdg : "(unset)");
  }
}
