import { collectionKey, listFields, recordFields } from "../query/fieldRegistry";

// Each case records into its own collection key: the registry is page-wide state.
let n = 0;
const freshKey = () => collectionKey("db", `c${n++}`);

describe("field registry: recording", () => {
  const cases: Array<{ name: string; docs: unknown[]; want: string[] }> = [
    { name: "a walk stops at the first $ key of an object", docs: [{ a: { b: 1 }, $x: 2, c: 3 }], want: ["a", "a.b"] },
    { name: "Extended-JSON wrappers are not walked", docs: [{ _id: { $oid: "65a" }, n: { $numberLong: "5" } }], want: ["_id", "n"] },
    { name: "fields inside arrays are not recorded", docs: [{ tags: [{ x: 1 }], m: [[{ y: 1 }]] }], want: ["m", "tags"] },
    {
      name: "paths have at most four segments",
      docs: [{ a: { b: { c: { d: { e: 1 } } } } }],
      want: ["a", "a.b", "a.b.c", "a.b.c.d"],
    },
    { name: "null values end the path", docs: [{ a: null, b: { c: null } }], want: ["a", "b", "b.c"] },
    { name: "documents that are not objects are skipped", docs: [null, 5, "x", [{ a: 1 }], { ok: true }], want: ["ok"] },
    {
      name: "the schema view's one object of dotted paths",
      docs: [{ "addr.city": 1, addr: 1, "$weird": 1, later: 1 }],
      want: ["addr", "addr.city"],
    },
    { name: "several documents add up; duplicates are kept once", docs: [{ a: 1 }, { b: 1, a: 2 }], want: ["a", "b"] },
  ];
  test.each(cases)("$name", ({ docs, want }) => {
    const key = freshKey();
    recordFields(key, docs);
    expect(listFields(key)).toEqual(want);
  });

  test("only the first 200 documents contribute", () => {
    const key = freshKey();
    const docs = Array.from({ length: 500 }, (_, i) => ({ [`f${String(i).padStart(3, "0")}`]: i }));
    recordFields(key, docs);
    const fields = listFields(key);
    expect(fields).toHaveLength(200);
    expect(fields.at(-1)).toBe("f199");
  });

  test("keys are independent, recording accumulates, an unknown key lists nothing", () => {
    const a = freshKey();
    const b = freshKey();
    recordFields(a, [{ x: 1 }]);
    recordFields(b, [{ y: 1 }]);
    recordFields(a, [{ z: 1 }]);
    expect(listFields(a)).toEqual(["x", "z"]);
    expect(listFields(b)).toEqual(["y"]);
    expect(listFields(freshKey())).toEqual([]);
  });

  test("paths are listed in UTF-16 code-unit order, not by locale or code point", () => {
    const key = freshKey();
    // U+1F600 is stored as the surrogates D83D DE00, below U+FF61.
    recordFields(key, [{ b: 1, B: 1, a: 1, _z: 1, "\uFF61": 1, "\u{1F600}": 1, é: 1 }]);
    expect(listFields(key)).toEqual(["B", "_z", "a", "b", "é", "\u{1F600}", "\uFF61"]);
  });
});
