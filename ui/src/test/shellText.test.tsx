import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, render, screen } from "./library";
import { prettyPrint, shortText } from "../aggregation/ejsonText";
import { FakeBackend, flush } from "./fakeBackend";

vi.mock("../indexes/ExplainView", () => ({ ExplainView: ({ reply }: { reply: unknown }) => <div>{JSON.stringify(reply)}</div> }));
const { ExplainDialog } = await import("../indexes/ExplainDialog");

describe("shell text of Extended JSON", () => {
  it.each([
    [{ $oid: "65a000000000000000000001" }, 'ObjectId("65a000000000000000000001")', "ObjectId('65a000000000000000000001')"],
    [{ $date: { $numberLong: "0" } }, 'ISODate("1970-01-01T00:00:00.000Z")', 'ISODate("1970-01-01T00:00:00.000Z")'],
    [{ $date: "2026-01-02T03:04:05Z" }, 'ISODate("2026-01-02T03:04:05Z")', 'ISODate("2026-01-02T03:04:05Z")'],
    // Outside years 0–9999 ISODate has no text the reader takes back.
    [{ $date: { $numberLong: "253402300800000" } }, 'Date(NumberLong("253402300800000"))', 'Date(NumberLong("253402300800000"))'],
    [{ $numberInt: "7" }, "7", "7"],
    [{ $numberLong: "9007199254740993" }, 'NumberLong("9007199254740993")', 'NumberLong("9007199254740993")'],
    [{ $numberDouble: "2" }, "2.0", "2.0"],
    [{ $numberDouble: "-Infinity" }, "-Infinity", "-Infinity"],
    [{ $numberDecimal: "1.10" }, 'NumberDecimal("1.10")', 'NumberDecimal("1.10")'],
    [{ $binary: { base64: "AAECAwQFBgcICQoLDA0ODw==", subType: "04" } }, 'UUID("00010203-0405-0607-0809-0a0b0c0d0e0f")', "UUID('00010203-0405-0607-0809-0a0b0c0d0e0f')"],
    [{ $binary: { base64: "AQI=", subType: "80" } }, 'BinData(128, "AQI=")', 'BinData(128, "AQI=")'],
    [{ $regularExpression: { pattern: "a/b", options: "i" } }, 'RegExp("a/b", "i")', 'RegExp("a/b", "i")'],
    [{ $timestamp: { t: 5, i: 1 } }, "Timestamp(5, 1)", "Timestamp(5, 1)"],
    [{ $minKey: 1 }, "MinKey()", "MinKey()"],
    ["x\"y", '"x\\"y"', '"x\\"y"'],
  ])("%j", (value, pretty, short) => {
    expect(prettyPrint(value)).toBe(pretty);
    expect(shortText(value)).toBe(short);
  });

  it("documents and arrays: indented or on one line, odd keys quoted", () => {
    const doc = { a: [1, { b: null }], "x.y": {}, $expr: [] };
    expect(prettyPrint(doc)).toBe('{\n  a: [\n    1,\n    {\n      b: null\n    }\n  ],\n  "x.y": {},\n  $expr: []\n}');
    expect(shortText(doc)).toBe('{ a: [1, { b: null }], "x.y": {}, $expr: [] }');
  });
});

describe("explain dialog", () => {
  let be: FakeBackend;
  afterEach(() => {
    be.dispose();
    cleanup();
  });
  const target = { connId: "c1", db: "d", coll: "c" };

  it("explains the find without a pipeline and the pipeline when given, never with a verbosity", async () => {
    be = new FakeBackend().on("explain_find", () => ({ ok: 1 })).on("explain_aggregate", () => ({ ok: 2 }));
    render(<ExplainDialog target={target} onClose={() => {}} />);
    await act(flush);
    expect(be.callsOf("explain_find")[0].args).toEqual({ ...target, query: {} });
    cleanup();
    render(<ExplainDialog target={target} pipeline="[]" onClose={() => {}} />);
    await act(flush);
    expect(be.callsOf("explain_aggregate")[0].args).toEqual({ ...target, pipeline: "[]" });
    expect(screen.getByText('{"ok":2}')).toBeInTheDocument();
  });

  it("a failure shows the formatted error", async () => {
    be = new FakeBackend().on("explain_aggregate", () => Promise.reject({ code: "conn.notConnected", params: {} }));
    render(<ExplainDialog target={target} pipeline="[]" onClose={() => {}} />);
    await act(flush);
    expect(screen.getByRole("alert")).toHaveTextContent("The connection was closed");
  });
});
