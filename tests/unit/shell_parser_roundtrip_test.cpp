// Property: any document printed as canonical Extended JSON (by libbson or by our own writer) reads
// back to the same BSON bytes.
// Documents are generated from fixed seeds and hold every BSON type but DBPointer (see
// document_roundtrip_test.cpp for it).
#include "ejson.h"
#include "shell_parser_test_util.h"

#include <boost/json/serialize.hpp>

#include <random>

namespace orvendix::shell_parser {
namespace {

// Builds pseudo-random BSON documents, prints each one through two Extended JSON writers, parses
// the text and compares the bytes. Within the generator, document draws the fields and add appends
// one value of a drawn kind, the two calling each other for nested values with a shrinking depth.
// All draws come from the single rng_, so inserting or reordering a draw changes everything
// generated after it for the same seed. ObjectIds are the exception, since libbson makes them
// itself.
class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  // depth is the number of nesting levels still allowed. Zero fields is a valid draw and gives an
  // empty document.
  mongo::Bson document(int depth) {
    mongo::Bson doc = mongo::make_bson();
    int fields = pick(0, 6);
    for (int i = 0; i < fields; ++i) {
      // The this-> is needed because the local string hides the method of the same name.
      std::string key = this->key(i);
      add(doc.get(), key, depth);
    }
    return doc;
  }

 private:
  // Both bounds are inclusive, so a table of n entries is drawn with pick(0, n - 1); changing a
  // table's size means changing its bound.
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  std::int64_t any64() { return static_cast<std::int64_t>(std::uniform_int_distribution<std::uint64_t>()(rng_)); }

  // Keys never begin with "$", so no generated document is itself a wrapper; they hold dots,
  // quotes, escapes and non-ASCII text. A numeric suffix keeps them unique.
  std::string key(int i) {
    static const char* kParts[] = {"a", "b.c", "x$", "_id", "'q'", "\"dq\"", "back\\slash", "t\ty", "\xC3\xA9",
                                   "\xF0\x9F\x98\x80", "sp ace", ""};
    // No part ends in a digit, so the field index makes the key unique, as in "x$3". A repeated
    // key would be merged by the parser and the bytes would differ.
    return std::string(kParts[pick(0, 11)]) + std::to_string(i);
  }

