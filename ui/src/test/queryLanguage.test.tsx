import { act, render, waitFor } from "./library";
import type * as Monaco from "monaco-editor/editor/editor.api";
import { prettyPrint } from "../documents/ejson";
import { createMongoCompletionProvider } from "../query/completion";
import { highlightLine } from "../query/highlight";
import { qndxDarkTheme } from "../query/theme";
import { collectionKey, recordFields, setActiveCollection } from "../query/fieldRegistry";
import { QueryEditor } from "../query/QueryEditor";
import { ALL_OPERATORS, CONSTRUCTORS } from "../query/words";
import { installMonacoShims } from "./queryMonacoShims";

// The editor is loaded as the product loads it (the query/monaco module, with
// the language, theme and completion registered). jsdom lacks a few browser
// pieces; the shims stand in for them.
let monaco: typeof Monaco;

beforeAll(async () => {
  installMonacoShims();
  ({ monaco } = await import("../query/monaco"));
}, 120_000);

/**
 * Non-blank tokens of a text as [text, type] with the language suffix dropped.
 * The editor merges neighbouring tokens of one type ("]}" is one bracket token).
 */
function tokens(text: string): Array<[string, string]> {
  const lines = text.split("\n");
  const out: Array<[string, string]> = [];
  monaco.editor.tokenize(text, "mongo").forEach((lineTokens, i) => {
    lineTokens.forEach((t, j) => {
      const end = j + 1 < lineTokens.length ? lineTokens[j + 1].offset : lines[i].length;
      const piece = lines[i].slice(t.offset, end).trim();
      const type = t.type.replace(/\.mongo$/, "");
      if (type !== "" && piece !== "") out.push([piece, type]);
    });
  });
  return out;
}

