import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, within } from "./library";
import { useAppStore } from "../frame/store/appStore";
import { liveText, makeTranslator, setLanguage } from "../frame/i18n";
import { aggregationDictionary } from "../aggregation/aggregationDictionary";
import { createBuilderStore, type BuilderStore } from "../aggregation/builderStore";
import {
  changeOperator,
  newStage,
  pipelineText,
  readSaved,
  runPipelineText,
  savePipeline,
  stageTemplate,
  stageText,
  type Stage,
} from "../aggregation/stages";
import { FakeBackend, flush } from "./fakeBackend";

const lastToast = () => {
  const t = useAppStore.getState().toasts.at(-1);
  return t && { kind: t.kind, message: liveText(t.message) };
};

// The code editor needs a real browser; a text area stands in for it.
vi.mock("../query", async (orig) => ({
  ...(await orig<typeof import("../query")>()),
  QueryEditor: ({ value, onChange, ariaLabel }: { value: string; onChange?: (t: string) => void; ariaLabel?: string }) => (
    <textarea aria-label={ariaLabel} value={value} onChange={(e) => onChange?.(e.target.value)} />
  ),
}));
const { AggregationView } = await import("../aggregation/AggregationView");

const w = makeTranslator(aggregationDictionary);
const target = { connId: "c1", db: "shop", coll: "orders" };
const stage = (operator: string, body: string, enabled = true): Stage => ({ ...newStage(w, operator), body, enabled });

let be: FakeBackend;
const initialApp = useAppStore.getState();
beforeEach(() => {
  be = new FakeBackend();
  useAppStore.setState(initialApp, true);
  localStorage.clear();
});
afterEach(() => {
  be.dispose();
  cleanup();
  vi.useRealTimers();
});

describe("stages as text", () => {
  it("templates follow the layout and an operator change keeps edited bodies", () => {
    const match = newStage(w);
    expect(match.body).toBe('{\n  field: "value"\n}');
    setLanguage("zh");
    try {
      expect(newStage(makeTranslator(aggregationDictionary)).body).toBe('{\n  字段: "值"\n}');
    } finally {
      setLanguage("en");
    }
    expect(changeOperator(match, "$limit", w).body).toBe("10");
    expect(changeOperator({ ...match, body: "{ a: 1 }" }, "$limit", w).body).toBe("{ a: 1 }");
    expect(changeOperator(newStage(w, "$whatever"), "$count", w).body).toBe('"total"');
    expect(stageTemplate("$setWindowFields", w)).toBe(
      '{\n  partitionBy: "$field",\n  sortBy: { date: 1 },\n  output: {\n    runningTotal: { $sum: "$value", window: { documents: ["unbounded", "current"] } }\n  }\n}',
    );
    expect(stageTemplate("$indexStats", w)).toBe("{}");
  });

  it("the run text leaves disabled stages out; the full text keeps them and indents bodies", () => {
    const stages = [stage("$match", "{\n  a: 1\n}"), stage("$limit", "5", false), stage("$count", '"n"')];
    expect(pipelineText(stages)).toBe('[\n  { $match: {\n    a: 1\n  } },\n  { $limit: 5 },\n  { $count: "n" }\n]');
    expect(runPipelineText(stages)).toBe('[\n  { $match: {\n    a: 1\n  } },\n  { $count: "n" }\n]');
    expect(runPipelineText([stage("$limit", "5", false)])).toBe("[]");
  });

  it("a line comment closing a body leaves the stage's brace on a line of its own", () => {
    expect(stageText(stage("$match", "{ a: 1 } // active only"))).toBe("{ $match: { a: 1 } // active only\n}");
    expect(pipelineText([stage("$match", "{\n  a: 1 // one\n} // done"), stage("$limit", "5")])).toBe(
      "[\n  { $match: {\n    a: 1 // one\n  } // done\n  },\n  { $limit: 5 }\n]",
    );
    // A comment on an earlier line ends there.
    expect(stageText(stage("$match", "{\n  a: 1 // one\n}"))).toBe("{ $match: {\n  a: 1 // one\n} }");
  });

  it("a line break inside a quoted string is part of its value and is not indented", () => {
    // The parser takes a raw line break in a string (typed or pasted); a line in a comment or in
    // the code around it is indented as before.
    const body = '{\n  note: "first\nsecond",\n  \'k\\\'\n\': 1, /* a "\nb */ re: /"/ // it\'s\n}';
    expect(pipelineText([stage("$match", body)])).toBe(
      '[\n  { $match: {\n    note: "first\nsecond",\n    \'k\\\'\n\': 1, /* a "\n  b */ re: /"/ // it\'s\n  } }\n]',
    );
  });

  it("saving under an existing name replaces it and moves it first; unreadable storage reads as none", () => {
    savePipeline("shop", "orders", "a", [stage("$limit", "1")], 1);
    savePipeline("shop", "orders", "b", [stage("$limit", "2")], 2);
    savePipeline("shop", "orders", "a", [stage("$limit", "3")], 3);
    expect(readSaved("shop", "orders").map((p) => [p.name, p.stages[0].body])).toEqual([["a", "3"], ["b", "2"]]);
    localStorage.setItem("qndx.pipelines.shop.orders", "{not json");
    expect(readSaved("shop", "orders")).toEqual([]);
  });
});

