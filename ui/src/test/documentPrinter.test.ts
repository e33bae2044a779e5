import { describe, expect, it } from "vitest";
import { setLanguage } from "../frame/i18n";
import {
  inlineText,
  plainText,
  prettyPrint,
  printDocuments,
  printedLineCount,
  reduceForContext,
  shellLiteral,
  shortText,
  typeOf,
  withoutId,
} from "../documents/ejson";
import { PrintedDocuments } from "../documents/printedDocuments";

const oid = { $oid: "65a1b2c3d4e5f60718293a4b" };
const b64uuid = "EjRWeJASNFZ4kBI0VniQEg=="; // 12345678-9012-3456-7890-123456789012

describe("type classifier", () => {
  it.each([
    [null, "Null"],
    ["x", "String"],
    [true, "Boolean"],
    [5, "Int32"],
    [2.5, "Double"],
    [[1], "Array"],
    [{}, "Document"],
    [oid, "ObjectId"],
    [{ $date: { $numberLong: "0" } }, "Date"],
    [{ $numberInt: "5" }, "Int32"],
    [{ $numberLong: "5" }, "Int64"],
    [{ $numberDouble: "1.0" }, "Double"],
    [{ $numberDecimal: "1.5" }, "Decimal128"],
    [{ $binary: { base64: b64uuid, subType: "04" } }, "UUID"],
    [{ $binary: { base64: "AA==", subType: "00" } }, "Binary"],
    [{ $uuid: "12345678-9012-3456-7890-123456789012" }, "UUID"],
    [{ $regularExpression: { pattern: "a", options: "i" } }, "RegExp"],
    [{ $timestamp: { t: 1, i: 2 } }, "Timestamp"],
    [{ $minKey: 1 }, "MinKey"],
    [{ $maxKey: 1 }, "MaxKey"],
    [{ $undefined: true }, "Undefined"],
    [{ $symbol: "s" }, "Symbol"],
    [{ $code: "f()" }, "JavaScript"],
    [{ $code: "f()", $scope: { a: 1 } }, "JavaScript"],
    // Another "$" key, a wrapper with three keys, or a "$" key not first: plain documents.
    [{ $set: { a: 1 } }, "Document"],
    [{ $oid: "x", a: 1, b: 2 }, "Document"],
    [{ a: 1, $oid: "x" }, "Document"],
    // Stored documents whose first field is named like a wrapper, as canonical Extended JSON writes
    // them: the value or the second field does not fit the wrapper.
    [{ $date: "x", y: { $numberInt: "1" } }, "Document"],
    [{ $code: "f()", other: { $numberInt: "1" } }, "Document"],
    [{ $oid: { $numberInt: "9" } }, "Document"],
    [{ $numberInt: { $numberInt: "5" } }, "Document"],
    [{ $numberLong: true }, "Document"],
    [{ $timestamp: { $numberInt: "1" } }, "Document"],
    [{ $minKey: { $numberInt: "2" } }, "Document"],
    [{ $undefined: "yes" }, "Document"],
    [{ $regularExpression: "a" }, "Document"],
    [{ $binary: { base64: "AA==" } }, "Document"],
    [{ $symbol: [] }, "Document"],
    // Or its text is not the wrapper's form: the date and the identifier would be made up.
    [{ $date: "not a date" }, "Document"],
    [{ $date: { $numberLong: "12x" } }, "Document"],
    [{ $oid: "zz" }, "Document"],
    [{ $numberLong: "1.5" }, "Document"],
  ])("%j is %s", (value, type) => {
    expect(typeOf(value)).toBe(type);
  });
});

