import { beforeEach, describe, expect, it } from "vitest";
import {
  EMPTY_FORM,
  HISTORY_MAX,
  badNumbers,
  historyKey,
  isEmptyQuery,
  pageWindow,
  paging,
  readHistory,
  toFindQuery,
  wholeNumber,
  withEntry,
  type QueryForm,
} from "../documents/queryModel";
import { LatestOnly } from "../frame/latest";
import { badCreateFields, createOptions } from "../databases/createOptions";
import { nextSort, sortCollections } from "../databases/collectionSort";
import { tableColumns } from "../documents/DocumentTableView";

const form = (patch: Partial<QueryForm>): QueryForm => ({ ...EMPTY_FORM, ...patch });

describe("query form", () => {
  it.each([
    ["", undefined],
    ["  ", undefined],
    ["20", 20],
    [" 0x10 ", 16],
    ["1e3", 1000],
    ["2.0", 2],
    ["abc", null],
    ["-5", null],
    ["2.5", null],
    ["1e300", null],
    ["0b11", null],
    ["9007199254740992", null],
  ])("count field %j reads as %s", (text, value) => {
    expect(wholeNumber(text)).toBe(value);
  });

  it("sends texts as typed and numbers as numbers, leaving blanks out", () => {
    expect(toFindQuery(form({ filter: " {a:1} ", sort: "", skip: "5", limit: "", maxTimeMs: "0x10" }))).toEqual({
      filter: " {a:1} ",
      skip: 5,
      maxTimeMs: 16,
    });
    expect(badNumbers(form({ skip: "-1", limit: "x", maxTimeMs: "10" }))).toEqual(["skip", "limit"]);
  });

  it("counts only blank and {} fields as an empty query", () => {
    expect(isEmptyQuery(form({ filter: " {} ", sort: "{}" }))).toBe(true);
    expect(isEmptyQuery(form({ limit: "5" }))).toBe(false);
  });
});

describe("paging", () => {
  it("splits a limit of 50 at page size 20 into 20, 20 and 10, and never shows more than 50", () => {
    const q = toFindQuery(form({ limit: "50" }));
    expect([0, 1, 2].map((p) => pageWindow(q, p, 20))).toEqual([
      { skip: 0, limit: 20 },
      { skip: 20, limit: 20 },
      { skip: 40, limit: 10 },
    ]);
    const last = paging(q, 2, 20, 10, 120);
    expect(last).toEqual({ total: 50, from: 41, to: 50, hasNext: false });
    expect(paging(q, 1, 20, 20, 120).hasNext).toBe(true);
  });

  it("never asks for a limit below 1, which the server would read as no limit", () => {
    expect(pageWindow({ limit: 5 }, 3, 20)).toEqual({ skip: 60, limit: 1 });
  });

  it("subtracts the skip from the total and offsets pages by it", () => {
    const q = toFindQuery(form({ skip: "100" }));
    expect(paging(q, 0, 20, 20, 120).total).toBe(20);
    expect(paging(q, 0, 20, 0, 50).total).toBe(0);
    expect(pageWindow(q, 2, 20)).toEqual({ skip: 140, limit: 20 });
  });

  it("takes a count the page has outgrown (documents came in since) as no count", () => {
    expect(paging({}, 2, 20, 20, 45)).toEqual({ total: undefined, from: 41, to: 60, hasNext: true });
    expect(paging({}, 2, 20, 5, 45)).toEqual({ total: 45, from: 41, to: 45, hasNext: false });
  });

  it("without a count, goes on while pages come back full", () => {
    expect(paging({}, 0, 20, 20, undefined)).toEqual({ total: undefined, from: 1, to: 20, hasNext: true });
    expect(paging({}, 1, 20, 7, undefined).hasNext).toBe(false);
    expect(paging({}, 0, 20, 0, 0)).toEqual({ total: 0, from: 0, to: 0, hasNext: false });
  });
});

describe("history", () => {
  beforeEach(() => localStorage.clear());

  it("moves a repeated query to the top, keeps 25 and skips empty queries", () => {
    let h: QueryForm[] = [];
    for (let i = 0; i < 26; i++) h = withEntry(h, form({ filter: `{n:${i}}` }));
    expect(h).toHaveLength(HISTORY_MAX);
    expect(h[0].filter).toBe("{n:25}");
    expect(h.some((x) => x.filter === "{n:0}")).toBe(false);
    h = withEntry(h, form({ filter: "{n:10}" }));
    expect(h[0].filter).toBe("{n:10}");
    expect(h.filter((x) => x.filter === "{n:10}")).toHaveLength(1);
    expect(withEntry(h, form({ filter: "{}" }))).toEqual(h);
  });

  it("reads only well-formed entries back, and nothing from broken storage", () => {
    localStorage.setItem(historyKey("db", "c"), JSON.stringify([form({ filter: "{a:1}" }), { filter: 3 }, null]));
    expect(readHistory("db", "c")).toEqual([form({ filter: "{a:1}" })]);
    localStorage.setItem(historyKey("db", "c"), "{not json");
    expect(readHistory("db", "c")).toEqual([]);
  });
});