describe("builder state", () => {
  let store: BuilderStore;
  const st = () => store.getState();
  beforeEach(() => {
    store = createBuilderStore(target);
  });

  it("reorders, removes and inserts; removing the last stage leaves a fresh $match", () => {
    const first = st().stages[0].id;
    act(() => st().insertAfter(first));
    act(() => st().setOperator(st().stages[1].id, "$limit"));
    act(() => st().moveStage(st().stages[1].id, -1));
    expect(st().stages.map((s) => s.operator)).toEqual(["$limit", "$match"]);
    act(() => st().moveStage(st().stages[0].id, -1));
    expect(st().stages.map((s) => s.operator)).toEqual(["$limit", "$match"]);
    for (const s of [...st().stages]) act(() => st().removeStage(s.id));
    expect(st().stages).toHaveLength(1);
    expect(st().stages[0]).toMatchObject({ operator: "$match", enabled: true, body: '{\n  field: "value"\n}' });
  });

  it("a preview sends disabled stages as null and only the latest answer lands", async () => {
    act(() => st().insertAfter(st().stages[0].id));
    act(() => st().updateStage(st().stages[1].id, { enabled: false }));
    be.on("run_aggregation", () => ({ docs: [{ a: 1 }], elapsedMs: 1 }));
    const first = st().preview();
    const second = st().preview();
    const [older, newer] = be.callsOf("preview_stages");
    expect(older.args).toMatchObject({ stages: [expect.stringContaining("{ $match: "), null], sampleSize: 10 });
    expect(older.args).not.toHaveProperty("maxTimeMs");
    const id = st().stages[0].id;
    const answer = (n: number) => [{ docs: Array(n).fill({}), error: null, skipped: false, elapsedMs: 2 }, { docs: [], error: null, skipped: true, elapsedMs: 0 }];
    be.reply(newer.id, true, answer(2));
    await second;
    be.reply(older.id, true, answer(7));
    await first;
    expect(st().previews[id].docs).toHaveLength(2);
    expect(st().previewing).toBe(false);
    expect(be.callsOf("run_aggregation")[0].args).toMatchObject({ pipeline: "[]", options: { previewLimit: 10 } });
  });

  it("a failed preview keeps the old previews and shows an error toast", async () => {
    be.on("run_aggregation", () => ({ docs: [], elapsedMs: 1 }));
    be.on("preview_stages", () => [{ docs: [{ x: 1 }], error: null, skipped: false, elapsedMs: 1 }]);
    await st().preview();
    be.on("preview_stages", () => Promise.reject({ code: "conn.notConnected", params: {} }));
    await st().preview();
    expect(Object.values(st().previews)).toHaveLength(1);
    expect(lastToast()).toMatchObject({ kind: "error" });
  });

  it("text mode writes every stage; back in stage mode all are enabled and reprinted", async () => {
    act(() => st().updateStage(st().stages[0].id, { enabled: false, body: "{a:1}" }));
    act(() => st().enterTextMode());
    expect(st().text).toBe("[\n  { $match: {a:1} }\n]");
    be.on("parse_pipeline_stages", () => ({ stages: [{ $match: { a: { $numberInt: "1" } } }, { $limit: { $numberLong: "5" } }] }));
    await st().leaveTextMode();
    expect(st().textMode).toBe(false);
    expect(st().stages.map((s) => [s.operator, s.body, s.enabled])).toEqual([
      ["$match", "{\n  a: 1\n}", true],
      ["$limit", 'NumberLong("5")', true],
    ]);
  });

  it("text to cards keeps the key order typed, so the cards run the same sort and projection", async () => {
    // What parse_pipeline_stages writes for [{$sort: {b: 1, "1": -1}}, {$project: {a: 1, "2": 1}}]
    // (the integration test checks the back end's side); the bridge reads it with JSON.parse.
    const sort = '{"$sort":{"b":{"$numberInt":"1"},"1":{"$numberInt":"-1"}}}';
    const project = '{"$project":{"a":{"$numberInt":"1"},"2":{"$numberInt":"1"}}}';
    const reply = `{"stages":[${sort},${project}],"orderedTexts":[[0,${JSON.stringify(sort)}],[1,${JSON.stringify(project)}]]}`;
    act(() => st().enterTextMode());
    be.on("parse_pipeline_stages", () => JSON.parse(reply));
    await st().leaveTextMode();
    expect(st().stages.map((s) => [s.operator, s.body])).toEqual([
      ["$sort", '{\n  b: 1,\n  "1": -1\n}'],
      ["$project", '{\n  a: 1,\n  "2": 1\n}'],
    ]);
    expect(st().currentPipeline()).toBe('[\n  { $sort: {\n    b: 1,\n    "1": -1\n  } },\n  { $project: {\n    a: 1,\n    "2": 1\n  } }\n]');
    // And back to text, and to cards again: still in the typed order.
    act(() => st().enterTextMode());
    expect(st().text).toBe(st().currentPipeline());
  });

  it("leaving text mode fails on a stage with two operators or a parse error and stays in text mode", async () => {
    act(() => st().enterTextMode());
    be.on("parse_pipeline_stages", () => ({ stages: [{ $match: {}, $limit: 1 }] }));
    await st().leaveTextMode();
    expect(st().textMode).toBe(true);
    expect(liveText(st().textError!)).toBe("Each stage must have exactly one operator");
    be.on("parse_pipeline_stages", () =>
      Promise.reject({ code: "parse.expectedPipeline", params: { found: "Int32", line: 1, col: 1 } }),
    );
    await st().leaveTextMode();
    expect(st().textMode).toBe(true);
    expect(liveText(st().textError!)).toMatch(/Int32/);
    be.on("parse_pipeline_stages", () => ({ stages: [] }));
    await st().leaveTextMode();
    expect(st().stages.map((s) => s.operator)).toEqual(["$match"]);
  });
});

