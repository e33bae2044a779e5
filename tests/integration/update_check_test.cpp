// The update check against a loopback HTTPS feed whose certificate comes from a test CA made at
// start; the client trusts that CA and verifies the certificate as it would the real feed's.
#include "commands/update.h"

#include "support/fake_app.h"
#include "support/https_feed.h"
#include "support/print_app_error.h"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace orvendix;
using namespace orvendix::commands::update;

namespace {

// Each test asks for one path of a loopback feed that the whole suite shares, and compares the
// outcome with an exact JSON text or an exact AppError. The feed is made once, before the first
// test, and SetUp keeps a test body from running when the feed did not start. client() reads the
// CA file from the feed, so it can be called only while the feed exists. Most tests call check
// directly; the last goes through the registered command and the environment.
class UpdateCheck : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One hundred nested arrays, spliced into the "notes" field by closing and reopening the raw
    // string. Brackets need no escaping inside the quoted body. Answers expects 0.3.0 from this
    // path, so deep nesting beside the version must not make the feed unreadable.
    const std::string deep = std::string(100, '[') + std::string(100, ']');
    // The table is itself JSON, which is why the quotes inside each body are escaped. "/huge"
    // takes its pad from kMaxFeedBytes, the same constant that client() sets as max_body, so the
    // two move together.
    feed = new test_support::HttpsFeed(R"({
      "/deep": {"body": "{\"notes\": )" + deep + R"(, \"version\": \"0.3.0\"}"},
      "/huge": {"body": "{\"version\": \"0.3.0\"}", "pad": )" + std::to_string(kMaxFeedBytes) + R"(},
      "/ok": {"body": "{\"name\": \"Orvendix\", \"version\": \" 0.3.0 \", \"notes\": [1, {\"version\": 2}]}"},
      "/same": {"body": "{\"version\": \"0.2.2-rc.1\"}"},
      "/missing": {"status": 404, "body": "gone"},
      "/teapot": {"status": 418},
      "/broken": {"status": 500, "body": "{\"version\": \"9.9.9\"}"},
      "/unknown": {"status": 599},
      "/not-json": {"body": "<html>"},
      "/empty": {"body": ""},
      "/no-version": {"body": "{\"latest\": \"0.3.0\"}"},
      "/null-version": {"body": "{\"version\": null}"},
      "/number-version": {"body": "{\"version\": 3}"},
      "/twice": {"body": "{\"version\": \"0.3.0\", \"version\": \"0.3.0\"}"},
      "/trailing": {"body": "{\"version\": \"0.3.0\"} x"},
      "/array": {"body": "[\"0.3.0\"]"},
      "/bad-version": {"body": "{\"version\": \"1.2.3.4\"}"},
      "/slow-headers": {"body": "{\"version\": \"0.3.0\"}", "delay": 3},
      "/slow-body": {"body": "{\"version\": \"0.3.0\"}", "stall": 3}
    })");
  }
  static void TearDownTestSuite() {
    delete feed;
    feed = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(feed->started()) << "the test feed did not start"; }

  // The production settings with a short total time-out, trusting the test CA.
  static http::Client client() {
    http::Options o;
    // Half a second covers a whole request, which keeps the two slow paths short. It also bounds
    // every path that should succeed, so lowering it can fail those on a busy machine.
    o.total_timeout = std::chrono::milliseconds(500);
    o.ca_file = feed->ca_file();
    o.max_body = kMaxFeedBytes;
    return http::Client(o);
  }

  static test_support::HttpsFeed* feed;
};
test_support::HttpsFeed* UpdateCheck::feed = nullptr;

