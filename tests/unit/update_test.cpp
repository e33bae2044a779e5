/*
 * Table-driven tests of version parsing, of the update status built from a current and a latest
 * version, and of the choice of feed address. Each row carries an input and its exact expected
 * result, so one loop checks accepted and refused text alike. A status is compared as serialized
 * JSON or as the error's detail text, which pins the key order and the wording.
 */
#include "commands/update.h"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

using namespace orvendix;
using namespace orvendix::commands::update;

namespace {

// Parts left out count as zero, so V2 is 2.0.0, and anything after a minus or plus sign is
// dropped. The largest 64-bit value parses, while one more is refused instead of wrapping to 0.
TEST(UpdateVersion, Parse) {
  struct Case {
    const char* text;
    std::optional<Version> expected;
  } cases[] = {
      {"1.4.2", Version{1, 4, 2}},
      {"  V1.4 \t", Version{1, 4, 0}},
      {"\xc2\xa0" "1.4\xe3\x80\x80", Version{1, 4, 0}},  // Unicode blanks
      {"V2", Version{2, 0, 0}},
      {"vV1.2", Version{1, 2, 0}},
      {"1.4.2-beta.3", Version{1, 4, 2}},
      {"1.4.2+build.7", Version{1, 4, 2}},
      {"007.010.0", Version{7, 10, 0}},
      {"18446744073709551615", Version{18446744073709551615u, 0, 0}},
      {"18446744073709551616", std::nullopt},
      {"1.4.2.1", std::nullopt},
      {"1..2", std::nullopt},
      {"1.", std::nullopt},
      {".1", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"+1.4", std::nullopt},
      {"-1", std::nullopt},
      {"1.x", std::nullopt},
      {"V 1.4", std::nullopt},
      {"1.4 ", Version{1, 4, 0}},
      {"1 .4", std::nullopt},
      {"\xd9\xa1.2", std::nullopt},  // a non-ASCII digit
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.expected) << "'" << c.text << "'";
}

// Parts compare as numbers, so 0.2.10 is newer than 0.2.9. An unreadable current version only
// yields available false, but an unreadable latest one is an error.
TEST(UpdateVersion, Status) {
  struct Case {
    const char* current;
    const char* latest;
    const char* answer;  // the JSON answer or the error's detail
  } cases[] = {
      {"0.2.2", "0.3.0", R"({"current":"0.2.2","latest":"0.3.0","available":true})"},
      {"0.2.2", " 1.3.0 \n", R"({"current":"0.2.2","latest":"1.3.0","available":true})"},
      {"0.2.2", "V0.3", R"({"current":"0.2.2","latest":"V0.3","available":true})"},
      {"0.2.2", "0.2.2-rc.1", R"({"current":"0.2.2","latest":"0.2.2-rc.1","available":false})"},
      {"0.2.2", "0.2.2+build.7", R"({"current":"0.2.2","latest":"0.2.2+build.7","available":false})"},
      {"0.2.9", "0.2.10", R"({"current":"0.2.9","latest":"0.2.10","available":true})"},
      {"0.2.2", "0.1.9", R"({"current":"0.2.2","latest":"0.1.9","available":false})"},
      {"1.0.0", "0.9.9", R"({"current":"1.0.0","latest":"0.9.9","available":false})"},
      {"garbage", "9.9.9", R"({"current":"garbage","latest":"9.9.9","available":false})"},
      {"0.2.2", "1.2.3.4", "versão inválida no feed: \"1.2.3.4\""},
      {"0.2.2", "", "versão inválida no feed: \"\""},
      {"0.2.2", " x\"y\\z\n\r\t'", "versão inválida no feed: \" x\\\"y\\\\z\\n\\r\\t'\""},
  };
  for (const auto& c : cases) {
    auto r = status(c.current, c.latest);
    // One answer column serves both outcomes, because JSON never equals a detail text here and a
    // wrong outcome still fails.
    if (r) {
      EXPECT_EQ(boost::json::serialize(r->to_value()), c.answer) << c.latest;
    } else {
      EXPECT_EQ(r.error().code(), "update.check");
      EXPECT_TRUE(r.error().params().empty());
      EXPECT_EQ(r.error().detail_text(), c.answer) << c.latest;
    }
  }
}

TEST(UpdateVersion, ControlCharactersAreEscaped) {
  // The explicit length of 6 keeps the bytes after the embedded NUL. The last two bytes are one
  // UTF-8 character, hence a single escape.
  auto r = status("0.2.2", std::string("a\0b\x01\xc2\x85", 6));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().detail_text(), "versão inválida no feed: \"a\\0b\\u{1}\\u{85}\"");
}

TEST(UpdateFeed, Address) {
  const std::string builtin(kFeedUrl);
  struct Case {
    const char* env;  // null: unset
    std::string expected;
  } cases[] = {
      {nullptr, builtin},
      {"", builtin},
      {"   ", builtin},
      {" https://feeds.example/latest.json \n", "https://feeds.example/latest.json"},
      {"https://", "https://"},
      {"http://feeds.example/latest.json", builtin},
      {"HTTPS://feeds.example/latest.json", builtin},
      {"file:///etc/passwd", builtin},
      {"https://feeds.example/\xff", builtin},  // not valid text
  };
  // Streaming a null char pointer is undefined, so the unset row prints a placeholder.
  for (const auto& c : cases) EXPECT_EQ(feed_url_from(c.env), c.expected) << (c.env ? c.env : "(unset)");
  EXPECT_TRUE(builtin.starts_with("https://"));
  EXPECT_TRUE(builtin.ends_with("/downloads/updates/orvendix/latest.json"));
}

}  // namespace
