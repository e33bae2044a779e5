// Query shapes: every worked example of the normalisation, its edge cases, and the text form
// (key order, escaping, bare and quoted keys).
#include "commands/patterns/normalize.h"

#include "unit/analysis_fixtures.h"

#include <gtest/gtest.h>

using namespace orvendix;
using namespace orvendix::commands::patterns;
using test_support::doc;

namespace {

struct Case {
  const char* command;
  const char* op;
  const char* coll;
  const char* shape;
};

void check(const Case& c) {
  SCOPED_TRACE(c.command);
  auto key = normalize_command(*doc(c.command));
  ASSERT_TRUE(key);
  EXPECT_EQ(key->op, c.op);
  EXPECT_EQ(key->coll, c.coll);
  EXPECT_EQ(key->shape, c.shape);
}

TEST(NormalizeCommand, WorkedExamples) {
  const Case cases[] = {
      {"{find: 'orders', filter: {status: 'A', qty: {$gt: 5, $lt: 50}}, sort: {createdAt: -1, qty: 1}, limit: 20}",
       "find", "orders", "{ qty: { $gt: ?, $lt: ? }, status: ? } sort { createdAt: -1, qty: 1 } limit ?"},
      {"{find: 'orders', filter: {$or: [{b: 2}, {a: 1}, {b: 7}], tags: {$in: ['x', 'y', 'z']}, $comment: 'report'}, "
       "projection: {name: 1, _id: 0}, skip: 40, limit: 0}",
       "find", "orders", "{ $or: [{ a: ? }, { b: ? }], tags: { $in: [?] } } projection { _id: 0, name: 1 } skip ?"},
      {"{find: 'orders'}", "find", "orders", "{}"},
      {"{find: 'users', filter: {'content-type': 'x', email: {$regex: 'a', $options: 'i'}, age: {$not: {$lt: 18}}, "
       "items: {$elemMatch: {sku: 'k', qty: {$gte: 2}}}, addr: {city: 'Paris'}}}",
       "find", "users",
       "{ addr: ?, age: { $not: { $lt: ? } }, \"content-type\": ?, email: { $options: \"i\", $regex: ? }, items: { "
       "$elemMatch: { qty: { $gte: ? }, sku: ? } } }"},
      {"{find: 'users', filter: {$expr: {$gt: ['$amount', 100]}, $where: 'this.a > 1'}}", "find", "users",
       "{ $expr: { $gt: [\"$amount\", ?] }, $where: ? }"},
      {"{aggregate: 'orders', pipeline: [{$match: {status: 'A'}}, {$group: {_id: '$name', total: {$sum: '$amount'}, "
       "n: {$sum: 1}}}, {$sort: {total: -1}}, {$limit: 10}], cursor: {}}",
       "aggregate", "orders",
       "[{ $match: { status: ? } }, { $group: { _id: \"$name\", total: { $sum: \"$amount\" }, n: { $sum: ? } } }, { "
       "$sort: { total: -1 } }, { $limit: ? }]"},
      {"{aggregate: 'orders', pipeline: [{$lookup: {from: 'items', localField: 'sku', foreignField: 'sku', as: "
       "'item', pipeline: [{$match: {stock: {$gt: 0}}}]}}, {$project: {sku: 1, 'item.price': true}}, {$count: 'n'}, "
       "{$out: 'report'}]}",
       "aggregate", "orders",
       "[{ $lookup: { from: \"items\", localField: \"sku\", foreignField: \"sku\", as: \"item\", pipeline: [{ $match: "
       "{ stock: { $gt: ? } } }] } }, { $project: { item.price: 1, sku: 1 } }, { $count: \"n\" }, { $out: \"report\" "
       "}]"},
      {"{count: 'orders', query: {cust: 'c1', when: {$exists: 1}}}", "count", "orders",
       "{ cust: ?, when: { $exists: true } }"},
      {"{distinct: 'orders', key: 'status', query: {region: 'EU'}}", "distinct", "orders", "{ region: ? } key status"},
      {"{update: 'orders', updates: [{q: {_id: 7}, u: {$set: {status: 'B', note: {x: 1}}, $inc: {n: 1}}, multi: "
       "true}]}",
       "update", "orders", "{ _id: ? } update { $set: { status: ?, note: ? }, $inc: { n: ? } } multi"},
      {"{update: 'orders', updates: [{q: {_id: 7}, u: {status: 'B'}, upsert: true}]}", "update", "orders",
       "{ _id: ? } replace ? upsert"},
      {"{delete: 'orders', deletes: [{q: {status: 'D'}, limit: 0}]}", "delete", "orders", "{ status: ? }"},
      {"{insert: 'orders', documents: [{a: 1}]}", "insert", "orders", ""},
      {"{findAndModify: 'orders', query: {_id: 7}, update: {$inc: {n: 1}}, new: true}", "findAndModify", "orders",
       "{ _id: ? } update { $inc: { n: ? } }"},
      {"{findandmodify: 'orders', query: {state: 'queued'}, sort: {prio: -1}, remove: true}", "findAndModify",
       "orders", "{ state: ? } sort { prio: -1 } remove"},
  };
  for (const auto& c : cases) check(c);
}

TEST(NormalizeCommand, EdgeCases) {
  const Case cases[] = {
      // values and key order do not matter; collapsing alternatives
      {"{find: 'c', filter: {b: {$lt: 9}, a: 'x'}}", "find", "c", "{ a: ?, b: { $lt: ? } }"},
      {"{find: 'c', filter: {$or: [{a: 1}, {a: 2}]}}", "find", "c", "{ $or: [{ a: ? }] }"},
      {"{find: 'c', filter: {$or: 5, $nor: [1, {b: 1}, 'x']}}", "find", "c", "{ $nor: [{ b: ? }], $or: [] }"},
      {"{find: 'c', filter: {a: {b: 1}, e: {$eq: {b: 1}}, f: {}}}", "find", "c", "{ a: ?, e: { $eq: ? }, f: ? }"},
      {"{find: 'c', filter: {t: {$in: []}, u: {$nin: [1, 2, 3]}, v: {$all: 'x'}}}", "find", "c",
       "{ t: { $in: [?] }, u: { $nin: [?] }, v: { $all: [?] } }"},
      {"{find: 'c', filter: {a: {$exists: 0}, b: {$exists: false}, c: {$exists: 'x'}, d: {$exists: -1}, e: "
       "{$exists: true}}}",
       "find", "c",
       "{ a: { $exists: false }, b: { $exists: false }, c: { $exists: false }, d: { $exists: true }, e: { $exists: "
       "true } }"},
      {"{find: 'c', filter: {a: {$type: 'string'}, b: {$type: 2}, c: {$type: NumberLong(3)}, d: {$type: 2.5}}}",
       "find", "c", "{ a: { $type: \"string\" }, b: { $type: 2 }, c: { $type: 3 }, d: { $type: 2.5 } }"},
      // $comment vanishes at any depth reached through $and/$or/$nor/$elemMatch
      {"{find: 'c', filter: {$and: [{a: 1, $comment: 'x'}], i: {$elemMatch: {b: 1, $comment: 'y'}}}}", "find", "c",
       "{ $and: [{ a: ? }], i: { $elemMatch: { b: ? } } }"},
      {"{find: 'c', filter: {i: {$elemMatch: {}}, j: {$elemMatch: 5}, k: {$not: /x/}}}", "find", "c",
       "{ i: { $elemMatch: {} }, j: { $elemMatch: ? }, k: { $not: ? } }"},
      {"{find: 'c', sort: {a: 0, b: NaN, score: {$meta: 'textScore'}}, projection: {a: true, b: 0, c: '$x', d: "
       "NaN}}",
       "find", "c",
       "{} sort { a: 1, b: 1, score: { $meta: ? } } projection { a: 1, b: 0, c: \"$x\", d: 1 }"},
      {"{find: 'c', skip: 0, limit: -5}", "find", "c", "{} limit ?"},
      {"{find: 'c', skip: NaN, limit: 'x'}", "find", "c", "{} skip ?"},
      {"{find: 'c', filter: 'x', sort: {}, projection: {}}", "find", "c", "{}"},
      {"{distinct: 'c'}", "distinct", "c", "{} key "},
      {"{update: 'c', updates: [{q: {a: 1}, u: {}}]}", "update", "c", "{ a: ? } replace ?"},
      {"{update: 'c', updates: [{q: {a: 1}, u: [{$set: {b: '$a', c: 1}}, {$unset: 'x'}]}]}", "update", "c",
       "{ a: ? } update [{ $set: { b: \"$a\", c: ? } }, { $unset: ? }]"},
      {"{update: 'c', updates: [{q: {a: 1}, u: {$unset: 'x', $set: {}}, upsert: 1}]}", "update", "c",
       "{ a: ? } update { $unset: ?, $set: {} }"},
      {"{update: 'c', updates: []}", "update", "c", "{}"},
      {"{delete: 'c'}", "delete", "c", "{}"},
      {"{aggregate: 'c', pipeline: [{$match: {a: 1}, $sort: {b: 1}}, {}, {$unwind: '$x'}, {$unwind: {path: '$y'}}, "
       "{$sample: {size: 3}}, 7]}",
       "aggregate", "c", "[{ $match: { a: ? } }, {}, { $unwind: \"$x\" }, { $unwind: { path: \"$y\" } }, { $sample: ? }]"},
      {"{aggregate: 'c', pipeline: 'x'}", "aggregate", "c", "[]"},
      {"{aggregate: 'c', pipeline: [{$group: {_id: null, a: {$push: [1, 2, 2, '$v']}}}]}", "aggregate", "c",
       "[{ $group: { _id: ?, a: { $push: [?, \"$v\"] } } }]"},
      {"{findAndModify: 'c', query: {a: 1}, update: [{$set: {b: 1}}], remove: false}", "findAndModify", "c",
       "{ a: ? } update [{ $set: { b: ? } }]"},
  };
  for (const auto& c : cases) check(c);
}

TEST(NormalizeCommand, CommandsThatAreNotGrouped) {
  for (const char* text : {"{}", "{aggregate: 1, pipeline: []}", "{find: ''}", "{getMore: NumberLong(5), collection: 'c'}",
                           "{createIndexes: 'c'}", "{Find: 'c'}"})
    EXPECT_FALSE(normalize_command(*doc(text))) << text;
}

TEST(Render, KeysAndStrings) {
  struct KeyCase {
    std::string key, text;
  } keys[] = {
      {"a b", "\"a b\""}, {"a.b", "a.b"},   {"$x", "$x"},       {"_id", "_id"},
      {"é", "é"},         {"", "\"\""},     {"a-b", "\"a-b\""}, {"日本", "日本"},
      {"x\"y", "\"x\\\"y\""},
  };
  for (const auto& k : keys) EXPECT_EQ(render_key(k.key), k.text) << k.key;

  struct TextCase {
    std::string value, text;
  } texts[] = {
      {"it's", "\"it's\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\b", "\"a\\\\b\""},
      {"l\nr\rt\t", "\"l\\nr\\rt\\t\""},
      {std::string("n\0x", 3), "\"n\\0x\""},
      {"\x01\x7f", "\"\\u{1}\\u{7f}\""},
      {"e\xcc\x81", "\"e\\u{301}\""},  // a combining mark is not printable on its own
      {"\xe2\x80\x8b", "\"\\u{200b}\""},
      {"ü€", "\"ü€\""},
  };
  for (const auto& t : texts) {
    bson_value_t v{};
    v.value_type = BSON_TYPE_UTF8;
    v.value.v_utf8.str = const_cast<char*>(t.value.data());
    v.value.v_utf8.len = static_cast<uint32_t>(t.value.size());
    EXPECT_EQ(render(v), t.text);
  }
  // the placeholder is bare, every other value in its own form
  auto d = doc("{p: '?', q: '??', b: true, n: null, i: NumberLong(-3), arr: [], e: {}}");
  EXPECT_EQ(render_doc(*d), "{ p: ?, q: \"??\", b: true, n: null, i: -3, arr: [], e: {} }");
}

TEST(Normalize, SortsKeysByBytes) {
  auto n = normalize_filter(*doc("{b: 1, B: 1, $a: 1, _c: 1, a: 1, 'é': 1}"));
  EXPECT_EQ(render_doc(*n), "{ $a: ?, B: ?, _c: ?, a: ?, b: ?, é: ? }");
}

}  // namespace
