// Predicates, index keys and the advisor's rules, on fixtures.
#include "commands/analyze/advisor.h"
#include "commands/analyze/keys.h"

#include "unit/analysis_fixtures.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

using namespace orvendix;
using namespace orvendix::commands::analyze;
using test_support::canon;
using test_support::doc;

namespace {

// Follows a logged command through the advisor. collect sorts the filter's fields into Use
// classes, esr_index builds the ideal index keys from them and the sort, and covers tells whether
// an existing index serves those keys. analyze takes the command's shape, logged numbers, an
// optional explain reply and the index list, and returns findings, a verdict and perhaps a
// suggestion. Fixtures are shell text parsed by doc.
Predicates predicates(const char* filter) {
  Predicates p;
  collect(*doc(filter), p);
  return p;
}

TEST(Collect, ClassifiesEachFieldByItsStrongestOperator) {
  using U = Use;
  // The second value of a Use marks a case-insensitive regex.
  struct Case {
    const char* filter;
    // A list and not a map: a field met twice stays twice, in filter order. The $and row gives a,
    // b, a.
    std::vector<std::pair<std::string, Use>> fields;
  } cases[] = {
      {"{status: 1, qty: {$gt: 5}}", {{"status", {U::Eq}}, {"qty", {U::Range}}}},
      {"{a: {$gt: 1, $ne: 5}}", {{"a", {U::Negation}}}},  // negation outranks range
      {"{a: {$ne: 5, $gt: 1}}", {{"a", {U::Negation}}}},
      {"{name: /^abc/}", {{"name", {U::Range}}}},
      {"{name: /\\Aabc/}", {{"name", {U::Range}}}},
      {"{name: /^abc/i}", {{"name", {U::Regex, true}}}},
      {"{name: /abc/}", {{"name", {U::Regex, false}}}},
      {"{name: {$regex: /abc/, $options: 'i'}}", {{"name", {U::Regex, true}}}},
      {"{name: {$regex: '^x', $options: 'm'}}", {{"name", {U::Range}}}},
      {"{name: {$options: 'i'}}", {{"name", {U::Eq}}}},
      {"{t: {$in: [1, 2]}, e: {$exists: true}, f: {$exists: false}, g: {$exists: 1}}",
       {{"t", {U::In}}, {"e", {U::Range}}, {"f", {U::Negation}}, {"g", {U::Range}}}},
      {"{loc: {$near: [0, 0]}, tags: {$all: [1]}, x: {$elemMatch: {y: 1}}, z: {$not: {$gt: 1}}}",
       {{"loc", {U::Geo}}, {"tags", {U::Eq}}, {"x", {U::Eq}}, {"z", {U::Negation}}}},
      {"{sub: {b: 1}, arr: [1, 2], n: null}", {{"sub", {U::Eq}}, {"arr", {U::Eq}}, {"n", {U::Eq}}}},
      {"{$and: [{a: 1}, {b: {$lt: 3}}], a: 2}", {{"a", {U::Eq}}, {"b", {U::Range}}, {"a", {U::Eq}}}},
      {"{$comment: 'x', $foo: 1}", {{"$foo", {U::Eq}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    // A pattern anchored with ^ or \A counts as Range, because its fixed prefix bounds the part of
    // an index to scan. The i option takes that away and leaves a Regex, while the m option does
    // not. Where a field has several operators their order does not matter: $gt with $ne is a
    // Negation both ways round.
    EXPECT_EQ(predicates(c.filter).fields, c.fields);
  }
  auto flags = predicates("{$or: [{a: 1}], $expr: {$gt: ['$a', 1]}, $text: {$search: 'x'}}");
  // Fields inside $or branches are not collected; just the flag is set. Taken as plain predicates,
  // they would look as if all of them had to hold at once.
  EXPECT_TRUE(flags.fields.empty());
  EXPECT_TRUE(flags.has_or && flags.has_expr && flags.has_text);
  // $nor shares the flag of $or, and $where and $function share that of $expr.
  EXPECT_TRUE(predicates("{$nor: [{a: 1}]}").has_or);
  EXPECT_TRUE(predicates("{$where: 'x'}").has_expr);
  EXPECT_TRUE(predicates("{$function: {}}").has_expr);
}

TEST(EsrIndex, EqualitySortRangeAtMostSix) {
  struct Case {
    const char* filter;
    const char* sort;  // nullptr: no sort
    const char* keys;
    const char* name;
    const char* text;
  } cases[] = {
      {"{status: 1, qty: {$gt: 5}}", "{created: -1}", "{status: 1, created: -1, qty: 1}", "status_1_created_-1_qty_1",
       "{ status: 1, created: -1, qty: 1 }"},
      {"{tag: {$in: [1, 2]}, qty: 1}", nullptr, "{tag: 1, qty: 1}", "tag_1_qty_1", "{ tag: 1, qty: 1 }"},
      {"{tag: {$in: [1, 2]}, qty: 1}", "{qty: 1}", "{qty: 1, tag: 1}", "qty_1_tag_1", "{ qty: 1, tag: 1 }"},
      {"{a: 1, b: 1, c: 1, d: 1, e: 1, f: 1, g: 1}", nullptr, "{a: 1, b: 1, c: 1, d: 1, e: 1, f: 1}",
       "a_1_b_1_c_1_d_1_e_1_f_1", "{ a: 1, b: 1, c: 1, d: 1, e: 1, f: 1 }"},
      // a $meta sort key is no field: neither it nor $natural becomes a key, and the $in stays first
      {"{}", "{$natural: -1, score: {$meta: 'textScore'}, z: 0}", "{z: 1}", "z_1", "{ z: 1 }"},
      {"{$text: {$search: 'x'}, tag: {$in: [1]}, a: 1}", "{score: {$meta: 'textScore'}}", "{tag: 1, a: 1}",
       "tag_1_a_1", "{ tag: 1, a: 1 }"},
      {"{a: {$ne: 1}, b: /x/, c: {$geoWithin: {}}}", nullptr, "{}", "", "{  }"},
      {"{a: 1, a: 2}", "{}", "{a: 1}", "a_1", "{ a: 1 }"},
      // operators at the top level and empty names are no index keys
      {"{$jsonSchema: {required: ['a']}, $alwaysTrue: 1, $sampleRate: 0.5, '': 1, b: {$gt: 1}}", nullptr, "{b: 1}",
       "b_1", "{ b: 1 }"},
      {"{$sampleRate: 0.5, a: 1}", "{'': 1, c: -1}", "{a: 1, c: -1}", "a_1_c_-1", "{ a: 1, c: -1 }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    Predicates p = predicates(c.filter);
    mongo::Bson sort = c.sort ? doc(c.sort) : nullptr;
    // Keys come in the order equality, sort, range: status = 1, sort created -1 and qty > 5 give
    // {status: 1, created: -1, qty: 1}. Without a sort, $in ranks with the equalities, so tag
    // stays before qty; with a sort on qty it moves behind, giving {qty: 1, tag: 1}. A repeated
    // field is taken once, negations and unanchored patterns give no key, and the list ends at
    // six.
    mongo::Bson keys = esr_index(p.fields, sort.get());
    // The canonical text also pins key order and number type, so a direction built as Int64 would
    // fail.
    EXPECT_EQ(canon(keys.get()), canon(c.keys));
    EXPECT_EQ(index_name(*keys), c.name);
    EXPECT_EQ(keys_text(*keys), c.text);
  }
}

TEST(KeyTexts, NonNumericValuesAndFractions) {
  // Directions are cut to whole numbers, so -1.7 reads -1. The index name writes 1 for a string or
  // a boolean, whereas the key text keeps "hashed" and true.
  auto keys = doc("{a: 'hashed', b: -1.7, c: NumberLong(1), d: true}");
  EXPECT_EQ(index_name(*keys), "a_1_b_-1_c_1_d_1");
  EXPECT_EQ(keys_text(*keys), "{ a: \"hashed\", b: -1, c: 1, d: true }");
}

TEST(Covers, PrefixInOneDirectionOrAllReversed) {
  struct Case {
    const char* have;
    const char* want;
    bool covers;
  } cases[] = {
      {"{a: 1, b: 1}", "{a: 1}", true},
      {"{a: -1, b: 1}", "{a: 1, b: -1}", true},  // the exact reverse
      {"{a: 1, b: 1}", "{a: 1, b: -1}", false},  // mixed directions
      {"{a: 1}", "{a: 1, b: 1}", false},
      // both shorter indexes are prefixes of the wanted keys, and neither serves them
      {"{a: 1, b: 1, c: 1}", "{a: 1, b: 1}", true},
      {"{a: 1, b: 1}", "{a: 1, b: 1, c: 1}", false},
      {"{a: 1, b: 1}", "{b: 1}", false},
      {"{a: 1}", "{}", true},
      {"{a: NumberLong(-3)}", "{a: -1.0}", true},
      {"{a: 'hashed'}", "{a: 'hashed'}", true},
      // a hashed, geo or text key is never the reverse of a wanted direction
      {"{a: 'hashed'}", "{a: 1}", false},
      {"{loc: '2dsphere'}", "{loc: 1}", false},
      {"{a: 1, t: 'text'}", "{a: -1, t: 1}", false},
      {"{a: 'hashed', b: 1}", "{a: 'hashed', b: -1}", false},
  };
  // The wanted keys must be the leading keys of the index, with the directions all equal or all
  // reversed: {a: -1, b: 1} serves {a: 1, b: -1}, since an index can be walked backwards. Just the
  // sign counts, so NumberLong(-3) equals -1.0. A hashed key matches itself but has no reverse, so
  // {a: 'hashed', b: 1} cannot serve b: -1.
  for (const auto& c : cases) EXPECT_EQ(covers(*doc(c.have), *doc(c.want)), c.covers) << c.have << " / " << c.want;
}

// ---- the advisor ----

struct Advised {
  Advice advice;
  std::vector<std::string> codes() const {
    std::vector<std::string> out;
    for (const auto& f : advice.findings) out.push_back(f.code);
    return out;
  }
  // Returns a reference into this object's advice, so on a temporary it may be used just within
  // the same full expression. A missing code throws with its name, which reads better in a failure
  // than an empty finding.
  const Finding& find(const std::string& code) const {
    for (const auto& f : advice.findings)
      if (f.code == code) return f;
    throw std::runtime_error("no finding " + code);
  }
};

Advised advise(const char* command, LoggedStats stats = {}, const char* explain = nullptr,
           std::vector<std::pair<std::string, std::string>> indexes = {}) {
  auto shape = shape_of(*doc(command));
  EXPECT_TRUE(shape) << command;
  IndexList list;
  for (auto& [name, keys] : indexes) list.emplace_back(name, doc(keys));
  // Without an explain text the reply is null, and the plan is then known just from the logged
  // stats, such as the plan summary.
  mongo::Bson reply = explain ? doc(explain) : nullptr;
  return Advised{analyze(*shape, stats, reply.get(), list)};
}

// The three numbers are documents examined, keys examined and documents returned, in that order;
// swapping them changes the ratios and so the findings.
LoggedStats stats(double docs, double keys, double returned, std::string summary = "", bool sort = false) {
  return LoggedStats{docs, keys, returned, summary, sort};
}

constexpr const char* kCollscan = "{queryPlanner: {winningPlan: {stage: 'COLLSCAN'}}}";

TEST(Advisor, RulesInOrderWithVerdicts) {
  struct Case {
    const char* name;
    const char* command;
    LoggedStats stats;
    const char* explain;
    std::vector<std::pair<std::string, std::string>> indexes;
    std::vector<std::string> codes;
    const char* verdict;
  } cases[] = {
      {"collection scan with a sort and an $or", "{find: 'c', filter: {$or: [{a: 1}, {b: 2}], s: 1}, sort: {t: -1}}",
       stats(5000, 0, 20, "COLLSCAN", true), nullptr, {{"_id_", "{_id: 1}"}},
       {"an.collscan", "an.inMemorySort", "an.or", "an.suggestIndex", "an.orNeedsIndexes"}, "bad"},
      {"id lookup: no index advice and no efficient", "{find: 'c', filter: {_id: 5, x: {$ne: 1}}}",
       stats(1, 1, 1, "IDHACK"), nullptr, {}, {"an.idLookup", "an.negation"}, "warn"},
      {"id lookup alone is good", "{find: 'c', filter: {_id: 5}}", stats(1, 1, 1),
       "{queryPlanner: {winningPlan: {stage: 'EXPRESS_IXSCAN'}}}", {}, {"an.idLookup"}, "good"},
      {"only info findings end efficient", "{find: 'c', filter: {a: 1}, limit: 1}", stats(1, 1, 1),
       "{queryPlanner: {winningPlan: {stage: 'FETCH', inputStage: {stage: 'IXSCAN', indexName: 'a_1'}}, "
       "rejectedPlans: [{}]}}",
       {{"a_1", "{a: 1}"}}, {"an.usesIndex", "an.multiplePlans", "an.efficient"}, "good"},
      {"no filter, no sort", "{find: 'c'}", stats(0, 0, 0), nullptr, {}, {"an.noFilter"}, "warn"},
      {"a covered plan", "{find: 'c', filter: {a: 1}, projection: {a: 1, _id: 0}}", stats(0, 3, 3),
       "{queryPlanner: {winningPlan: {stage: 'PROJECTION_COVERED', inputStage: {stage: 'IXSCAN', indexName: "
       "'a_1'}}}}",
       {{"a_1", "{a: 1}"}}, {"an.usesIndex", "an.covered", "an.efficient"}, "good"},
      {"keys walked per result", "{find: 'c', filter: {a: 1, b: {$gt: 2}}}", stats(10, 500, 10, "IXSCAN { b: 1 }"),
       nullptr, {}, {"an.usesIndex", "an.keysRatio"}, "warn"},
      {"query operators", "{find: 'c', filter: {n: /^abc/i, m: /abc/, g: {$geoWithin: {}}, $expr: {}, $text: {}}}",
       stats(1, 1, 1), nullptr, {},
       {"an.regexCaseInsensitive", "an.regexUnanchored", "an.geo", "an.expr", "an.text"}, "warn"},
      {"skip 999 is fine", "{find: 'c', filter: {a: 1}, skip: 999}", stats(1, 1, 1), nullptr, {}, {"an.efficient"},
       "good"},
      {"skip 1000 is not", "{find: 'c', filter: {a: 1}, skip: 1000}", stats(1, 1, 1), nullptr, {}, {"an.largeSkip"},
       "warn"},
      {"a large result without a limit", "{find: 'c', filter: {a: 1}}", stats(1000, 1000, 1000), nullptr, {},
       {"an.largeResult", "an.efficient"}, "good"},
      {"the ideal index was used but the plan is poor", "{find: 'c', filter: {a: 1}}", stats(0, 0, 0, "", true),
       "{queryPlanner: {winningPlan: {stage: 'SORT', inputStage: {stage: 'FETCH', inputStage: {stage: 'IXSCAN', "
       "indexName: 'a_1'}}}}}",
       {{"_id_", "{_id: 1}"}, {"a_1", "{a: 1}"}}, {"an.usesIndex", "an.inMemorySort", "an.bestIndexUsed"}, "warn"},
      {"a serving index exists but was not used", "{find: 'c', filter: {a: 1}}", stats(900, 0, 3, "COLLSCAN"),
       nullptr, {{"a_1_b_1", "{a: 1, b: 1}"}}, {"an.collscan", "an.indexExistsNotUsed"}, "bad"},
      {"the summary names the serving index", "{find: 'c', filter: {a: 1}}", stats(900, 900, 3, "IXSCAN { a: 1 }"),
       nullptr, {{"a_1_b_1", "{a: 1, b: 1}"}, {"a_1", "{a: 1}"}},
       {"an.usesIndex", "an.lowSelectivity", "an.bestIndexUsed"}, "warn"},
      {"the longest prefix is extended", "{find: 'c', filter: {a: 1, b: 2, c: 3}}", stats(10, 0, 1, "COLLSCAN"),
       kCollscan, {{"_id_", "{_id: 1}"}, {"a_1", "{a: 1}"}, {"a_1_b_1", "{a: 1, b: 1}"}},
       {"an.collscan", "an.extendIndex"}, "bad"},
  };
  // The numbers sit on purpose near a rule or on one side of it. 500 keys for 10 results give
  // an.keysRatio, while 10 documents for 10 results stay quiet. A skip of 999 passes and 1000 does
  // not. For the filter on a, b and c, both a_1 and a_1_b_1 are prefixes of the ideal keys, and
  // the advice is to extend an index instead of adding one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IndexList list;
    for (auto& [n, k] : c.indexes) list.emplace_back(n, doc(k));
    auto shape = shape_of(*doc(c.command));
    ASSERT_TRUE(shape);
    // Rows without an explain must reach their findings from the summary alone: IDHACK there means
    // the same id lookup as the EXPRESS_IXSCAN stage does in the row that has a plan.
    mongo::Bson reply = c.explain ? doc(c.explain) : nullptr;
    Advised r{analyze(*shape, c.stats, reply.get(), list)};
    // Compared as a list, so the order in which the rules add their findings is fixed too.
    EXPECT_EQ(r.codes(), c.codes);
    EXPECT_EQ(r.advice.verdict, c.verdict);
  }
}

TEST(Advisor, ParametersAreDecimalTexts) {
  // 105 / 10 = 10.5: rounded half to even, so it reads 10
  auto r = advise("{find: 'c', filter: {a: 1}}", stats(105, 0, 10, "IXSCAN { a: 1 }"));
  // The parameters are texts, even for numbers, so the ratio is rounded before it is stored.
  EXPECT_EQ(r.find("an.lowSelectivity").params,
            (std::map<std::string, std::string>{{"docs", "105"}, {"ratio", "10"}, {"returned", "10"}}));
  EXPECT_EQ(advise("{find: 'c', filter: {a: 1}}", stats(115, 0, 10)).find("an.lowSelectivity").params.at("ratio"),
            "12");  // 11.5 rounds to 12
  // nothing returned: the ratio is the documents themselves
  auto zero = advise("{find: 'c', filter: {a: 1}}", stats(50, 900, 0));
  EXPECT_EQ(zero.find("an.lowSelectivity").params.at("returned"), "0");
  EXPECT_EQ(zero.find("an.lowSelectivity").params.at("ratio"), "50");
  // The 900 keys walked for nothing returned add no an.keysRatio; the documents examined already
  // give the finding.
  EXPECT_EQ(zero.codes(), (std::vector<std::string>{"an.lowSelectivity", "an.suggestIndex"}));
  // Counts are cut, not rounded: 7.9 reads 7, unlike the ratio above.
  EXPECT_EQ(advise("{find: 'c', filter: {a: 1}}", stats(7.9, 0, 0, "COLLSCAN")).find("an.collscan").params.at("docs"),
            "7");
  // No explain gives an index name here, so the key pattern from the summary stands in for it. A
  // bare IXSCAN, as in the next check, has no pattern and yields no an.usesIndex.
  EXPECT_EQ(advise("{find: 'c', filter: {a: 1}}", stats(1, 1, 1, "IXSCAN { a: 1 }")).find("an.usesIndex").params.at("name"),
            "{ a: 1 }");
  EXPECT_EQ(advise("{find: 'c', filter: {a: 1}}", stats(1, 1, 1, "IXSCAN")).codes(),
            (std::vector<std::string>{"an.efficient"}));
  auto ext = advise("{find: 'c', filter: {a: 1, b: 2, c: 3}}", stats(10, 0, 1, "COLLSCAN"), nullptr,
                    {{"a_1", "{a: 1}"}, {"a_1_b_1", "{a: 1, b: 1}"}});
  // The longest matching prefix wins: a_1_b_1 is chosen over a_1, and the missing key c goes at
  // its end.
  EXPECT_EQ(ext.find("an.extendIndex").params,
            (std::map<std::string, std::string>{{"keys", "{ a: 1, b: 1, c: 1 }"}, {"name", "a_1_b_1"}}));
  // The parameter n counts the rejected plans, three empty ones here; no winning plan is needed
  // for it.
  EXPECT_EQ(advise("{find: 'c', filter: {a: 1}}", stats(1, 1, 1), "{queryPlanner: {rejectedPlans: [{}, {}, {}]}}")
                .find("an.multiplePlans")
                .params.at("n"),
            "3");
}

TEST(Advisor, Suggestion) {
  // not poor, nothing serves it: no finding but a suggestion
  auto quiet = advise("{find: 'c', filter: {status: 'A'}, sort: {createdAt: -1}}", stats(1, 1, 1));
  ASSERT_TRUE(quiet.advice.suggestion);
  // The keys are JSON text inside a string, in index order: the equality on status, then the sort
  // with its own direction. Null for both existing and extends means a new index.
  EXPECT_EQ(boost::json::serialize(quiet.advice.suggestion->to_value()),
            R"({"keys":"{\"status\":1,\"createdAt\":-1}","name":"status_1_createdAt_-1","existing":null,"extends":null})");
  // not poor and served: neither
  auto served = advise("{find: 'c', filter: {a: 1}}", stats(1, 1, 1), nullptr, {{"a_1", "{a: 1}"}});
  EXPECT_FALSE(served.advice.suggestion);
  // poor and served: the suggestion names the existing index
  auto poor = advise("{find: 'c', filter: {a: 1}}", stats(100, 0, 1, "COLLSCAN"), nullptr,
                     {{"_id_", "{_id: 1}"}, {"a_-1", "{a: -1}"}});
  ASSERT_TRUE(poor.advice.suggestion);
  // {a: -1} is the exact reverse of the ideal {a: 1}, so it already serves the query.
  EXPECT_EQ(poor.advice.suggestion->existing, "a_-1");
  // a hashed index does not serve a range or equality the way the advisor means
  auto hashed = advise("{find: 'c', filter: {a: 1}}", stats(100, 0, 1, "COLLSCAN"), nullptr, {{"a_hashed", "{a: 'hashed'}"}});
  EXPECT_EQ(hashed.codes(), (std::vector<std::string>{"an.collscan", "an.suggestIndex"}));
  // an id lookup or nothing to index: no suggestion
  EXPECT_FALSE(advise("{find: 'c', filter: {_id: 1}}", stats(1, 1, 1, "IDHACK")).advice.suggestion);
  // A negation gives no index key, so even a poor plan has nothing to suggest.
  EXPECT_FALSE(advise("{find: 'c', filter: {a: {$ne: 1}}}", stats(100, 0, 1, "COLLSCAN")).advice.suggestion);
  // seven equalities: the first six
  auto seven = advise("{find: 'c', filter: {a: 1, b: 1, c: 1, d: 1, e: 1, f: 1, g: 1}}", stats(1, 1, 1));
  EXPECT_EQ(seven.advice.suggestion->keys, R"({"a":1,"b":1,"c":1,"d":1,"e":1,"f":1})");
}

TEST(Advisor, CoveringProjections) {
  struct Case {
    const char* projection;
    std::optional<std::string> code;
  } cases[] = {
      {"{a: 1, _id: 0}", "an.coverable"},
      {"{a: 1}", "an.coverableExcludeId"},
      {"{a: 1, _id: false}", "an.coverableExcludeId"},  // only a number 0 excludes _id here
      {"{_id: 0}", std::nullopt},                       // no projected field
      {"{a: 1, b: 1}", std::nullopt},                   // b is not in the index
      {"{a: 1, b: 0, _id: 0}", "an.coverable"},         // exclusions do not count
      {"{a: 1, b: false, _id: 0}", std::nullopt},       // a boolean false still counts as projected
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.projection);
    std::string cmd = std::string("{find: 'c', filter: {a: 1}, projection: ") + c.projection + "}";
    // No index is passed in, so the projection is held against the keys that the filter on a leads
    // to, {a: 1}. The server returns _id unless it is excluded, and this index does not hold it,
    // hence the separate code that asks to exclude it.
    auto codes = advise(cmd.c_str(), stats(1, 1, 1)).codes();
    const bool has_coverable = std::find(codes.begin(), codes.end(), "an.coverable") != codes.end();
    const bool has_exclude = std::find(codes.begin(), codes.end(), "an.coverableExcludeId") != codes.end();
    // An empty optional equals no string, so a nullopt row demands that both codes are absent.
    EXPECT_EQ(has_coverable, c.code == "an.coverable");
    EXPECT_EQ(has_exclude, c.code == "an.coverableExcludeId");
  }
}

TEST(Advisor, FindingAndAnalysisJson) {
  // A second with on the same name replaces the value, so a ends as 7, and the parameters come out
  // sorted by name, a before z.
  Finding f = Finding("an.x", "warn").with("z", "1").with("a", std::int64_t(-5)).with("a", std::uint64_t(7));
  EXPECT_EQ(boost::json::serialize(f.to_value()), R"({"code":"an.x","severity":"warn","params":{"a":"7","z":"1"}})");
  // Fields left unset must still be written, as null or an empty list, so a reader finds the same
  // keys for every verdict.
  Analysis a;
  a.op = "find";
  a.verdict = "na";
  a.filter = nullptr;
  EXPECT_EQ(boost::json::serialize(a.to_value()),
            R"({"op":"find","db":"","coll":"","verdict":"na","indexUsed":null,"indexUsedKeys":null,"planStages":[],)"
            R"("docsExamined":null,"keysExamined":null,"returned":null,"findings":[],"suggestion":null,"filter":null,)"
            R"("sort":null,"explain":null,"explainError":null})");
}

TEST(Advisor, LoggedStatsArgumentIsStrict) {
  // try_value_to hands a conversion failure back in its result instead of throwing, which lets the
  // test look at bad input directly.
  auto read = [](const char* json) { return boost::json::try_value_to<LoggedStats>(boost::json::parse(json)); };
  auto ok = read(R"({"docsExamined": 5, "nreturned": 1.5, "planSummary": "COLLSCAN", "hasSortStage": true, "x": 1})");
  ASSERT_FALSE(ok.has_error());
  EXPECT_EQ(ok->docs_examined, 5.0);
  EXPECT_EQ(ok->nreturned, 1.5);
  // A missing number stays unset and does not become 0, so unknown and none examined remain apart.
  // A null number is read the same way.
  EXPECT_FALSE(ok->keys_examined);
  EXPECT_TRUE(ok->has_sort_stage);
  EXPECT_FALSE(read("{}")->has_sort_stage);
  EXPECT_FALSE(read(R"({"keysExamined": null})")->keys_examined);
  // The flag is stricter than the numbers: hasSortStage may be missing, which means false, but a
  // null or a 1 is refused.
  for (const char* bad : {R"({"docsExamined": "5"})", R"({"planSummary": 3})", R"({"hasSortStage": null})",
                          R"({"hasSortStage": 1})", "[]"})
    EXPECT_TRUE(read(bad).has_error()) << bad;
}

}  // namespace