describe("runs and the write confirmation", () => {
  let store: BuilderStore;
  const st = () => store.getState();
  beforeEach(() => {
    store = createBuilderStore(target);
    be.on("run_aggregation", () => ({ docs: [], elapsedMs: 3 }));
  });
  const confirmAsked = () => useAppStore.getState().confirmRequest;

  async function runAnswering(answer: boolean) {
    const done = st().run();
    await flush();
    await flush();
    const req = confirmAsked();
    if (req) act(() => useAppStore.getState().resolveConfirm(answer));
    await done;
    return req;
  }

  it.each([
    ["stage list with an enabled $out", false, [["$out", '"copy"', true]], null, true],
    ["stage list with a disabled $out", false, [["$out", '"copy"', false]], null, false],
    ["text holding $merge while the list has none", true, [["$match", "{}", true]], [{ $merge: { into: "x" } }], true],
    ["text without writes while the list has $out", true, [["$out", '"copy"', true]], [{ $match: {} }], false],
  ] as const)("%s", async (_name, textMode, stages, parsed, writes) => {
    store.setState({ stages: stages.map(([op, body, on]) => stage(op, body, on)) });
    if (textMode) {
      act(() => st().enterTextMode());
      be.on("parse_pipeline_stages", () => ({ stages: parsed }));
    }
    const req = await runAnswering(true);
    expect(req !== null).toBe(writes);
    if (writes) expect(req).toMatchObject({ title: "Run pipeline with writes", danger: true, confirmText: "Run" });
    if (writes) expect(req!.challenge!.question).toMatch(/what is \d+ \+ \d+\?/);
    const options = be.callsOf("run_aggregation")[0].args.options;
    expect(options).toEqual(writes ? { allowDiskUse: true } : { allowDiskUse: true, previewLimit: 1001 });
  });

  it("a refused confirmation runs nothing; a confirmed writing run says so", async () => {
    store.setState({ stages: [stage("$out", '"copy"')] });
    await runAnswering(false);
    expect(be.callsOf("run_aggregation")).toHaveLength(0);
    await runAnswering(true);
    expect(be.callsOf("run_aggregation")[0].args.pipeline).toBe('[\n  { $out: "copy" }\n]');
    expect(lastToast()).toMatchObject({ kind: "success", message: "Pipeline executed" });
  });

  it("a text that does not parse shows the parse error and runs nothing", async () => {
    act(() => st().enterTextMode());
    be.on("parse_pipeline_stages", () => Promise.reject({ code: "parse.expectedPipeline", params: { found: "String" } }));
    await st().run();
    expect(liveText(st().runError!)).toMatch(/String/);
    expect(be.callsOf("run_aggregation")).toHaveLength(0);
  });
});