describe("shell literal", () => {
  it.each([
    [oid, 'ObjectId("65a1b2c3d4e5f60718293a4b")'],
    [{ $numberInt: "5" }, "5"],
    [{ $numberLong: "9007199254740993" }, 'NumberLong("9007199254740993")'],
    [{ $numberDouble: "3" }, "3.0"],
    [{ $numberDouble: "2.5" }, "2.5"],
    [{ $numberDouble: "-0.0" }, "-0.0"],
    [{ $numberDouble: "1e+300" }, "1e+300"],
    [{ $numberDouble: "NaN" }, "NaN"],
    [{ $numberDouble: "-Infinity" }, "-Infinity"],
    [{ $numberDecimal: "1.10" }, 'NumberDecimal("1.10")'],
    ['say "hi"', '"say \\"hi\\""'],
    [{ $date: { $numberLong: "1714557600000" } }, 'ISODate("2024-05-01T10:00:00.000Z")'],
    [{ $date: "2024-05-01T10:00:00Z" }, 'ISODate("2024-05-01T10:00:00.000Z")'],
    // Beyond year 9999 and before year 0 the ISO text cannot carry the date.
    [{ $date: { $numberLong: "253402300800000" } }, 'Date(NumberLong("253402300800000"))'],
    [{ $date: { $numberLong: "-62167219200001" } }, 'Date(NumberLong("-62167219200001"))'],
    [{ $date: { $numberLong: "9223372036854775807" } }, 'Date(NumberLong("9223372036854775807"))'],
    [{ $binary: { base64: b64uuid, subType: "04" } }, 'UUID("12345678-9012-3456-7890-123456789012")'],
    [{ $binary: { base64: "AAE=", subType: "04" } }, 'BinData(4, "AAE=")'],
    [{ $binary: { base64: "AAE=", subType: "00" } }, 'BinData(0, "AAE=")'],
    [{ $binary: { base64: "AAE=", subType: "80" } }, 'BinData(128, "AAE=")'],
    [{ $regularExpression: { pattern: "a\\/b", options: "i" } }, "/a\\/b/i"],
    [{ $regularExpression: { pattern: "a/b", options: "" } }, 'RegExp("a/b", "")'],
    // What the slash form would turn into a comment or a broken literal.
    [{ $regularExpression: { pattern: "", options: "" } }, 'RegExp("", "")'],
    [{ $regularExpression: { pattern: "*x", options: "" } }, 'RegExp("*x", "")'],
    [{ $regularExpression: { pattern: "a\nb", options: "m" } }, 'RegExp("a\\nb", "m")'],
    [{ $regularExpression: { pattern: "a\\\\/b", options: "" } }, 'RegExp("a\\\\\\\\/b", "")'],
    [{ $regularExpression: { pattern: "a\\", options: "" } }, 'RegExp("a\\\\", "")'],
    // A "[" left open would make the reader take the closing slash into a character class.
    [{ $regularExpression: { pattern: "\\Q[\\E", options: "" } }, 'RegExp("\\\\Q[\\\\E", "")'],
    [{ $regularExpression: { pattern: "a # [", options: "x" } }, 'RegExp("a # [", "x")'],
    [{ $regularExpression: { pattern: "[[]x]", options: "" } }, "/[[]x]/"],
    // The reader takes only ASCII letters as options.
    [{ $regularExpression: { pattern: "a", options: "i-" } }, 'RegExp("a", "i-")'],
    [{ $timestamp: { t: 1, i: 2 } }, "Timestamp(1, 2)"],
    [{ $minKey: 1 }, "MinKey()"],
    [{ $maxKey: 1 }, "MaxKey()"],
    // Types without a shell literal go as the wrappers the parser reads back.
    [{ $undefined: true }, "{ $undefined: true }"],
    [{ $symbol: "sym" }, '{ $symbol: "sym" }'],
    [{ $code: "f()" }, '{ $code: "f()" }'],
    [{ $code: "f(a)", $scope: { a: { $numberInt: "1" } } }, '{ $code: "f(a)", $scope: {\n  a: 1\n} }'],
  ])("%j prints as %s", (value, text) => {
    expect(shellLiteral(value)).toBe(text);
  });
});

describe("pretty-printer", () => {
  it("prints the editor's example document with every number type apart", () => {
    const doc = {
      _id: oid,
      n: { $numberInt: "5" },
      big: { $numberLong: "9007199254740993" },
      at: { $date: { $numberLong: "1714557600000" } },
    };
    expect(prettyPrint(doc)).toBe(
      '{\n  _id: ObjectId("65a1b2c3d4e5f60718293a4b"),\n  n: 5,\n  big: NumberLong("9007199254740993"),\n  at: ISODate("2024-05-01T10:00:00.000Z")\n}',
    );
  });

  it("quotes keys that are not identifiers", () => {
    expect(prettyPrint({ "first-name": 1, "1st": 2, _id: 3, $set: 4, "": 5 })).toBe(
      '{\n  "first-name": 1,\n  "1st": 2,\n  _id: 3,\n  $set: 4,\n  "": 5\n}',
    );
  });

  it("keeps short arrays of scalars on one line and breaks the rest", () => {
    expect(prettyPrint([1, 2, 3, 4, 5])).toBe("[1, 2, 3, 4, 5]");
    expect(prettyPrint([{ a: 1 }])).toBe("[\n  {\n    a: 1\n  }\n]");
    // 72 characters stay on one line, 73 do not.
    const fits = ["x".repeat(68)];
    expect(prettyPrint(fits)).toHaveLength(72);
    expect(prettyPrint(fits)).not.toContain("\n");
    expect(prettyPrint(["x".repeat(69)])).toBe(`[\n  "${"x".repeat(69)}"\n]`);
    expect(prettyPrint([])).toBe("[]");
    expect(prettyPrint({})).toBe("{}");
  });

  it("prints a field named like a wrapper as a field, so that an edit keeps it", () => {
    const doc = {
      at: { $date: "x", y: { $numberInt: "1" } },
      fn: { $code: "f()", other: { $numberInt: "1" } },
      ts: { $timestamp: { $numberInt: "1" } },
    };
    expect(prettyPrint(doc)).toBe(
      '{\n  at: {\n    $date: "x",\n    y: 1\n  },\n  fn: {\n    $code: "f()",\n    other: 1\n  },\n  ts: {\n    $timestamp: 1\n  }\n}',
    );
    expect(inlineText(doc.at)).toBe('{ $date: "x", y: 1 }');
    expect(printedLineCount(doc)).toBe(prettyPrint(doc).split("\n").length);
  });

  it("indents nested containers by level", () => {
    expect(prettyPrint({ a: { b: [{ c: 1 }] } })).toBe("{\n  a: {\n    b: [\n      {\n        c: 1\n      }\n    ]\n  }\n}");
  });

  it("prints a page as an array of documents", () => {
    expect(printDocuments([])).toBe("[]");
    expect(printDocuments([{ a: 1 }, { b: 2 }])).toBe("[\n  {\n    a: 1\n  },\n  {\n    b: 2\n  }\n]");
  });
});

