/*
 * Checks how a double is clamped into 64-bit and 32-bit integers, and which fields the profile
 * command carries with and without settings.
 */
#include "commands/common.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvendix::commands {
namespace {

TEST(Saturate, ClampsToTheRangeAndReadsNanAsZero) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  // Fractions are cut towards zero, so -2.9 gives -2. The two widths clamp separately: 2^31 still
  // fits 64 bits but stops at INT32_MAX.
  struct Case {
    double in;
    std::int64_t i64;
    std::int32_t i32;
  } cases[] = {
      {0.0, 0, 0},
      {-2.9, -2, -2},
      {NAN, 0, 0},
      {inf, INT64_MAX, INT32_MAX},
      {-inf, INT64_MIN, INT32_MIN},
      {9223372036854775808.0, INT64_MAX, INT32_MAX},   // 2^63: one past the largest int64
      {-9223372036854775808.0, INT64_MIN, INT32_MIN},  // -2^63: exactly the smallest
      {2147483648.0, 2147483648, INT32_MAX},
      {-2147483649.0, -2147483649, INT32_MIN},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(saturate_i64(c.in), c.i64) << c.in;
    EXPECT_EQ(saturate_i32(c.in), c.i32) << c.in;
  }
}

TEST(ProfileCommand, ReadsWithoutSettingsAndSetsOnlyWhatIsGiven) {
  auto text = [](const mongo::Bson& b) {
    char* s = bson_as_canonical_extended_json(b.get(), nullptr);
    std::string out(s);
    bson_free(s);
    return out;
  };
  EXPECT_EQ(text(profile_command()), R"({ "profile" : { "$numberInt" : "-1" } })");
  // The -1 stays even with settings, because it leaves the profiling level as it is; a setting
  // that is not given adds no key.
  EXPECT_EQ(text(profile_command(250, 0.5)),
            R"({ "profile" : { "$numberInt" : "-1" }, "slowms" : { "$numberLong" : "250" }, "sampleRate" : { "$numberDouble" : "0.5" } })");
}

}  // namespace
}  // namespace orvendix::commands