describe("tokenizer", () => {
  const cases: Array<[string, Array<[string, string]>]> = [
    ["{name: 1}", [["{", "bracket"], ["name", "key"], ["1", "number"], ["}", "bracket"]]],
    ["{'$gt': 1}", [["{", "bracket"], ["'$gt'", "operator"], ["1", "number"], ["}", "bracket"]]],
    ['{"$in": [2]}', [["{", "bracket"], ['"$in"', "operator"], ["[", "bracket"], ["2", "number"], ["]}", "bracket"]]],
    ["Foo(1)", [["Foo", "identifier"], ["(", "bracket"], ["1", "number"], [")", "bracket"]]],
    ["NumberLong(1)", [["NumberLong", "type"], ["(", "bracket"], ["1", "number"], [")", "bracket"]]],
    ["new Date (5)", [["new", "keyword"], ["Date", "type"], ["(", "bracket"], ["5", "number"], [")", "bracket"]]],
    ['ObjectID("x")', [["ObjectID", "identifier"], ["(", "bracket"], ['"x"', "string"], [")", "bracket"]]],
    ["/a\\/b/i", [["/a\\/b/i", "regexp"]]],
    ["//x", [["//x", "comment"]]],
    ["{a: 1} // note", [["{", "bracket"], ["a", "key"], ["1", "number"], ["}", "bracket"], ["// note", "comment"]]],
    ["{a.b.c : /^x$/m}", [["{", "bracket"], ["a.b.c", "key"], ["/^x$/m", "regexp"], ["}", "bracket"]]],
    ['{"a b": "c"}', [["{", "bracket"], ['"a b"', "key"], ['"c"', "string"], ["}", "bracket"]]],
    ["{'it\\'s': 'x'}", [["{", "bracket"], ["'it\\'s'", "key"], ["'x'", "string"], ["}", "bracket"]]],
    ['{"q\\"": 1}', [["{", "bracket"], ['"q\\""', "key"], ["1", "number"], ["}", "bracket"]]],
    [
      "{$match: {n: {$gte: -1.5e3}}}",
      [["{", "bracket"], ["$match", "operator"], ["{", "bracket"], ["n", "key"], ["{", "bracket"],
        ["$gte", "operator"], ["-1.5e3", "number"], ["}}}", "bracket"]],
    ],
    ['{$sum: "$price"}', [["{", "bracket"], ["$sum", "operator"], ['"$price"', "operator"], ["}", "bracket"]]],
    [
      "[true, false, null, undefined, Infinity, NaN, other]",
      [["[", "bracket"], ["true", "keyword"], ["false", "keyword"], ["null", "keyword"], ["undefined", "keyword"],
        ["Infinity", "keyword"], ["NaN", "keyword"], ["other", "identifier"], ["]", "bracket"]],
    ],
    ["1 / 2", [["1", "number"], ["2", "number"]]],
    ["/*x*/ 5", [["/*x*/", "comment"], ["5", "number"]]],
    ["/* a\n * b */ 7", [["/* a", "comment"], ["* b */", "comment"], ["7", "number"]]],
    // Bare words and keys in any script, as the reader takes them.
    ["{ña: 1}", [["{", "bracket"], ["ña", "key"], ["1", "number"], ["}", "bracket"]]],
    ["{café: 1}", [["{", "bracket"], ["café", "key"], ["1", "number"], ["}", "bracket"]]],
    ["{endereço.cidade: 名前}", [["{", "bracket"], ["endereço.cidade", "key"], ["名前", "identifier"], ["}", "bracket"]]],
    ['{"$año": 1}', [["{", "bracket"], ['"$año"', "operator"], ["1", "number"], ["}", "bracket"]]],
    ["Ação(1)", [["Ação", "identifier"], ["(", "bracket"], ["1", "number"], [")", "bracket"]]],
  ];
  test.each(cases)("%s", (text, want) => {
    expect(tokens(text)).toEqual(want);
  });

  // The light viewer colours lines without the editor: the same rules must give the same colours.
  it("colours lines for the light viewer as the editor does", () => {
    const colorOf = new Map(qndxDarkTheme.rules.map((r) => [r.token, `#${r.foreground}`]));
    const printed = prettyPrint({
      _id: { $oid: "65a1b2c3d4e5f60718293a4b" },
      "a key": [1, -2.5, { $numberLong: "9" }, null, true],
      at: { $date: { $numberLong: "0" } },
      re: { $regularExpression: { pattern: "^a", options: "i" } },
      id: { $binary: { base64: "EjRWeJASNFZ4kBI0VniQEg==", subType: "04" } },
      code: { $code: "f()" },
    }).split("\n");
    const lines = [...cases.map(([text]) => text).filter((t) => !t.includes("\n") && !t.includes("/*")), ...printed];
    const byChar = (line: string, runs: Array<[number, string | undefined]>) =>
      [...line].map((ch, i): [string, string | undefined] => [ch, runs.filter(([at]) => at <= i).pop()?.[1]]).filter(([ch]) => ch.trim() !== "");
    for (const line of lines) {
      const editor = monaco.editor.tokenize(line, "mongo")[0].map((t): [number, string | undefined] => [t.offset, colorOf.get(t.type.replace(/\.mongo$/, ""))]);
      let at = 0;
      const light = highlightLine(line).map((t): [number, string | undefined] => [(at += t.text.length) - t.text.length, t.color]);
      expect(byChar(line, light), line).toEqual(byChar(line, editor));
    }
  });
});

describe("theme qndx-dark", () => {
  // Resolves each token class of a colourised line to the colour the theme gives it,
  // so a rule whose name no token carries shows up as the default colour.
  test("each token kind takes its colour", async () => {
    monaco.editor.setTheme("qndx-dark");
    const html = await monaco.editor.colorize("{k: $op, t: Date(1), s: 'x', n: 2, r: /x/, w: true} // c", "mongo", {});
    const css = [...document.querySelectorAll("style")].map((s) => s.textContent ?? "").join("\n");
    const colourOf = (cls: string) => css.match(new RegExp(`\\.${cls} \\{ color: (#[0-9A-Fa-f]{6})`))?.[1].toLowerCase();
    const host = document.createElement("div");
    host.innerHTML = html;
    const seen = new Map<string, { colour?: string; italic: boolean }>();
    for (const span of host.querySelectorAll("span[class]")) {
      const classes = [...span.classList];
      const mtk = classes.find((c) => /^mtk\d+$/.test(c))!;
      seen.set(span.textContent!.replace(/\u00a0/g, " ").trim(), { colour: colourOf(mtk), italic: classes.includes("mtki") });
    }
    const want: Array<[string, string]> = [
      ["k", "#9cdcfe"], ["$op", "#00ed64"], ["Date", "#c792ea"], ["'x'", "#a5d6a7"],
      ["2", "#ffab70"], ["/x/", "#f07178"], ["true", "#f78c6c"], ["// c", "#5c6b7a"],
    ];
    for (const [text, colour] of want) expect([text, seen.get(text)?.colour]).toEqual([text, colour]);
    expect(seen.get("// c")?.italic).toBe(true);
  });
});

