// The JavaScript side of the side-by-side rows, on the corpus bench_ratios writes:
//   node reference.cjs ejson DIR   each document: BSON.deserialize, then EJSON.stringify in
//                                  canonical mode (what a Node/Electron client does per document);
//   node reference.cjs parse DIR   each query line: JSON5.parse (a general relaxed-JSON reader),
//                                  then EJSON.deserialize for the typed values;
//   node reference.cjs schema DIR  mongodb-schema's parseSchema of 10,000 documents (the corpus
//                                  five times over) as the Node.js driver hands them over;
//   node reference.cjs find URI DB COLL N  the Node.js driver's find of N documents plus
//                                  EJSON.stringify (canonical) of them: one per line read from
//                                  standard input, each answered with its time in milliseconds.
// The packages come from .tools/bench-js (scripts/setup). Same timing as bench_ratios: the best of
// five passes of at least 0.3 s; one line "name value" each.
"use strict";
const fs = require("fs");
const path = require("path");

const modules = path.join(__dirname, "..", "..", ".tools", "bench-js", "node_modules");
const { BSON, EJSON } = require(path.join(modules, "bson"));
const JSON5 = require(path.join(modules, "json5"));

function readDocs(dir) {
  const bytes = fs.readFileSync(path.join(dir, "docs.bson"));
  const docs = [];
  for (let at = 0; at < bytes.length; ) {
    const len = bytes.readInt32LE(at);
    docs.push(bytes.subarray(at, at + len));
    at += len;
  }
  return docs;
}

// `pass` may be asynchronous.
async function perSecond(items, pass) {
  let best = 0;
  for (let round = 0; round < 5; round++) {
    let done = 0;
    const start = process.hrtime.bigint();
    let spent = 0;
    do {
      await pass();
      done += items;
      spent = Number(process.hrtime.bigint() - start) / 1e9;
    } while (spent < 0.3);
    best = Math.max(best, done / spent);
  }
  return best;
}

const [what, dir] = process.argv.slice(2);
let sink = 0;

async function main() {
  if (what === "ejson") {
    const docs = readDocs(dir);
    const rate = await perSecond(docs.length, () => {
      for (const d of docs) sink += EJSON.stringify(BSON.deserialize(d), { relaxed: false }).length;
    });
    console.log(`node_bson_docs_per_s ${rate.toFixed(0)}`);
  } else if (what === "parse") {
    const lines = fs.readFileSync(path.join(dir, "queries.txt"), "utf8").split("\n").filter((l) => l.length > 0);
    const rate = await perSecond(lines.length, () => {
      for (const l of lines) sink += Object.keys(EJSON.deserialize(JSON5.parse(l), { relaxed: false })).length;
    });
    console.log(`json5_lines_per_s ${rate.toFixed(0)}`);
  } else if (what === "schema") {
    const { parseSchema } = require(path.join(modules, "mongodb-schema"));
    const once = readDocs(dir).map((d) => BSON.deserialize(d));
    const docs = [].concat(once, once, once, once, once);
    const rate = await perSecond(docs.length, async () => {
      sink += (await parseSchema(docs)).fields.length;
    });
    console.log(`mongodb_schema_docs_per_s ${rate.toFixed(0)}`);
  } else if (what === "find") {
    const { MongoClient } = require(path.join(modules, "mongodb"));
    const [uri, db, coll, n] = process.argv.slice(3);
    const client = await MongoClient.connect(uri);
    const c = client.db(db).collection(coll);
    // One timed find per line read from standard input, each answered with its time in ms: the
    // caller changes the documents before each, as it does before each of the program's finds.
    const input = require("readline").createInterface({ input: process.stdin });
    for await (const _ of input) {
      const start = process.hrtime.bigint();
      const docs = await c.find({}).limit(Number(n)).toArray();
      sink += EJSON.stringify(docs, { relaxed: false }).length;
      console.log((Number(process.hrtime.bigint() - start) / 1e6).toFixed(2));
    }
    await client.close();
  } else {
    console.error("usage: node reference.cjs ejson|parse|schema DIR, or find URI DB COLL N");
    process.exit(2);
  }
  if (sink < 0) console.log(sink);
}

main();