describe("page printed document by document", () => {
  const code = (scope: unknown) => ({ $code: "f()", $scope: scope });
  // Values whose line count turns on the one-line rule, nesting, or a scope printed inside a literal.
  const values: unknown[] = [
    {},
    [],
    [1, 2, 3],
    ["x".repeat(68)],
    ["x".repeat(69)],
    [{}, []],
    { a: { b: [{ c: 1 }, [2, [3, { d: [] }]]] } },
    { s: "line\nbreak\u2028", oid, when: { $date: { $numberLong: "1714557600000" } } },
    code({ a: 1, b: { c: 2 } }),
    [code({ a: 1 }), 2],
    [code({}), "x".repeat(60)],
    { list: [code({ k: [1, { z: 1 }] })] },
  ];

  it.each(values.map((v) => [JSON.stringify(v), v]))("counts the lines the printer writes for %s", (_, v) => {
    for (const level of [0, 1, 3]) expect(printedLineCount(v, level)).toBe(prettyPrint(v, 2, level).split("\n").length);
  });

  it("gives the printer's page line by line, in any order", () => {
    for (const docs of [[], [{ a: 1 }], values.filter((v) => typeOf(v) === "Document")]) {
      const expected = printDocuments(docs).split("\n");
      const page = new PrintedDocuments(docs);
      expect(page.count).toBe(expected.length);
      const order = expected.map((_, i) => i).reverse();
      expect(order.map((i) => page.line(i)).reverse()).toEqual(expected);
      expect(page.text()).toBe(expected.join("\n"));
    }
  });
});

describe("one-line text", () => {
  it.each([
    // Canonical values, as the documents and the builder hold them.
    [{ a: [1, { b: null }], "x.y": {}, $expr: [] }, '{ a: [1, { b: null }], "x.y": {}, $expr: [] }'],
    [{ _id: { $oid: "65a000000000000000000001" } }, '{ _id: ObjectId("65a000000000000000000001") }'],
    [{ n: { $numberLong: "9007199254740993" } }, '{ n: NumberLong("9007199254740993") }'],
    // Relaxed values, as explain replies, operations and server answers come.
    [{ ts: { $date: "2026-01-02T03:04:05Z" }, ms: 1.5, n: 3 }, '{ ts: ISODate("2026-01-02T03:04:05.000Z"), ms: 1.5, n: 3 }'],
    [{ re: { $regularExpression: { pattern: "a/b", options: "i" } } }, '{ re: RegExp("a/b", "i") }'],
  ])("%j", (value, text) => expect(inlineText(value)).toBe(text));
});

describe("texts", () => {
  it("gives short and plain texts", () => {
    expect(shortText(oid)).toBe("ObjectId('65a1b2c3d4e5f60718293a4b')");
    expect(plainText(oid)).toBe("65a1b2c3d4e5f60718293a4b");
    expect(shortText("a")).toBe('"a"');
    expect(shortText({ $binary: { base64: b64uuid, subType: "04" } })).toBe("UUID('12345678-9012-3456-7890-123456789012')");
    expect(plainText({ $binary: { base64: "A".repeat(30), subType: "05" } })).toBe(`Binary(05, ${"A".repeat(24)}…)`);
    expect(plainText({ a: 1 })).toBe("{1 field}");
    setLanguage("es");
    try {
      expect(plainText({ a: 1, b: 2 })).toBe("{2 campos}");
    } finally {
      setLanguage("en");
    }
    expect(plainText([1, 2])).toBe("Array(2)");
    expect(plainText({ $date: { $numberLong: "9223372036854775807" } })).toBe("9223372036854775807");
  });

  it("reduces values for the view context, keeping every digit of large integers", () => {
    expect(
      reduceForContext({
        big: { $numberLong: "9007199254740993" },
        small: { $numberLong: "42" },
        d: { $numberDouble: "2.5" },
        id: oid,
        list: [{ $numberInt: "1" }, null, "s"],
      }),
    ).toEqual({ big: "9007199254740993", small: 42, d: 2.5, id: "ObjectId('65a1b2c3d4e5f60718293a4b')", list: [1, null, "s"] });
  });

  it("keeps a field named __proto__ in the view context", () => {
    const doc = JSON.parse('{"__proto__": {"$numberInt": "1"}, "a": {"__proto__": "x"}}') as unknown;
    expect(JSON.stringify(reduceForContext(doc))).toBe('{"__proto__":1,"a":{"__proto__":"x"}}');
  });

  it("drops only a document's _id", () => {
    expect(withoutId({ _id: 1, a: 2 })).toEqual({ a: 2 });
    expect(withoutId([1])).toEqual([1]);
  });
});
