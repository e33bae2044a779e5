import { describe, expect, it } from "vitest";
import { makeTranslator } from "../frame/i18n";
import { patternsDictionary } from "../patterns/patternsDictionary";
import { inert, patternScript } from "../patterns/patternScript";
import { keyFigures, listedPatterns, remainingSecs } from "../patterns/patternsModel";
import type { PatternDb, QueryPattern } from "../patterns/types";
import { slowOp } from "./perfFixtures";

const t = makeTranslator(patternsDictionary);

function db(connId: string, server: string, name: string, existingIndex: string | null = null, indexCheckFailed = false): PatternDb {
  return { connId, server, db: name, executions: 3, totalMs: 30, existingIndex, indexCheckFailed };
}

function pattern(over: Partial<QueryPattern> = {}): QueryPattern {
  const databases = over.databases ?? [db("c1", "prod-a", "t1")];
  return {
    id: "p1", op: "find", coll: "orders", shape: '{"status":?}', kind: "slow", reasons: ["collscan"], executions: 9, slowExecutions: 2,
    totalMs: 90, avgMs: 10, maxMs: 40, docsExamined: 900, keysExamined: 0, returned: 9, databases, dbCount: databases.length,
    serverCount: new Set(databases.map((d) => d.connId)).size, apps: ["billing"], hosts: ["10.1.2.3"], plans: ["COLLSCAN"],
    suggestion: { keys: '{"status":1}', keysText: "{ status: 1 }", name: "status_1" }, sample: slowOp("t1.orders"), sampleConnId: "c1", ...over,
  };
}

// Runs a script the way mongosh would, against a recording stand-in for the shell's globals.
function runScript(script: string) {
  const created: string[] = [];
  const db = { getSiblingDB: (name: string) => ({ getCollection: (c: string) => ({ createIndex: () => (created.push(`${name}.${c}`), "ok") }) }) };
  new Function("db", "print", script)(db, () => {});
  return created;
}

describe("copied index script", () => {
  it("one block per server in first-seen order; databases with the index are only named in a comment", () => {
    const p = pattern({ databases: [db("c1", "prod-a", "t1"), db("c2", "prod-b", "t9", "status_1"), db("c1", "prod-a", "t2", null, true), db("c2", "prod-b", "t8")] });
    expect(patternScript(p, t)).toBe(
      [
        "// Orvendix: same index for the pattern find orders in 4 databases",
        '// Shape: {"status":?}',
        'const keys = {"status":1};',
        'const options = { name: "status_1" };',
        "",
        "// Server: prod-a (run while connected to this server)",
        'for (const dbName of ["t1","t2"]) {',
        '  print(dbName + ": " + db.getSiblingDB(dbName).getCollection("orders").createIndex(keys, options));',
        "}",
        "",
        "// Server: prod-b (run while connected to this server)",
        "// Already have the index (skipped): t9",
        'for (const dbName of ["t8"]) {',
        '  print(dbName + ": " + db.getSiblingDB(dbName).getCollection("orders").createIndex(keys, options));',
        "}",
      ].join("\n"),
    );
    expect(patternScript(pattern({ suggestion: null }), t)).toBe("");
  });

  it("server-provided names cannot end a comment line and run as code", () => {
    const g = globalThis as { pwned?: number };
    delete g.pwned;
    const payloads = ["\nglobalThis.pwned = 1; //", "\r\nglobalThis.pwned = 2; //", "\u2028globalThis.pwned = 3; //", "\u2029globalThis.pwned = 4; //", "```\\\n globalThis.pwned = 5;"];
    for (const evil of payloads) {
      const p = pattern({
        op: `find${evil}`, coll: `orders${evil}`, shape: `{"a":?}${evil}`,
        databases: [db("c1", `srv${evil}`, `d1${evil}`, "ix"), db("c1", `srv${evil}`, `d2${evil}`)],
      });
      const script = patternScript(p, t);
      for (const line of script.split(/\r\n|[\n\r\u2028\u2029]/)) expect(line).not.toMatch(/^\s*globalThis/);
      expect(runScript(script)).toEqual([`d2${evil}.orders${evil}`]);
      expect(g.pwned).toBeUndefined();
    }
  });

  it("a key pattern an object would reorder goes as a Map through runCommand, in the suggested order", () => {
    // The back end suggests {b: 1, "2": -1}; as an object literal mongosh would create {"2": -1, b: 1}.
    const p = pattern({ suggestion: { keys: '{"b":1,"2":-1}', keysText: '{ b: 1, "2": -1 }', name: "b_1_2_-1" } });
    const script = patternScript(p, t);
    expect(script).toContain('const keys = new Map([["b", 1], ["2", -1]]);');
    const sent: [string, { indexes: { key: Map<string, unknown> }[] }][] = [];
    const printed: string[] = [];
    const db = { getSiblingDB: (name: string) => ({ runCommand: (cmd: (typeof sent)[0][1]) => (sent.push([name, cmd]), { ok: 1 }) }) };
    new Function("db", "print", script)(db, (line: string) => printed.push(line));
    expect(sent).toEqual([["t1", { createIndexes: "orders", indexes: [{ key: new Map([["b", 1], ["2", -1]]), name: "b_1_2_-1" }] }]]);
    expect([...sent[0][1].indexes[0].key.keys()]).toEqual(["b", "2"]);
    expect(printed).toEqual(["t1: b_1_2_-1"]);
  });

  it("escapes every line terminator and the backslash itself", () => {
    expect(inert("a\r\nb\u2028c\u2029d\\n")).toBe("a\\r\\nb\\u2028c\\u2029d\\\\n");
  });
});

describe("pattern list", () => {
  const ok3 = pattern({ id: "ok", kind: "ok", databases: [db("c1", "s", "a"), db("c1", "s", "b"), db("c1", "s", "c")] });
  const slow1 = pattern({ id: "slow", kind: "slow" });
  const fast2 = pattern({ id: "fast", kind: "fastImprovable", hosts: ["192.168.7.44"], databases: [db("c1", "s", "a"), db("c2", "t", "b")] });
  const all = [ok3, slow1, fast2];
  const ids = (l: QueryPattern[]) => l.map((p) => p.id);

  it.each([
    ["all", "", false, ["slow", "fast"]],
    ["multi", "", false, ["fast"]],
    ["multi", "", true, ["ok", "fast"]],
    ["slow", "", true, ["slow"]],
    ["fast", "", true, ["fast"]],
    ["all", "  168.7 ", true, ["fast"]],
    ["all", "ORDERS", false, ["slow", "fast"]],
  ] as const)("filter %s, search %j, show OK %s", (kind, search, showOk, expected) => {
    expect(ids(listedPatterns(all, kind, search, showOk))).toEqual(expected);
  });

  it("counts key figures without the fine ones", () => {
    expect(keyFigures(all)).toEqual({ patterns: 2, multiDb: 1, slow: 1, fast: 1 });
  });

  it("counts a capture down to 0 and keeps showing it until the report drops it", () => {
    const start = Date.UTC(2026, 0, 1, 12, 0, 0);
    const own = { connId: "c1", name: "a", slowMs: 100, captureUntilMs: start + 60_000, observed: 0 };
    expect(remainingSecs(own, start + 10)).toBe(60);
    expect(remainingSecs(own, start + 60_000)).toBe(0);
    expect(remainingSecs(own, start + 90_000)).toBe(0);
    expect(remainingSecs({ ...own, captureUntilMs: null }, start)).toBeNull();
    expect(remainingSecs({ ...own, captureUntilMs: 0 }, start)).toBeNull();
    expect(remainingSecs(undefined, start)).toBeNull();
  });
});