describe("builder view", () => {
  beforeEach(() => {
    be.on("preview_stages", (args) =>
      (args.stages as unknown[]).map((s) => (s === null ? { docs: [], error: null, skipped: true, elapsedMs: 0 } : { docs: [{ _id: 1 }], error: null, skipped: false, elapsedMs: 4 })),
    );
  });

  it("previews 600 ms after the last edit and not before", async () => {
    vi.useFakeTimers();
    be.on("run_aggregation", () => ({ docs: [{ _id: { $oid: "65a000000000000000000001" } }], elapsedMs: 1 }));
    render(<AggregationView {...target} />);
    await act(() => vi.advanceTimersByTimeAsync(400));
    fireEvent.change(screen.getByLabelText("Body of stage 1"), { target: { value: "{ a: 2 }" } });
    await act(() => vi.advanceTimersByTimeAsync(599));
    expect(be.callsOf("preview_stages")).toHaveLength(0);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(be.callsOf("preview_stages")).toHaveLength(1);
    expect(be.callsOf("preview_stages")[0].args.stages).toEqual(["{ $match: { a: 2 } }"]);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(screen.getByTestId("preview-count")).toHaveTextContent("1 doc in sample");
    expect(screen.getByTestId("input-docs")).toHaveTextContent('ObjectId("65a000000000000000000001")');
  });

  it("previews, input documents and results show the stored key order", async () => {
    vi.useFakeTimers();
    // As the back end writes a document holding {b: 1, "0": 2}: again as text in orderedTexts.
    const doc = '{"_id":{"$numberInt":"1"},"b":{"$numberInt":"1"},"0":{"$numberInt":"2"}}';
    const docs = () => JSON.parse(`{"docs":[${doc}],"orderedTexts":[[0,${JSON.stringify(doc)}]],"error":null,"skipped":false,"elapsedMs":1}`);
    be.on("run_aggregation", docs);
    be.on("preview_stages", (args) => (args.stages as unknown[]).map(docs));
    // The result list lays out only the rows in sight: give it a size.
    const rect = vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(600);
    render(<AggregationView {...target} />);
    await act(() => vi.advanceTimersByTimeAsync(600));
    await act(() => vi.advanceTimersByTimeAsync(0));
    const printed = '{\n  _id: 1,\n  b: 1,\n  "0": 2\n}';
    expect(screen.getByTestId("input-docs").querySelector("pre")!.textContent).toBe(printed);
    expect(screen.getByTestId("stage-preview").querySelector("pre")!.textContent).toBe(printed);
    await act(async () => {
      fireEvent.click(screen.getByText("Run"));
      await vi.advanceTimersByTimeAsync(0);
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(screen.getByTestId("result-docs").querySelector("pre")!.textContent).toBe(printed);
    rect.mockRestore();
  });

  it("removing a stage from the keyboard leaves the focus on the stage now in its place", async () => {
    render(<AggregationView {...target} />);
    fireEvent.click(screen.getByTestId("add-stage"));
    const remove = within(screen.getAllByTestId("stage-card")[1]).getByTitle("Remove stage");
    act(() => remove.focus());
    fireEvent.click(remove);
    await act(async () => {});
    expect(screen.getAllByTestId("stage-card")).toHaveLength(1);
    expect(document.activeElement).toBe(within(screen.getByTestId("stage-card")).getAllByRole("button")[0]);
  });

  it("a disabled stage says so; with auto preview off nothing previews until asked", async () => {
    vi.useFakeTimers();
    be.on("run_aggregation", () => ({ docs: [], elapsedMs: 1 }));
    render(<AggregationView {...target} />);
    fireEvent.click(screen.getByLabelText("Auto preview"));
    fireEvent.click(screen.getByLabelText("enabled"));
    expect(screen.getByTestId("stage-preview")).toHaveTextContent("Stage disabled — skipped when running.");
    expect(screen.getByText("0 active stages")).toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(be.callsOf("preview_stages")).toHaveLength(0);
    await act(async () => {
      fireEvent.click(screen.getByText("Refresh preview"));
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(be.callsOf("preview_stages")).toHaveLength(1);
  });

  it.each([
    [1000, "1,000 documents · 12 ms"],
    [1001, "1,000 documents (showing the first 1,000; more documents exist) · 12 ms"],
  ])("a run that finds %i documents reads as %s, and back returns to the stages", async (found, text) => {
    be.on("run_aggregation", (args) =>
      args.pipeline === "[]" ? { docs: [], elapsedMs: 1 } : { docs: Array.from({ length: found }, (_, i) => ({ i })), elapsedMs: 12 },
    );
    render(<AggregationView {...target} />);
    await act(async () => {
      fireEvent.click(screen.getByText("Run"));
      await flush();
      await flush();
    });
    expect(screen.getByTestId("result-count")).toHaveTextContent(text);
    fireEvent.click(screen.getByText("← Back to pipeline"));
    expect(screen.getAllByTestId("stage-card")).toHaveLength(1);
  });

  it("in text mode saves what the text holds, counts its stages, and refuses a text that does not parse", async () => {
    vi.useFakeTimers();
    be.on("run_aggregation", () => ({ docs: [], elapsedMs: 1 }));
    be.on("parse_pipeline_stages", (args) => {
      if ((args.pipeline as string).includes("oops")) throw { code: "parse.unexpectedEnd", params: {} };
      return { stages: [{ $match: { a: 1 } }, { $limit: 5 }] };
    });
    render(<AggregationView {...target} />);
    fireEvent.click(screen.getByText("Text mode"));
    fireEvent.change(screen.getByLabelText("Pipeline text"), { target: { value: "[{ $match: { a: 1 } }, { $limit: 5 }]" } });
    await act(() => vi.advanceTimersByTimeAsync(300));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(screen.getByText("2 active stages")).toBeInTheDocument();
    const saveAs = async (name: string) => {
      fireEvent.click(screen.getByText("Save"));
      fireEvent.change(screen.getByLabelText("Name"), { target: { value: name } });
      await act(async () => {
        fireEvent.click(screen.getAllByText("Save").at(-1)!.closest("button")!);
        await vi.advanceTimersByTimeAsync(0);
        await vi.advanceTimersByTimeAsync(0);
      });
    };
    await saveAs("typed");
    expect(readSaved("shop", "orders")[0].stages.map((x) => [x.operator, x.body])).toEqual([
      ["$match", "{\n  a: 1\n}"],
      ["$limit", "5"],
    ]);
    fireEvent.change(screen.getByLabelText("Pipeline text"), { target: { value: "[{ $match: oops" } });
    await saveAs("broken");
    expect(readSaved("shop", "orders").map((p) => p.name)).toEqual(["typed"]);
    expect(lastToast()).toMatchObject({ kind: "error", message: "Pipeline not saved: the text does not parse" });
  });

  it("saves the stage list under a name and loads it back with fresh ids, leaving text mode", async () => {
    be.on("run_aggregation", () => ({ docs: [], elapsedMs: 1 }));
    render(<AggregationView {...target} />);
    fireEvent.change(screen.getByLabelText("Operator of stage 1"), { target: { value: "$limit" } });
    const before = screen.getByLabelText("Body of stage 1");
    fireEvent.click(screen.getByText("Save"));
    const save = screen.getAllByText("Save").at(-1)!.closest("button")!;
    expect(save).toBeDisabled();
    fireEvent.change(screen.getByLabelText("Name"), { target: { value: " top ten " } });
    await act(async () => fireEvent.click(save));
    expect(lastToast()?.message).toBe('Pipeline "top ten" saved');
    expect(readSaved("shop", "orders").map((p) => p.name)).toEqual(["top ten"]);

    // Storage that refuses the write (full) is said, not reported as saved.
    const setItem = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    fireEvent.click(screen.getByText("Save"));
    fireEvent.change(screen.getByLabelText("Name"), { target: { value: "second" } });
    await act(async () => fireEvent.click(screen.getAllByText("Save").at(-1)!.closest("button")!));
    setItem.mockRestore();
    expect(lastToast()).toMatchObject({ kind: "error", message: "Pipeline not saved: the page's storage is full or unavailable" });
    expect(readSaved("shop", "orders").map((p) => p.name)).toEqual(["top ten"]);

    fireEvent.change(screen.getByLabelText("Operator of stage 1"), { target: { value: "$count" } });
    fireEvent.click(screen.getByText("Text mode"));
    fireEvent.click(screen.getByText("Open"));
    expect(screen.getByTestId("saved-panel")).toHaveTextContent("top ten1 stage");
    fireEvent.click(screen.getByText("top ten"));
    expect(screen.queryByTestId("saved-panel")).toBeNull();
    expect(screen.getByLabelText("Body of stage 1")).toHaveValue("10");
    expect(screen.getByLabelText("Body of stage 1")).not.toBe(before);
    fireEvent.click(screen.getByText("Open"));
    fireEvent.click(screen.getByTitle("Remove"));
    expect(readSaved("shop", "orders")).toEqual([]);
    fireEvent.click(screen.getByText("Open"));
    expect(screen.getByTestId("saved-panel")).toHaveTextContent("No saved pipelines for this collection.");
  });

  it("export refuses a writing pipeline and hands any other to the export dialog", async () => {
    be.on("run_aggregation", () => ({ docs: [], elapsedMs: 1 }));
    const onExport = vi.fn();
    render(<AggregationView {...target} onExportFull={onExport} />);
    await act(async () => {
      fireEvent.click(screen.getByText("Run"));
      await flush();
    });
    fireEvent.click(screen.getByText("Export full result"));
    await act(flush);
    expect(onExport).toHaveBeenCalledWith(target, expect.stringContaining("$match"));
    fireEvent.click(screen.getByText("← Back to pipeline"));
    fireEvent.change(screen.getByLabelText("Operator of stage 1"), { target: { value: "$out" } });
    await act(async () => {
      fireEvent.click(screen.getByText("Run"));
      await flush();
    });
    act(() => useAppStore.getState().resolveConfirm(true));
    await act(flush);
    fireEvent.click(screen.getByText("Export full result"));
    await act(flush);
    expect(onExport).toHaveBeenCalledTimes(1);
    expect(lastToast()?.message).toMatch(/cannot be exported/);
  });
});