describe("completion", () => {
  const key = collectionKey("shop", "orders");
  beforeAll(() => {
    recordFields(key, [{ _id: { $oid: "65a1" }, address: { city: "x" }, "first name": 1, 'say"hi': 1 }]);
    recordFields(collectionKey("shop", "other"), [{ elsewhere: 1 }]);
    setActiveCollection(key);
  });

  /** Completions at the "|" of the text. */
  function complete(marked: string) {
    const before = marked.slice(0, marked.indexOf("|")).split("\n");
    const model = monaco.editor.createModel(marked.replace("|", ""), "mongo");
    try {
      const position = new monaco.Position(before.length, before.at(-1)!.length + 1);
      const provider = createMongoCompletionProvider(monaco);
      const token = new monaco.CancellationTokenSource().token;
      const result = provider.provideCompletionItems(model, position, { triggerKind: 0 }, token) as Monaco.languages.CompletionList;
      return result.suggestions;
    } finally {
      model.dispose();
    }
  }
  const fields = ["_id", "address", "address.city", "first name", 'say"hi'];
  const refs = fields.map((f) => `$${f}`);

  test("a lone $ offers every operator, constructor, field and field reference, in that order", () => {
    const items = complete("$|");
    expect(ALL_OPERATORS).toHaveLength(115);
    expect(items.map((i) => i.label)).toEqual([...ALL_OPERATORS, ...CONSTRUCTORS, ...fields, ...refs]);
    for (const item of items) expect(item.range).toMatchObject({ startColumn: 1, endColumn: 2 });
  });

  const rangeCases: Array<{ text: string; start: number; end: number; withRefs: boolean }> = [
    { text: "{ $ma|", start: 3, end: 6, withRefs: true },
    { text: "{ na|", start: 3, end: 5, withRefs: false },
    { text: '{ "$|', start: 4, end: 5, withRefs: true },
    { text: "{ a: '$ci|", start: 7, end: 10, withRefs: true },
    { text: "{\n  $|", start: 3, end: 4, withRefs: true },
    { text: "{ address.ci|", start: 3, end: 13, withRefs: false },
    { text: "{ |", start: 3, end: 3, withRefs: false },
  ];
  test.each(rangeCases)("$text replaces columns $start to $end", ({ text, start, end, withRefs }) => {
    const items = complete(text);
    for (const item of items) expect(item.range).toMatchObject({ startColumn: start, endColumn: end });
    expect(items.some((i) => i.label === "$address.city")).toBe(withRefs);
  });

  test("fields are inserted bare when they can be, else quoted; they sort first", () => {
    const byLabel = new Map(complete("{ $|").map((i) => [i.label as string, i]));
    const want: Array<[string, string]> = [
      ["_id", "_id"],
      ["address", "address"],
      ["address.city", '"address.city"'],
      ["first name", '"first name"'],
      ['say"hi', '"say\\"hi"'],
      ["$address.city", "$address.city"],
    ];
    for (const [label, insert] of want) {
      expect(byLabel.get(label)).toMatchObject({ insertText: insert, kind: monaco.languages.CompletionItemKind.Field });
    }
    expect(byLabel.get("$address.city")?.sortText).toBe("0address.city");
    expect(byLabel.get("address.city")?.sortText).toBe("0address.city");
    expect(byLabel.has("elsewhere")).toBe(false);
    expect(byLabel.get("$match")).toMatchObject({ insertText: "$match", kind: monaco.languages.CompletionItemKind.Operator });
  });

  test.each([
    { text: '{ "addr|', field: "address.city", insert: "address.city" },
    { text: "{ 'first|", field: "first name", insert: "first name" },
    { text: '{ "say|', field: 'say"hi', insert: 'say\\"hi' },
    { text: "{ 'say|", field: 'say"hi', insert: 'say"hi' },
    { text: '{ a: "$addr|', field: "$address.city", insert: "$address.city" },
    { text: '{ a: "$say|', field: '$say"hi', insert: '$say\\"hi' },
  ])("inside quotes $field goes in as the string's content: $text", ({ text, field, insert }) => {
    expect(complete(text).find((i) => i.label === field)?.insertText).toBe(insert);
  });

  test.each([
    { text: "{ endereç|", start: 3, end: 10 },
    { text: "{ ña|", start: 3, end: 5 },
    { text: "{ 名|", start: 3, end: 4 },
    { text: "{ $endereç|", start: 3, end: 11 },
  ])("a word with letters beyond ASCII is replaced whole: $text", ({ text, start, end }) => {
    for (const item of complete(text)) expect(item.range).toMatchObject({ startColumn: start, endColumn: end });
  });

  /** Opens the suggestions at the end of a one-line text and accepts the first; gives back text and cursor. */
  async function acceptFirstSuggestion(text: string) {
    const host = document.createElement("div");
    document.body.appendChild(host);
    const editor = monaco.editor.create(host, { value: text, language: "mongo", minimap: { enabled: false } });
    try {
      editor.setPosition({ lineNumber: 1, column: text.length + 1 });
      editor.focus();
      editor.trigger("test", "editor.action.triggerSuggest", {});
      await waitFor(() => expect(host.querySelector(".suggest-widget.visible")).not.toBeNull(), { timeout: 5000 });
      editor.trigger("test", "acceptSelectedSuggestion", {});
      return { value: editor.getValue(), position: editor.getPosition() };
    } finally {
      editor.dispose();
      host.remove();
    }
  }

  test("completing endereç in the editor gives endereço, not endereçendereço", async () => {
    const key = collectionKey("crm", "clientes");
    recordFields(key, [{ endereço: { cidade: "x" } }]);
    setActiveCollection(key);
    try {
      expect((await acceptFirstSuggestion("{ endereç")).value).toBe("{ endereço");
    } finally {
      setActiveCollection(collectionKey("shop", "orders"));
    }
  });

  test("completing a dotted path inside quotes in the editor does not quote it twice", async () => {
    expect((await acceptFirstSuggestion('{ "address.ci')).value).toBe('{ "address.city');
  });

  test("choosing ObjectId in the editor leaves the cursor inside its parentheses", async () => {
    const { value, position } = await acceptFirstSuggestion("{ _id: ObjectI");
    expect(value).toBe("{ _id: ObjectId()");
    expect(position).toMatchObject({ lineNumber: 1, column: 17 });
  });
});

