// The JavaScript side of the side-by-side rows, on the corpus bench_ratios writes:
//   node reference.cjs ejson DIR   each document: BSON.deserialize, then EJSON.stringify in
//                                  canonical mode (what a Node/Electron client does per document);
//   node reference.cjs parse DIR   each query line: JSON5.parse (a general relaxed-JSON reader),
//                                  then EJSON.deserialize for the typed values.
// The packages come from .tools/bench-js (scripts/setup). Same timing as bench_ratios: the best of
// five passes of at least 0.3 s; one line "name value" each.
"use strict";
const fs = require("fs");
const path = require("path");

const modules = path.join(__dirname, "..", "..", ".tools", "bench-js", "node_modules");
const { BSON, EJSON } = require(path.join(modules, "bson"));
const JSON5 = require(path.join(modules, "json5"));

function perSecond(items, pass) {
  let best = 0;
  for (let round = 0; round < 5; round++) {
    let done = 0;
    const start = process.hrtime.bigint();
    let spent = 0;
    do {
      pass();
      done += items;
      spent = Number(process.hrtime.bigint() - start) / 1e9;
    } while (spent < 0.3);
    best = Math.max(best, done / spent);
  }
  return best;
}

const [what, dir] = process.argv.slice(2);
let sink = 0;
if (what === "ejson") {
  const bytes = fs.readFileSync(path.join(dir, "docs.bson"));
  const docs = [];
  for (let at = 0; at < bytes.length; ) {
    const len = bytes.readInt32LE(at);
    docs.push(bytes.subarray(at, at + len));
    at += len;
  }
  const rate = perSecond(docs.length, () => {
    for (const d of docs) sink += EJSON.stringify(BSON.deserialize(d), { relaxed: false }).length;
  });
  console.log(`node_bson_docs_per_s ${rate.toFixed(0)}`);
} else if (what === "parse") {
  const lines = fs.readFileSync(path.join(dir, "queries.txt"), "utf8").split("\n").filter((l) => l.length > 0);
  const rate = perSecond(lines.length, () => {
    for (const l of lines) sink += Object.keys(EJSON.deserialize(JSON5.parse(l), { relaxed: false })).length;
  });
  console.log(`json5_lines_per_s ${rate.toFixed(0)}`);
} else {
  console.error("usage: node reference.cjs ejson|parse DIR");
  process.exit(2);
}
if (sink < 0) console.log(sink);