describe("stale replies", () => {
  it("lets only the newest request through", () => {
    const l = new LatestOnly();
    const first = l.begin();
    const second = l.begin();
    expect(l.isCurrent(first)).toBe(false);
    expect(l.isCurrent(second)).toBe(true);
  });

  it("runs only the newest answer, keeps busy until the newest ends, and drops everything on drop", async () => {
    const busy: boolean[] = [];
    const l = new LatestOnly((b) => busy.push(b));
    const seen: string[] = [];
    let answerOld!: (v: string) => void;
    let answerNew!: (v: string) => void;
    const old = l.run(() => new Promise<string>((r) => (answerOld = r)), (v) => seen.push(v));
    const newer = l.run(() => new Promise<string>((r) => (answerNew = r)), (v) => seen.push(v));
    answerOld("old");
    await old;
    expect(busy.at(-1)).toBe(true);
    answerNew("new");
    await newer;
    expect(seen).toEqual(["new"]);
    expect(busy.at(-1)).toBe(false);

    const failed = l.run(() => Promise.reject(new Error("x")), () => seen.push("never"), (e) => seen.push(String(e)));
    l.drop();
    await failed;
    expect(seen).toEqual(["new"]);
  });
});

describe("table columns", () => {
  it("takes the union of keys, _id first, at most 200", () => {
    expect(tableColumns([{ a: 1 }, { b: 1, _id: 2 }, 5, { a: 2, c: 3 }])).toEqual(["_id", "a", "b", "c"]);
    const wide = Object.fromEntries(Array.from({ length: 300 }, (_, i) => [`f${i}`, i]));
    const cols = tableColumns([wide]);
    expect(cols).toHaveLength(200);
    expect(cols[199]).toBe("f199");
  });
});

describe("create options", () => {
  const base = { capped: false, size: "1048576", max: "", extra: "" };
  it("builds the options text", () => {
    expect(createOptions(base)).toBeUndefined();
    expect(createOptions({ ...base, capped: true })).toBe("{ capped: true, size: 1048576 }");
    expect(createOptions({ ...base, capped: true, max: "100", extra: " { validator: { a: 1 } } " })).toBe(
      "{ capped: true, size: 1048576, max: 100, validator: { a: 1 } }",
    );
  });
  it("takes the additional options with or without their outer braces", () => {
    for (const extra of ["{ validator: { a: 1 } }", "validator: { a: 1 }", "  validator: { a: 1 }\n"])
      expect(createOptions({ ...base, extra })).toBe("{ validator: { a: 1 } }");
    expect(createOptions({ ...base, extra: "collation: { locale: 'en' }, validator: { a: { $gt: 1 } }" })).toBe(
      "{ collation: { locale: 'en' }, validator: { a: { $gt: 1 } } }",
    );
    expect(createOptions({ ...base, extra: "{}" })).toBeUndefined();
  });
  it("adds time-series and view options in order", () => {
    expect(createOptions({ ...base, capped: true, timeseries: true, timeField: "timestamp", metaField: "", granularity: "" })).toBe(
      '{ capped: true, size: 1048576, timeseries: { timeField: "timestamp" } }',
    );
    expect(createOptions({ ...base, timeseries: true, timeField: "t", metaField: "m", granularity: "hours" })).toBe(
      '{ timeseries: { timeField: "t", metaField: "m", granularity: "hours" } }',
    );
    expect(createOptions({ ...base, view: true, viewSource: 'a"b', pipeline: "[{ $match: {} }]" })).toBe(
      '{ viewOn: "a\\"b", pipeline: [{ $match: {} }] }',
    );
    // A line comment at the end of a typed text must not swallow what follows it on the line.
    expect(createOptions({ ...base, view: true, viewSource: "s", pipeline: "[{ $match: {} }] // only a", extra: "collation: { locale: 'fr' }" })).toBe(
      '{ viewOn: "s", pipeline: [{ $match: {} }] // only a\n, collation: { locale: \'fr\' } }',
    );
    expect(createOptions({ ...base, extra: "validator: { a: 1 } // why" })).toBe("{ validator: { a: 1 } // why\n }");
  });
  it("refuses sizes and maxima that are not whole numbers above 0 instead of sending NaN", () => {
    expect(badCreateFields({ ...base, capped: true, max: "abc" })).toEqual(["max"]);
    expect(badCreateFields({ ...base, capped: true, size: "1.5", max: "0" })).toEqual(["size", "max"]);
    expect(badCreateFields({ ...base, capped: false, max: "abc" })).toEqual([]);
  });
});

describe("database view order", () => {
  const list = [
    { name: "b", kind: "collection" },
    { name: "a", kind: "collection" },
    { name: "v", kind: "view" },
    { name: "failed", kind: "collection" },
    { name: "pending", kind: "collection" },
    { name: "c", kind: "collection" },
  ];
  const figure = (count: number) => ({ count, avgObjSize: 0, size: 0, storageSize: 0, nIndexes: 1, totalIndexSize: 0, capped: false });
  const stats = { a: figure(5), b: figure(50), c: figure(5), failed: "error" as const };

  it("keeps collections without figures last in both directions, ties by name", () => {
    const desc = nextSort({ key: "name", desc: false }, "count");
    expect(desc).toEqual({ key: "count", desc: true });
    expect(sortCollections(list, stats, desc, "").map((c) => c.name)).toEqual(["b", "a", "c", "failed", "pending", "v"]);
    const asc = nextSort(desc, "count");
    expect(sortCollections(list, stats, asc, "").map((c) => c.name)).toEqual(["a", "c", "b", "failed", "pending", "v"]);
  });

  it("sorts names ascending first and filters case-insensitively", () => {
    expect(nextSort({ key: "count", desc: true }, "name")).toEqual({ key: "name", desc: false });
    expect(sortCollections(list, stats, { key: "name", desc: true }, " A").map((c) => c.name)).toEqual(["failed", "a"]);
  });
});