describe("QueryEditor", () => {
  function editorIn(container: HTMLElement): Monaco.editor.IStandaloneCodeEditor {
    const editor = monaco.editor.getEditors().find((e) => container.contains(e.getContainerDomNode()));
    if (!editor) throw new Error("no editor in the container");
    return editor as Monaco.editor.IStandaloneCodeEditor;
  }
  async function mount(ui: React.ReactElement) {
    const view = render(ui);
    await waitFor(() => expect(view.container.querySelector("[data-ready]")).not.toBeNull(), { timeout: 5000 });
    return { ...view, editor: editorIn(view.container as HTMLElement), box: view.container.firstElementChild as HTMLElement };
  }

  test("reports edits, takes outside values without echoing them, and disposes on unmount", async () => {
    const onChange = vi.fn();
    const before = monaco.editor.getModels().length;
    const { editor, rerender, unmount } = await mount(<QueryEditor value="{a: 1}" onChange={onChange} />);
    expect(editor.getModel()?.getLanguageId()).toBe("mongo");
    expect(editor.getValue()).toBe("{a: 1}");

    editor.setPosition({ lineNumber: 1, column: 7 });
    act(() => editor.trigger("keyboard", "type", { text: " " }));
    expect(onChange).toHaveBeenLastCalledWith("{a: 1} ");

    onChange.mockClear();
    rerender(<QueryEditor value="{b: 2}" onChange={onChange} />);
    expect(editor.getValue()).toBe("{b: 2}");
    expect(onChange).not.toHaveBeenCalled();

    unmount();
    expect(monaco.editor.getEditors()).not.toContain(editor);
    expect(monaco.editor.getModels()).toHaveLength(before);
  });

  test("Ctrl+Enter calls the latest run callback", async () => {
    const first = vi.fn();
    const second = vi.fn();
    const { editor, rerender, unmount } = await mount(<QueryEditor value="{}" onRun={first} />);
    rerender(<QueryEditor value="{}" onRun={second} />);
    editor.focus();
    const input = editor.getDomNode()!.querySelector("textarea")!;
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", code: "Enter", keyCode: 13, ctrlKey: true, bubbles: true }));
    expect(second).toHaveBeenCalledTimes(1);
    expect(first).not.toHaveBeenCalled();
    expect(editor.getValue()).toBe("{}");
    unmount();
  });

  test("read-only refuses typing", async () => {
    const onChange = vi.fn();
    const { editor, unmount } = await mount(<QueryEditor value="{}" onChange={onChange} readOnly />);
    act(() => editor.trigger("keyboard", "type", { text: "x" }));
    expect(editor.getValue()).toBe("{}");
    expect(onChange).not.toHaveBeenCalled();
    unmount();
  });

  test("height follows the content between its bounds, unless fixed", async () => {
    const lines = (n: number) => Array.from({ length: n }, (_, i) => `{n: ${i}}`).join("\n");
    const short = await mount(<QueryEditor value="{}" minHeight={80} maxHeight={200} />);
    expect(short.box.style.height).toBe("80px");
    short.unmount();

    const tall = await mount(<QueryEditor value={lines(100)} minHeight={40} maxHeight={200} />);
    expect(tall.box.style.height).toBe("200px");
    tall.unmount();

    const mid = await mount(<QueryEditor value={lines(5)} minHeight={40} maxHeight={500} />);
    // jsdom lays nothing out: give the editor a width so that lines do not wrap.
    act(() => mid.editor.layout({ width: 800, height: 100 }));
    const h = parseFloat(mid.box.style.height);
    expect(h).toBe(mid.editor.getContentHeight());
    expect(h).toBeGreaterThan(40);
    expect(h).toBeLessThan(500);
    mid.unmount();

    const fixed = await mount(<QueryEditor value={lines(100)} height="100%" />);
    expect(fixed.box.style.height).toBe("100%");
    fixed.unmount();
  });
});