TEST_F(UpdateCheck, Answers) {
  struct Case {
    const char* path;
    const char* answer;  // the JSON answer, or the detail of "update.check" with {url} for the address
  } cases[] = {
      {"/ok", R"({"current":"0.2.2","latest":"0.3.0","available":true})"},
      {"/same", R"({"current":"0.2.2","latest":"0.2.2-rc.1","available":false})"},
      {"/missing", "HTTP status client error (404 Not Found) for url ({url})"},
      {"/teapot", "HTTP status client error (418 I'm a teapot) for url ({url})"},
      {"/broken", "HTTP status server error (500 Internal Server Error) for url ({url})"},
      {"/unknown", "HTTP status server error (599 <unknown status code>) for url ({url})"},
      {"/not-json", "error decoding response body for url ({url})"},
      {"/empty", "error decoding response body for url ({url})"},
      {"/no-version", "error decoding response body for url ({url})"},
      {"/null-version", "error decoding response body for url ({url})"},
      {"/number-version", "error decoding response body for url ({url})"},
      {"/twice", "error decoding response body for url ({url})"},
      {"/trailing", "error decoding response body for url ({url})"},
      {"/array", "error decoding response body for url ({url})"},
      {"/bad-version", "versão inválida no feed: \"1.2.3.4\""},
      {"/slow-headers", "error sending request for url ({url})"},
      {"/slow-body", "request or response body error for url ({url})"},
      {"/deep", R"({"current":"0.2.2","latest":"0.3.0","available":true})"},
      {"/huge", "request or response body error for url ({url})"},
  };
  // One client serves all the cases in turn, so a refused, cut off or timed out request must not
  // spoil the next one.
  const http::Client c = client();
  for (const auto& k : cases) {
    const std::string url = feed->url(k.path);
    // With 0.2.2 as the current version, " 0.3.0 " is trimmed and counts as newer, while
    // 0.2.2-rc.1 is a pre-release of 0.2.2 and so is not. "/broken" carries a readable 9.9.9, yet
    // its status 500 decides the answer.
    auto r = check(c, url, "0.2.2");
    std::string expected = k.answer;
    // The feed's address is known only at run time, so the five characters of "{url}" are swapped
    // for it here. The detail for "/bad-version" has no placeholder and stays as written.
    if (auto at = expected.find("{url}"); at != std::string::npos) expected.replace(at, 5, url);
    if (r) {
      // Comparing serialized text makes the order of the keys part of the expectation: current,
      // latest, available.
      EXPECT_EQ(boost::json::serialize(r->to_value()), expected) << k.path;
    } else {
      EXPECT_EQ(r.error(), AppError("update.check").detail(expected)) << k.path;
    }
  }
}

TEST_F(UpdateCheck, CertificatesAreVerified) {
  // Without the test CA the feed's certificate is from an unknown issuer.
  const std::string url = feed->url("/ok");
  auto r = check(http::Client(http::Options{}), url, "0.2.2");
  ASSERT_FALSE(r);
  // "/slow-headers" gives the same detail, so the text names the failed stage and not the
  // certificate as the cause.
  EXPECT_EQ(r.error(), AppError("update.check").detail("error sending request for url (" + url + ")"));
}

TEST_F(UpdateCheck, UnusableAddresses) {
  struct Case {
    std::string url;
    std::string detail;
  } cases[] = {
      {"https://", "builder error"},
      // The client speaks HTTPS only.
      {"http://127.0.0.1:1/feed", "builder error"},
  };
  const http::Client c = client();
  // Both addresses fail with a detail that carries no address, unlike the request errors in the
  // other tests.
  for (const auto& k : cases) EXPECT_EQ(check(c, k.url, "0.2.2").error(), AppError("update.check").detail(k.detail)) << k.url;
}

TEST_F(UpdateCheck, CommandReadsTheFeedAddressFromTheEnvironment) {
  CommandTable table;
  register_update_commands(table);
  const Command* cmd = table.find("update_check");
  ASSERT_NE(cmd, nullptr);
  EXPECT_EQ(cmd->runs, Runs::blocking);
  // The process-wide client trusts only the system's roots, so the test feed is refused; the
  // detail shows the trimmed address was the one asked.
  const std::string url = feed->url("/ok");
  setenv("ORVENDIX_UPDATE_FEED", (" " + url + "\n").c_str(), 1);
  auto app = std::make_shared<test_support::FakeApp>();
  boost::json::object args;
  Invocation in("update_check", args, app);
  auto r = cmd->body(in);
  // The variable belongs to the whole process, so it is cleared before the assertions: a failed
  // ASSERT returns at once and would leave it set for later tests.
  unsetenv("ORVENDIX_UPDATE_FEED");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), AppError("update.check").detail("error sending request for url (" + url + ")"));
}

}  // namespace
