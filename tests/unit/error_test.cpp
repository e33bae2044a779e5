/*
 * Checks how an AppError is built, how it is written as text and as JSON, and how libmongoc errors
 * and C++ exceptions are turned into one. An error consists of a code, named text parameters and
 * an optional detail, which with and detail add in a chain. The driver tests make their
 * bson_error_t by hand and pass an optional reply beside it, so the sorting is exercised without a
 * server. Where a reply lists errors of its own, the expected detail shows whether the reply or
 * the driver's message was used.
 */
#include "error.h"

#include <boost/json/serialize.hpp>
#include "support/print_app_error.h"

#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <cstring>

using namespace orvendix;

namespace {

TEST(AppErrorForms, TextAndJson) {
  // Parameters come out sorted by name whatever the order of the calls, and a later value for the
  // same name or a second detail replaces the first. An empty detail is not the same as none: it
  // gives "x: " as text and "" in JSON, where a missing one gives null.
  struct Case {
    // Numbers are kept as text, so 8 becomes "8" in the JSON, and a char32_t is stored as its
    // UTF-8 character rather than as a number. An error given as a detail goes in as its whole
    // text, parameters included.
    AppError error;
    const char* text;
    const char* json;
  } cases[] = {
      {AppError("conn.notConnected"), "conn.notConnected",
       R"({"code":"conn.notConnected","params":{},"detail":null})"},
      {AppError("x").with("b", "2").with("a", "1").detail("boom"), "x (a=1, b=2): boom",
       R"({"code":"x","params":{"a":"1","b":"2"},"detail":"boom"})"},
      {AppError("x").with("n", "old").with("n", "new"), "x (n=new)",
       R"({"code":"x","params":{"n":"new"},"detail":null})"},
      {AppError("x").detail("first").detail("second"), "x: second",
       R"({"code":"x","params":{},"detail":"second"})"},
      {AppError("x").detail(""), "x: ", R"({"code":"x","params":{},"detail":""})"},
      {AppError("vault.passwordTooShort").with("n", std::uint64_t(8)), "vault.passwordTooShort (n=8)",
       R"({"code":"vault.passwordTooShort","params":{"n":"8"},"detail":null})"},
      {AppError("x").with("n", -5).with("c", U'é').with("p", std::uint16_t(65535)), "x (c=é, n=-5, p=65535)",
       R"({"code":"x","params":{"c":"é","n":"-5","p":"65535"},"detail":null})"},
      {AppError("x").with("c", 'x'), "x (c=x)", R"({"code":"x","params":{"c":"x"},"detail":null})"},
      {AppError("outer").detail(AppError("inner").with("k", "v").detail("d")), "outer: inner (k=v): d",
       R"({"code":"outer","params":{},"detail":"inner (k=v): d"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.text);
    EXPECT_EQ(boost::json::serialize(c.error.to_value()), c.json) << c.text;
  }
}

TEST(AppErrorForms, PathsAreLossyUtf8) {
  // The literal is split after \xff because a hex escape takes every hex digit that follows, and
  // the letter b is one.
  const std::filesystem::path path(std::string("/tmp/a\xff" "b/\xc3\xa9"));
  EXPECT_EQ(AppError("io").with("path", path).params().at("path"), "/tmp/a\xEF\xBF\xBD" "b/\xc3\xa9");
  // E2 82 is a valid beginning that stops too soon and counts as one error. ED cannot be followed
  // by A0, so ED, A0 and 80 are each replaced on their own, and the same holds for C0 and AF.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"\xe2\x82", "\xEF\xBF\xBD"},                      // truncated sequence: one replacement
      {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},          // a four-byte character
      {"a\xc0\xafz", "a\xEF\xBF\xBD\xEF\xBF\xBDz"},      // overlong form
  };
  for (const auto& c : cases) EXPECT_EQ(AppError::lossy_utf8(c.in), c.out);
}

// A huge input quoted by a detail or a parameter comes back cut, at a character boundary.
TEST(AppErrorForms, QuotesOfHugeInputsAreCapped) {
  const std::string huge = "\xc3\xa9" + std::string(10'000'000, 'x');  // 2-byte character first: odd cut
  AppError e = AppError("mongo.command").with("codeName", huge).detail("Invalid collection name: " + huge);
  for (const std::string* text : {&e.params().at("codeName"), &*e.detail_text()}) {
    // The limit is 4096 bytes, and the ellipsis U+2026 adds three more in UTF-8. A text of exactly
    // 4096 bytes is left whole, as the end of this test shows.
    EXPECT_LE(text->size(), 4096u + 3);
    EXPECT_EQ(text->substr(text->size() - 3), "\u2026");
    // Valid UTF-8 passes through lossy_utf8 unchanged, so equality means that no character was
    // split.
    EXPECT_EQ(AppError::lossy_utf8(*text), *text);  // still whole characters
  }
  EXPECT_EQ(e.detail_text()->substr(0, 25), "Invalid collection name: ");
  // A cut never splits a character.
  std::string accents;
  while (accents.size() < 5000) accents += "\xc3\xa9";
  // The leading x puts each two-byte character at an odd offset. One of them takes bytes 4095 and
  // 4096, so a cut after exactly 4096 bytes would go through its middle.
  const std::string cut = *AppError("other").detail("x" + accents).detail_text();
  EXPECT_EQ(AppError::lossy_utf8(cut), cut);
  // Ordinary texts stay as they are.
  EXPECT_EQ(*AppError("other").detail(std::string(4096, 'y')).detail_text(), std::string(4096, 'y'));
}

bson_error_t driver_error(uint32_t domain, uint32_t code, const char* message) {
  // Zeroed first, and the copy below stops one byte before the end of the array, so the message
  // stays terminated even when the text is too long.
  bson_error_t e{};
  e.domain = domain;
  e.code = code;
  std::strncpy(e.message, message, sizeof e.message - 1);
  return e;
}

// The sorting of libmongoc's domains and codes; the same paths run against real servers in the
// integration tests.
TEST(DriverErrors, DomainsAndCodes) {
  // The domain alone does not decide. A server selection failure counts as a DNS error when its
  // message reports a name that failed to resolve. Code 11000 gives mongo.duplicateKey when the
  // reply lists write errors, but mongo.command with the code name when the reply is that of a
  // failed command.
  struct Case {
    uint32_t domain, code;
    const char* message;
    const char* reply;  // Extended JSON, or null
    // With several write errors the first one supplies the code and the detail, which is why
    // "second" appears in no expected value.
    AppError expected;
  } cases[] = {
      {MONGOC_ERROR_COMMAND, MONGOC_ERROR_COMMAND_INVALID_ARG, "Invalid URI", nullptr,
       AppError("mongo.invalidArgument").detail("Invalid URI")},
      {MONGOC_ERROR_CLIENT, MONGOC_ERROR_CLIENT_AUTHENTICATE, "Authentication failed", nullptr,
       AppError("mongo.auth").detail("Authentication failed")},
      {MONGOC_ERROR_STREAM, MONGOC_ERROR_STREAM_NAME_RESOLUTION, "Failed to look up SRV", nullptr,
       AppError("mongo.dns").detail("Failed to look up SRV")},
      {MONGOC_ERROR_STREAM, MONGOC_ERROR_STREAM_SOCKET, "socket error", nullptr,
       AppError("mongo.network").detail("socket error")},
      {MONGOC_ERROR_SERVER_SELECTION, MONGOC_ERROR_SERVER_SELECTION_FAILURE, "No suitable servers", nullptr,
       AppError("mongo.unreachable").detail("No suitable servers")},
      {MONGOC_ERROR_SERVER_SELECTION, MONGOC_ERROR_SERVER_SELECTION_FAILURE,
       "No suitable servers found: [Failed to resolve 'x.invalid']", nullptr,
       AppError("mongo.dns").detail("No suitable servers found: [Failed to resolve 'x.invalid']")},
      {MONGOC_ERROR_SERVER, 13, "not authorized", R"({"ok":0,"code":13,"codeName":"Unauthorized"})",
       AppError("mongo.unauthorized").detail("not authorized")},
      {MONGOC_ERROR_SERVER, 50, "time limit", nullptr, AppError("mongo.timeout").detail("time limit")},
      {MONGOC_ERROR_SERVER, 11000, "E11000 dup", R"({"ok":0,"code":11000,"codeName":"DuplicateKey"})",
       AppError("mongo.command").with("codeName", "DuplicateKey").detail("E11000 dup")},
      {MONGOC_ERROR_SERVER, 11000, "Multiple write errors",
       R"({"writeErrors":[{"index":0,"code":11000,"errmsg":"first"},{"index":1,"code":2,"errmsg":"second"}]})",
       AppError("mongo.duplicateKey").detail("first")},
      {MONGOC_ERROR_SERVER, 121, "validation", R"({"writeErrors":[{"index":0,"code":121,"errmsg":"invalid doc"}]})",
       AppError("mongo.write").detail("invalid doc")},
      {MONGOC_ERROR_WRITE_CONCERN, 64, "Write Concern error",
       R"({"writeConcernErrors":[{"code":64,"errmsg":"waiting for replication timed out"}]})",
       AppError("mongo.writeConcern").detail("waiting for replication timed out")},
      // A command's reply, as the driver's write helpers fail on it (and the generic command calls
      // of other libmongoc versions): one write-concern error, not an array, its message taken
      // whole (the driver's copy carries a prefix and may be cut).
      {MONGOC_ERROR_WRITE_CONCERN, 64, "Write Concern error: waiting for repl",
       R"({"ok":1,"writeConcernError":{"code":64,"errmsg":"waiting for replication timed out"}})",
       AppError("mongo.writeConcern").detail("waiting for replication timed out")},
      {MONGOC_ERROR_PROTOCOL, MONGOC_ERROR_PROTOCOL_INVALID_REPLY, "bad reply", nullptr,
       AppError("mongo").detail("bad reply")},
      {MONGOC_ERROR_BSON, MONGOC_ERROR_BSON_INVALID, "corrupt BSON", nullptr, AppError("mongo").detail("corrupt BSON")},
  };
  for (const auto& c : cases) {
    bson_error_t e = driver_error(c.domain, c.code, c.message);
    // The length -1 tells libbson to measure the text up to its NUL. Rows without a reply pass
    // null, which from has to accept.
    bson_t* reply = c.reply ? bson_new_from_json(reinterpret_cast<const uint8_t*>(c.reply), -1, nullptr) : nullptr;
    EXPECT_EQ(AppError::from(e, reply), c.expected) << c.message;
    // The reply belongs to the test and is released once the error has been made from it.
    if (reply) bson_destroy(reply);
  }
}

TEST(DriverErrors, InsertManyRows) {
  // The first write error listed decides here too: code 2 ahead of 11000 gives mongo.write, not
  // mongo.duplicateKey. With an empty list the result is the general code and the driver's
  // message, even though the reply holds a write-concern error with its own text.
  struct Case {
    uint32_t domain, code;
    const char* reply;
    AppError expected;
  } cases[] = {
      {MONGOC_ERROR_SERVER, 11000,
       R"({"writeErrors":[{"index":0,"code":11000,"errmsg":"dup one"},{"index":1,"code":11000,"errmsg":"dup two"}]})",
       AppError("mongo.duplicateKey").detail("dup one")},
      {MONGOC_ERROR_SERVER, 2, R"({"writeErrors":[{"index":3,"code":2,"errmsg":"bad"},{"index":4,"code":11000,"errmsg":"dup"}]})",
       AppError("mongo.write").detail("bad")},
      // Only a write-concern error: no write error to name.
      {MONGOC_ERROR_WRITE_CONCERN, 64, R"({"writeErrors":[],"writeConcernErrors":[{"code":64,"errmsg":"wc"}]})",
       AppError("mongo").detail("driver text")},
      // Not a bulk write failure at all: the ordinary table.
      {MONGOC_ERROR_SERVER_SELECTION, MONGOC_ERROR_SERVER_SELECTION_FAILURE, nullptr,
       AppError("mongo.unreachable").detail("driver text")},
  };
  for (const auto& c : cases) {
    // The same message for each row makes the source of a detail visible: "driver text" in an
    // expected value means that the reply was not used.
    bson_error_t e = driver_error(c.domain, c.code, "driver text");
    bson_t* reply = c.reply ? bson_new_from_json(reinterpret_cast<const uint8_t*>(c.reply), -1, nullptr) : nullptr;
    EXPECT_EQ(AppError::from_insert_many(e, reply), c.expected) << c.expected.to_string();
    if (reply) bson_destroy(reply);
  }
}

}  // namespace

TEST(AppErrorFromException, CarriedErrorsComeBackAndOthersJoinTheirCauses) {
  using orvendix::AppError;
  using orvendix::AppErrorException;
  AppError carried = AppError("vault.locked").with("n", 8);
  // The error inside the exception must come back whole, with its parameter, and not be wrapped as
  // "other".
  EXPECT_EQ(AppError::from(AppErrorException(carried)), carried);

  // Builds a chain of two exceptions and converts it while the outer one is being handled. The
  // lambda is called on the spot, so chained is the finished AppError.
  auto chained = [] {
    try {
      try {
        throw std::runtime_error("disk full");
      } catch (...) {
        // Called inside the handler because that is where the current exception, "disk full", can
        // be captured as the cause of the new one. The expected detail lists the outer message
        // first and then its cause.
        std::throw_with_nested(std::runtime_error("writing settings"));
      }
    } catch (const std::exception& e) {
      return AppError::from(e);
    }
    // Reached only if nothing was thrown; the code "none" would then fail the comparison below.
    return AppError("none");
  }();
  EXPECT_EQ(chained, AppError("other").detail("writing settings: disk full"));
  EXPECT_EQ(AppError::from(std::runtime_error("plain")), AppError("other").detail("plain"));
}