describe("find widget", () => {
  test("its controls leave the tab order while hidden and get their tab indexes back when shown again", async () => {
    const host = document.createElement("div");
    document.body.appendChild(host);
    const editor = monaco.editor.create(host, { value: "{a: 1}", language: "mongo", minimap: { enabled: false } });
    try {
      editor.focus();
      await editor.getAction("actions.find")!.run();
      const widget = host.querySelector(".find-widget")!;
      const controls = [...widget.querySelectorAll("input, textarea, [tabindex], [role='button'], [role='checkbox']")];
      const shown = controls.map((e) => e.getAttribute("tabindex"));
      expect(shown).toContain(null); // the inputs carry no tab index of their own
      expect(shown).toContain("0"); // the option toggles and the close button

      editor.trigger("test", "closeFindWidget", null);
      expect(controls.map((e) => e.getAttribute("tabindex"))).toEqual(controls.map(() => "-1"));

      // Twice, since a second close must not save the hidden state.
      for (let round = 0; round < 2; round++) {
        await editor.getAction("actions.find")!.run();
        expect(controls.map((e) => e.getAttribute("tabindex"))).toEqual(shown);
        editor.trigger("test", "closeFindWidget", null);
      }
    } finally {
      editor.dispose();
      host.remove();
    }
  });
});