  std::string text() {
    static const char* kParts[] = {"plain", " ", "\"", "'", "\\", "/", "\n", "\r", "\t", "\x01", std::string("\0", 1).c_str(),
                                   "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "*/", "//", "{", "]"};
    std::string s;
    int n = pick(0, 6);
    for (int i = 0; i < n; ++i) {
      int k = pick(0, 17);
      // Index 10 stands for a NUL and is pushed as a character, because appending a C string stops
      // at its terminator. Moving entries in kParts must keep this index in step.
      if (k == 10) s.push_back('\0');
      else s += kParts[k];
    }
    return s;
  }

  // Regex patterns and code are handed to libbson as C strings, which a NUL would cut short.
  std::string pattern() {
    std::string s = text();
    std::erase(s, '\0');
    return s;
  }

  void add(bson_t* doc, const std::string& key, int depth) {
    const char* k = key.c_str();
    int kl = static_cast<int>(key.size());
    // Kinds 20 and 21 nest further, so they leave the range at depth 0.
    int kind = pick(0, depth > 0 ? 21 : 19);
    switch (kind) {
      case 0: {
        const double specials[] = {0.0, -0.0, 1.5, -1e300, 5e-324, 1.0 / 3, 1e21, 123456789.0,
                                   std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                   std::numeric_limits<double>::quiet_NaN()};
        // The final comparison is on bytes, so -0.0 must keep its sign and NaN its bit pattern.
        bson_append_double(doc, k, kl, specials[pick(0, 10)]);
        break;
      }
      case 1: {
        std::string s = text();
        // The explicit length keeps text after an embedded NUL.
        bson_append_utf8(doc, k, kl, s.data(), static_cast<int>(s.size()));
        break;
      }
      case 2: {
        std::uint8_t bytes[20];
        for (auto& b : bytes) b = static_cast<std::uint8_t>(pick(0, 255));
        const bson_subtype_t subtypes[] = {BSON_SUBTYPE_BINARY, BSON_SUBTYPE_FUNCTION, BSON_SUBTYPE_UUID,
                                           BSON_SUBTYPE_MD5, BSON_SUBTYPE_ENCRYPTED, BSON_SUBTYPE_USER};
        bson_subtype_t st = subtypes[pick(0, 5)];
        // A UUID has a fixed length of 16 bytes; the other subtypes take 0 to 20, so empty
        // binaries occur too.
        bson_append_binary(doc, k, kl, st, bytes, st == BSON_SUBTYPE_UUID ? 16 : pick(0, 20));
        break;
      }
      case 3: bson_append_undefined(doc, k, kl); break;
      case 4: {
        bson_oid_t oid;
        bson_oid_init(&oid, nullptr);
        bson_append_oid(doc, k, kl, &oid);
        break;
      }
      case 5: bson_append_bool(doc, k, kl, pick(0, 1)); break;
      case 6: {
        const std::int64_t dates[] = {0, -1, 1704067200123, -62135596800000, 253402300799999, INT64_MAX, INT64_MIN};
        bson_append_date_time(doc, k, kl, pick(0, 1) ? dates[pick(0, 6)] : any64());
        break;
      }
      case 7: bson_append_null(doc, k, kl); break;
      case 8: {
        static const char* kOptions[] = {"", "i", "im", "imsux", "x", "ms"};
        bson_append_regex(doc, k, kl, pattern().c_str(), kOptions[pick(0, 5)]);
        break;
      }
      case 9: {
        std::string code = pattern();
        bson_append_code(doc, k, kl, code.c_str());
        break;
      }
      case 10: {
        std::string sym = text();
        bson_append_symbol(doc, k, kl, sym.data(), static_cast<int>(sym.size()));
        break;
      }
      case 11: {
        // Depth 0 does not rule out kind 11, so a scope may hold code with its own scope. The
        // chain dies out by chance: a document averages three fields, each with a one in twenty
        // chance of being this kind.
        mongo::Bson scope = document(0);
        bson_append_code_with_scope(doc, k, kl, pattern().c_str(), scope.get());
        break;
      }
      case 12: bson_append_int32(doc, k, kl, static_cast<std::int32_t>(any64())); break;
      case 13: {
        const std::int32_t edges[] = {INT32_MIN, -1, 0, INT32_MAX};
        bson_append_int32(doc, k, kl, edges[pick(0, 3)]);
        break;
      }
      case 14:
        bson_append_timestamp(doc, k, kl, static_cast<std::uint32_t>(any64()), static_cast<std::uint32_t>(any64()));
        break;
      case 15: {
        // 9007199254740993 is 2^53 + 1, which a double cannot hold, so a detour through double
        // would show. The 0 must come back as int64, not int32.
        const std::int64_t edges[] = {INT64_MIN, INT64_MAX, 0, 9007199254740993, -2147483649};
        bson_append_int64(doc, k, kl, pick(0, 1) ? edges[pick(0, 4)] : any64());
        break;
      }
      case 16: {
        // Decimal128 stores 1.10 and 1.1 differently, so the trailing zero has to survive.
        static const char* kDecimals[] = {"0", "-0", "1.10", "1E+6144", "-9.999999999999999999999999999999999E-6143",
                                          "NaN", "Infinity", "-Infinity", "123456789012345678901234567890.1234"};
        bson_decimal128_t dec;
        bson_decimal128_from_string(kDecimals[pick(0, 8)], &dec);
        bson_append_decimal128(doc, k, kl, &dec);
        break;
      }
      case 17: bson_append_minkey(doc, k, kl); break;
      case 18: bson_append_maxkey(doc, k, kl); break;
      case 19: {
        // Empty document or array at the leaves.
        bson_t child;
        if (pick(0, 1)) {
          bson_append_document_begin(doc, k, kl, &child);
          bson_append_document_end(doc, &child);
        } else {
          bson_append_array_begin(doc, k, kl, &child);
          bson_append_array_end(doc, &child);
        }
        break;
      }
      case 20: {
        mongo::Bson sub = document(depth - 1);
        bson_append_document(doc, k, kl, sub.get());
        break;
      }
      default: {
        bson_t arr;
        bson_append_array_begin(doc, k, kl, &arr);
        int n = pick(0, 4);
        // BSON arrays are documents keyed "0", "1" and so on. Elements go straight into the open
        // child, and doc must not be appended to until the array is ended.
        for (int i = 0; i < n; ++i) add(&arr, std::to_string(i), depth - 1);
        bson_append_array_end(doc, &arr);
        break;
      }
    }
  }

  std::mt19937 rng_;
};

TEST(ShellParserRoundTrip, CanonicalExtendedJsonReadsBackToTheSameBytes) {
  for (std::uint32_t seed = 1; seed <= 400; ++seed) {
    Generator gen(seed);
    mongo::Bson doc = gen.document(3);
    // Both libbson's writer and our own (which the front end receives and sends back edited).
    for (const std::string& json : {testing::canonical(doc.get()), boost::json::serialize(ejson::doc_to_json(*doc))}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ": " + json);
      auto back = parse_document(json);
      ASSERT_TRUE(back) << back.error().to_string();
      // Checked first, and fatally, so that memcmp stays within both buffers.
      ASSERT_EQ(back.value()->len, doc->len) << testing::canonical(back->get());
      // Stricter than comparing the JSON: field order, integer width and NaN bits all count.
      EXPECT_EQ(0, std::memcmp(bson_get_data(back->get()), bson_get_data(doc.get()), doc->len))
          << testing::canonical(back->get());
    }
  }
}

}  // namespace
}  // namespace orvendix::shell_parser
