// The shell's text work: the launch plan, the password prompt watcher and the decoding of
// terminal output that arrives in pieces.
#include "commands/shell/launch_plan.h"
#include "commands/shell/prompt_watcher.h"
#include "platform/utf8.h"

#include <gtest/gtest.h>

using namespace orvendix;
using namespace orvendix::shell;

TEST(LaunchPlan, DatabaseAndAuthSourceRules) {
  struct Case {
    const char* in;
    const char* db;
    const char* out;
  } cases[] = {
      // No database: only the password goes.
      {"mongodb://u:p@h/app?authSource=x", nullptr, "mongodb://u@h/app?authSource=x"},
      {"mongodb://u:p@h/app", "", "mongodb://u@h/app"},
      // No "://": the database is ignored.
      {"localhost:27017", "db", "localhost:27017"},
      // Ends after the authority, a user and no mechanism: authSource=admin.
      {"mongodb://u:p@h", "sales", "mongodb://u@h/sales?authSource=admin"},
      {"mongodb://u@h/", "sales", "mongodb://u@h/sales?authSource=admin"},
      {"mongodb://u@h/reports?x=1", "sales", "mongodb://u@h/sales?x=1&authSource=reports"},
      {"mongodb://u@h//reports/2024", "s", "mongodb://u@h/s?authSource=reports/2024"},
      {"MongoDB+SRV://u@h/reports", "s", "MongoDB+SRV://u@h/s"},
      {"mongodb://u@h/r?authMechanism=scram-sha-256", "s", "mongodb://u@h/s?authMechanism=scram-sha-256&authSource=r"},
      {"mongodb://u@h/r?authMechanism=PLAIN", "s", "mongodb://u@h/s?authMechanism=PLAIN"},
      {"mongodb://u@h/r?authMechanism=MONGODB-X509", "s", "mongodb://u@h/s?authMechanism=MONGODB-X509"},
      {"mongodb://u@h/r?authMechanism=SCRA", "s", "mongodb://u@h/s?authMechanism=SCRA"},
      {"mongodb://u@h/r?AUTHSOURCE", "s", "mongodb://u@h/s?AUTHSOURCE"},
      {"mongodb://u@h/r?authsource=", "s", "mongodb://u@h/s?authsource="},
      {"mongodb://h/r?a=1&&b=2&", "s", "mongodb://h/s?a=1&b=2"},
      {"mongodb://h/r?", "s", "mongodb://h/s"},
      // The database is encoded byte by byte.
      {"mongodb://h", "a b/ç", "mongodb://h/a%20b%2F%C3%A7"},
      // Secret-bearing options never reach the command line.
      {"mongodb://h/?tls=true&tlsCertificateKeyFilePassword=k3y&SSLPEMKeyPassword=k&proxyPassword=p", nullptr,
       "mongodb://h/?tls=true"},
      {"mongodb://h/?sslClientCertificateKeyPassword=k3y&appName=a", nullptr, "mongodb://h/?appName=a"},
      {"mongodb://u@h/?authMechanism=MONGODB-AWS&authMechanismProperties=AWS_SESSION_TOKEN:t0k,SERVICE_NAME:x",
       nullptr, "mongodb://u@h/?authMechanism=MONGODB-AWS&authMechanismProperties=SERVICE_NAME:x"},
      {"mongodb://u@h/?authMechanismProperties=AWS_SESSION_TOKEN%3At0k", nullptr, "mongodb://u@h/"},
      {"mongodb://u@h/?authMechanismProperties=SERVICE_NAME%3Ax", nullptr,
       "mongodb://u@h/?authMechanismProperties=SERVICE_NAME%3Ax"},
  };
  for (const Case& c : cases) {
    // A null db must become nullopt here, because a string_view cannot be built from a null
    // pointer. The empty string goes through as a real argument, and its row expects the same
    // result as no database.
    auto plan = launch_plan(c.in, c.db ? std::optional<std::string_view>(c.db) : std::nullopt);
    EXPECT_EQ(plan.connection_string, c.out) << c.in;
  }
}

