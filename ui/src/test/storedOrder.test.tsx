import { describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen } from "./library";
import { RawJson } from "../frame/bridge";
import { startingText } from "../documents/DocumentEditorDialog";
import { PrintedDocuments } from "../documents/printedDocuments";
import { DocumentTableView, tableColumns } from "../documents/DocumentTableView";
import { inlineText, prettyPrint } from "../documents/ejson";
import { idArgument, inStoredOrder, orderedJson, parseKeepingOrder, rememberOrderedTexts } from "../documents/storedOrder";

// What the back end writes for {_id: 1, name: "x", "2024": 5, "2023": 4, nested: {b: 1, "0": 2}}.
const STORED =
  '{"_id":{"$numberInt":"1"},"name":"x","2024":{"$numberInt":"5"},"2023":{"$numberInt":"4"},"nested":{"b":{"$numberInt":"1"},"0":{"$numberInt":"2"}}}';

// A find's objects, as the page has them: keys that are array indices come first.
function found(texts: string[]) {
  const docs = texts.map((t) => JSON.parse(t) as Record<string, unknown>);
  rememberOrderedTexts(
    docs,
    texts.map((t, i) => [i, t]),
  );
  return docs;
}

describe("stored key order", () => {
  it("a find's object lists array-index keys first; the stored text keeps the order everywhere", () => {
    const [doc] = found([STORED]);
    expect(Object.keys(doc)).toEqual(["2023", "2024", "_id", "name", "nested"]);
    const stored = inStoredOrder(doc);
    expect(orderedJson(stored)).toBe(STORED);
    expect(prettyPrint(stored)).toBe(
      ["{", "  _id: 1,", '  name: "x",', '  "2024": 5,', '  "2023": 4,', "  nested: {", "    b: 1,", '    "0": 2', "  }", "}"].join("\n"),
    );
    expect(inlineText(stored)).toBe('{ _id: 1, name: "x", "2024": 5, "2023": 4, nested: { b: 1, "0": 2 } }');
    // Read once, then kept.
    expect(inStoredOrder(doc)).toBe(stored);
  });

  it("the JSON view prints the stored order, on the lines its counts gave", () => {
    const docs = found([STORED, '{"_id":{"$numberInt":"2"},"a":1}']);
    const printed = new PrintedDocuments(docs);
    expect(printed.text()).toBe(`[\n  ${prettyPrint(inStoredOrder(docs[0]), 2, 1)},\n  ${prettyPrint(docs[1], 2, 1)}\n]`);
    expect(printed.line(3)).toBe('    name: "x",');
    expect(printed.count).toBe(printed.text().split("\n").length);
  });

  it("the table's columns and its cell panel follow the stored order", () => {
    const docs = found([STORED, '{"_id":2,"1":0,"a":1}']);
    expect(tableColumns(docs)).toEqual(["_id", "name", "2024", "2023", "nested", "1", "a"]);
    // The grid lays out only the rows and columns in sight: give it a size.
    const size = vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(600);
    const width = vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(2000);
    try {
      render(<DocumentTableView docs={docs} actions={{}} />);
      fireEvent.click(screen.getByText("{ 2 fields }"));
      expect(screen.getByTestId("cell-panel").querySelector("pre")!.textContent).toBe('{\n  b: 1,\n  "0": 2\n}');
    } finally {
      size.mockRestore();
      width.mockRestore();
    }
  });

  it("the editor starts from the stored order, for an edit and a clone", () => {
    const [doc] = found([STORED]);
    expect(startingText("edit", doc)).toMatch(/^\{\n {2}_id: 1,\n {2}name: "x",\n {2}"2024": 5,\n {2}"2023": 4,/);
    expect(startingText("clone", doc)).toMatch(/^\{\n {2}name: "x",\n {2}"2024": 5,\n {2}"2023": 4,\n {2}nested: \{\n {4}b: 1,/);
  });

  it("an _id goes back as its stored text, an ordinary document's _id as it is", () => {
    const [doc, plain] = found(['{"_id":{"b":{"$numberInt":"1"},"0":{"$numberInt":"2"}},"v":1}']).concat(
      JSON.parse('{"_id":{"$oid":"65a1b2c3d4e5f60718293a4b"},"a":1}'),
    );
    expect(idArgument(doc)).toEqual(new RawJson('{"b":{"$numberInt":"1"},"0":{"$numberInt":"2"}}'));
    expect(idArgument(plain)).toEqual({ $oid: "65a1b2c3d4e5f60718293a4b" });
    expect(inStoredOrder(plain)).toBe(plain);
  });

  it.each([
    { name: "a key given twice keeps its first place and last value", text: '{"a":1,"0":2,"a":3}', json: '{"a":3,"0":2}' },
    { name: "a __proto__ field is a field", text: '{"__proto__":{"x":1},"1":2}', json: '{"__proto__":{"x":1},"1":2}' },
    { name: "arrays, literals and escapes", text: ' [ {"9":null,"k":"q\\"\\\\u"} , true, -1.5e3 ] ', json: '[{"9":null,"k":"q\\"\\\\u"},true,-1500]' },
    { name: "an order JavaScript keeps is left alone", text: '{"0":1,"a":2}', json: '{"0":1,"a":2}' },
  ])("reads JSON as JSON.parse does: $name", ({ text, json }) => {
    const v = parseKeepingOrder(text);
    expect(orderedJson(v)).toBe(json);
    expect(v).toEqual(JSON.parse(text));
    expect(Object.getPrototypeOf(v)).toBe(Array.isArray(v) ? Array.prototype : Object.prototype);
  });

  it.each(['{"a":1', '{"a" 1}', "[1,]", '{"a":1}x', "nope", '"open'])("refuses %s", (text) => {
    expect(() => parseKeepingOrder(text)).toThrow(SyntaxError);
  });

  it("a stored text that cannot be read leaves the object as it is", () => {
    const doc = { _id: 1 };
    rememberOrderedTexts([doc], [[0, "{broken"]]);
    expect(inStoredOrder(doc)).toBe(doc);
  });
});