// Decoding touches valid percent escapes alone: "p%40ss%2bx" gives "p@ss+x", while a literal "+",
// "%zz" and a cut-off "%4" stay as written. A decoded byte that is not UTF-8, such as %FF, becomes
// U+FFFD.
TEST(LaunchPlan, PasswordIsPercentDecodedOnly) {
  struct Case {
    const char* in;
    // Empty when there is nothing to type. The first authMechanism decides, its key read in any
    // case but its value exactly: AUTHMECHANISM=PLAIN before GSSAPI yields the password, GSSAPI
    // before PLAIN does not.
    std::optional<std::string> password;
    // Tells a password withheld for its control characters from one that is not needed. The last
    // row holds %0D yet expects false, because its mechanism never leads to a prompt. U+0085, sent
    // as %C2%85, does not count as a control character here.
    bool untypable = false;
  } cases[] = {
      {"mongodb://u:p%40ss%2bx@h/", "p@ss+x"},
      {"mongodb://u:a+b%zz%4@h/", "a+b%zz%4"},
      {"mongodb://u:a%@h/", "a%"},
      {"mongodb://u:x:y:z@h/", "x:y:z"},
      {"mongodb://u:%FFok@h/", "\xEF\xBF\xBDok"},
      {"mongodb://u:@h/", std::nullopt},
      {"mongodb://u@h/", std::nullopt},
      // Only where mongosh asks for it: a user and a mechanism of its list, spelled as it spells them.
      {"mongodb://u:pw@h/?authMechanism=SCRAM-SHA-256", "pw"},
      {"mongodb://u:pw@h/?AUTHMECHANISM=PLAIN&authMechanism=GSSAPI", "pw"},
      {"mongodb://u:pw@h/?authMechanism=MONGODB-CR", "pw"},
      {"mongodb://u:pw@h/?authMechanism=", "pw"},
      {"mongodb://u:pw@h/?authMechanism=plain", std::nullopt},
      {"mongodb://u:pw@h/?authMechanism=scram-sha-256", std::nullopt},
      {"mongodb://u:pw@h/?authMechanism=MONGODB-AWS", std::nullopt},
      {"mongodb://u:pw@h/?authMechanism=GSSAPI&authMechanism=PLAIN", std::nullopt},
      {"mongodb://:pw@h/", std::nullopt},
      // mongosh's prompt ends a line at CR or LF, cancels at Ctrl+C or Ctrl+D and erases at a
      // backspace: a password holding any control character is not typed.
      {"mongodb://u:pw%0Dprint(1)@h/", std::nullopt, true},
      {"mongodb://u:pw%0A@h/", std::nullopt, true},
      {"mongodb://u:%09pw@h/", std::nullopt, true},
      {"mongodb://u:p%03w@h/", std::nullopt, true},
      {"mongodb://u:p%7Fw@h/", std::nullopt, true},
      {"mongodb://u:p%1Bw@h/", std::nullopt, true},
      {"mongodb://u:p%00w@h/", std::nullopt, true},
      {"mongodb://u:p%C2%85w%20x@h/", "p\xC2\x85w x"},
      {"mongodb://u:pw%0D@h/?authMechanism=MONGODB-AWS", std::nullopt},
  };
  for (const Case& c : cases) {
    auto plan = launch_plan(c.in, std::nullopt);
    EXPECT_EQ(plan.password_untypable, c.untypable) << c.in;
    // Stops the test on a mismatch, since the next line dereferences the plan's password.
    ASSERT_EQ(plan.password.has_value(), c.password.has_value()) << c.in;
    if (c.password) EXPECT_EQ(plan.password->view(), *c.password) << c.in;
    EXPECT_EQ(plan.connection_string.find(':', 10), std::string::npos) << c.in;
  }
}

// The watcher answers whether the visible text so far ends in the prompt. Colour and charset
// sequences are dropped and trailing white space is ignored, but "Enter password: x" no longer
// matches. Text inside a window title sequence is not on the screen and must not match either,
// whereas a prompt after the title's end does.
TEST(PromptWatcher, SeesThePromptThroughEscapesAndSplits) {
  struct Case {
    std::vector<std::string> pieces;
    // The answer expected from feeding the piece at the same index, so both lists need the same
    // length.
    std::vector<bool> seen;
  } cases[] = {
      {{"Enter password: "}, {true}},
      {{"\x1b[1m\x1b[32mEnter\x1b[0m pass", "word\x1b[K: "}, {false, true}},
      {{"Enter passw", "ord:"}, {false, true}},
      {{"enter password: "}, {false}},
      {{"Enter password: x"}, {false}},
      {{"\x1b]0;Enter password:\x07"}, {false}},
      {{"\x1b]2;title\x1b\\Enter password:"}, {true}},
      {{"\x1b(BEnter password:"}, {true}},
      {{"\x1b(", "XEnter password:"}, {false, true}},
      {{"\r\n\tEnter\xc2\xa0password:\r\n"}, {true}},
  };
  for (const Case& c : cases) {
    // A watcher remembers text and half-read escape sequences between calls, so every case starts
    // with a new one. With "\x1b(" fed first, the X that opens the next piece still belongs to the
    // sequence.
    PromptWatcher w;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) EXPECT_EQ(w.feed(c.pieces[i]), c.seen[i]) << c.pieces[i];
  }
}

TEST(PromptWatcher, LongOutputBeforeThePrompt) {
  PromptWatcher w;
  EXPECT_FALSE(w.feed(std::string(10000, 'x')));
  EXPECT_FALSE(w.feed(std::string(3000, 'y') + "é"));
  // The prompt follows the long output with no line break between them, so it is recognised by the
  // end of the text and not by the start of a line.
  EXPECT_TRUE(w.feed("Enter password:"));
}

// An unfinished character at the end of a piece is held back, not replaced at once. "a\xE2\x82"
// yields "a", and the next piece's \xAC completes the euro sign. If "x" comes instead, the two
// held bytes turn into one U+FFFD before it.
TEST(DecodeStream, CharactersSplitAcrossPieces) {
  struct Case {
    std::vector<std::string> pieces;
    std::vector<std::string> texts;
  } cases[] = {
      {{"a\xE2\x82", "\xAC" "b"}, {"a", "\xE2\x82\xAC" "b"}},
      {{"\xF0\x9F", "\x98", "\x80"}, {"", "", "\xF0\x9F\x98\x80"}},
      {{"a\xFF" "b"}, {"a\xEF\xBF\xBD" "b"}},
      {{"\xE2\x82", "x"}, {"", "\xEF\xBF\xBDx"}},
      {{"\xED\xA0\x80"}, {"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}},  // a surrogate: three maximal parts
      {{""}, {""}},
  };
  for (const Case& c : cases) {
    // Holds the undecoded tail from one call to the next, so it has to live as long as the stream
    // and start out empty.
    std::string carry;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) EXPECT_EQ(utf8::decode_stream(carry, c.pieces[i]), c.texts[i]);
    // The longest unfinished UTF-8 sequence is three bytes of a four-byte character; a larger
    // carry would mean that finished text was being held back.
    EXPECT_LE(carry.size(), 3u);
  }
}
