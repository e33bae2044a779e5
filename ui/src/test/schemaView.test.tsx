import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen, within } from "./library";
import { useAppStore } from "../frame/store/appStore";
import { listFields } from "../query";
import { filterForValue, percentText, type FieldInfo, type TypeInfo } from "../schema/schemaText";
import { SchemaView } from "../schema/SchemaView";
import { FakeBackend, flush } from "./fakeBackend";
import { useViewContext } from "../copilot/viewContext";
import { setLanguage } from "../frame/i18n";

const target = { connId: "c1", db: "shop", coll: "people" };
const type = (p: Partial<TypeInfo>): TypeInfo => ({
  name: "String",
  count: 1,
  probability: 1,
  samples: [],
  distinctCount: 0,
  distinctOverflow: false,
  min: null,
  max: null,
  avgArrayLength: null,
  maxArrayLength: null,
  ...p,
});
const field = (p: Partial<FieldInfo>): FieldInfo => ({ name: "f", path: "f", count: 1, probability: 1, types: [type({})], children: [], arrayElements: null, ...p });

const RESULT = {
  sampleCount: 3,
  elapsedMs: 8,
  fields: [
    field({
      name: "status",
      path: "status",
      count: 3,
      types: [type({ name: "String", count: 2, probability: 2 / 3, samples: ["active", "idle"], distinctCount: 2000, distinctOverflow: true }), type({ name: "Null", probability: 1 / 3 })],
    }),
    field({
      name: "a",
      path: "a",
      types: [type({ name: "Document" })],
      children: [field({ name: "b", path: "a.b", types: [type({ name: "Int32", samples: [7], distinctCount: 1, min: 7, max: 7 })] })],
    }),
    field({
      name: "tags",
      path: "tags",
      types: [type({ name: "Array", avgArrayLength: 2.25, maxArrayLength: 4 })],
      arrayElements: field({ name: "[]", path: "tags", children: [field({ name: "k", path: "tags.k" })] }),
    }),
  ],
};

let be: FakeBackend;
const initialApp = useAppStore.getState();
beforeEach(() => {
  be = new FakeBackend().on("analyze_schema", () => RESULT);
  useAppStore.setState(initialApp, true);
});
afterEach(() => {
  be.dispose();
  cleanup();
});

async function analyse() {
  await act(async () => {
    fireEvent.click(screen.getByText("Analyze schema"));
    await flush();
  });
}

describe("schema texts", () => {
  it.each([
    [1, "100%"],
    [0.995, "100%"],
    [0.4567, "45.7%"],
    [0, "0%"],
    [0.001, "0.1%"],
  ])("share %s is %s", (p, text) => expect(percentText(p)).toBe(text));

  it("writes a share in the interface language", () => {
    setLanguage("es");
    try {
      expect(percentText(0.4567)).toMatch(/^45,7\s?%$/);
    } finally {
      setLanguage("en");
    }
  });

  it("a plain key stays bare, a dotted path is quoted; the value is shell text", () => {
    expect(filterForValue("status", "active")).toBe('{ status: "active" }');
    expect(filterForValue("a.b", { $numberLong: "9007199254740993" })).toBe('{ "a.b": NumberLong("9007199254740993") }');
    expect(filterForValue("_id", { $oid: "65a000000000000000000001" })).toBe('{ _id: ObjectId("65a000000000000000000001") }');
  });
});

describe("schema view", () => {
  it("sends no filter and 1000 by default, then shows the summary and cards", async () => {
    render(<SchemaView {...target} tabId="t1" />);
    expect(screen.getByText("Analyze the collection schema")).toBeInTheDocument();
    await analyse();
    expect(be.callsOf("analyze_schema")[0].args).toEqual({ ...target, sampleSize: 1000 });
    expect(screen.getByTestId("schema-summary")).toHaveTextContent("3 documents sampled · 3 top-level fields · 8 ms");
    const status = screen.getAllByTestId("field-card")[0];
    expect(status).toHaveTextContent("present in 100% (3)");
    expect(within(status).getByTestId("type-details")).toHaveTextContent("2 occurrences as String> 2,000 distinct values");
    expect(within(status).getByTestId("type-details")).not.toHaveTextContent("min");
    fireEvent.click(within(status).getByText("Null"));
    expect(within(status).getByTestId("type-details")).toHaveTextContent(/^1 occurrence as Null$/);
  });

  it("the type bar takes each type's share as its width in every language", async () => {
    setLanguage("es");
    try {
      render(<SchemaView {...target} />);
      await act(async () => {
        fireEvent.click(screen.getByTestId("schema-analyze"));
        await flush();
      });
      const status = screen.getAllByTestId("field-card")[0];
      const widths = ["String", "Null"].map((name) => parseFloat((status.querySelector(`div[title^="${name} "]`) as HTMLElement).style.width));
      expect(widths[0]).toBeCloseTo(200 / 3);
      expect(widths[1]).toBeCloseTo(100 / 3);
    } finally {
      setLanguage("en");
    }
  });

  it("a sample click requests the tab's filter; nested and array element fields show when expanded", async () => {
    render(<SchemaView {...target} tabId="t1" />);
    await analyse();
    fireEvent.click(screen.getAllByTestId("sample-chip")[0]);
    expect(useAppStore.getState().filterRequest).toMatchObject({ tabId: "t1", filter: '{ status: "active" }' });

    fireEvent.click(screen.getByLabelText("a"));
    const nested = screen.getAllByTestId("field-card").find((c) => c.dataset.path === "a.b")!;
    expect(nested).toHaveTextContent("min 7 · max 7");
    fireEvent.click(within(nested).getByTestId("sample-chip"));
    expect(useAppStore.getState().filterRequest?.filter).toBe('{ "a.b": 7 }');

    const tags = screen.getAllByTestId("field-card").find((c) => c.dataset.path === "tags")!;
    expect(tags).toHaveTextContent("avg length 2.3 · max 4");
    fireEvent.click(screen.getByLabelText("tags"));
    expect(screen.getByText("[].k")).toBeInTheDocument();
  });

  it("a sample of the first documents says so in every language, and tells the assistant", async () => {
    be.on("analyze_schema", () => ({ ...RESULT, sampleMethod: "first" }));
    render(<SchemaView {...target} tabId="t1" />);
    await analyse();
    const summary = screen.getByTestId("schema-summary");
    expect(summary).toHaveTextContent("First 3 documents in natural order — this server cannot take a random sample · 3 top-level fields · 8 ms");
    expect(summary).not.toHaveTextContent("sampled");
    const part = useViewContext.getState().parts.t1.schema as { analyzed: { sampledFrom?: string } };
    expect(part.analyzed.sampledFrom).toMatch(/first documents in natural order, not a random sample/);
    try {
      for (const [lang, text] of [
        ["es", "Primeros 3 documentos en orden natural — este servidor no puede tomar una muestra aleatoria"],
        ["pt", "Primeiros 3 documentos em ordem natural — este servidor não consegue tirar uma amostra aleatória"],
        ["zh", "按自然顺序的前 3 个文档 — 此服务器无法随机抽样"],
      ] as const) {
        act(() => setLanguage(lang));
        expect(summary).toHaveTextContent(text);
      }
    } finally {
      act(() => setLanguage("en"));
    }
  });

  it("records the analysed paths for completion, array elements left out", async () => {
    render(<SchemaView {...target} />);
    await analyse();
    expect(listFields("shop.people")).toEqual(["a", "a.b", "status", "tags"]);
  });

  it("a failure keeps the last result under the error; the filter is sent when typed", async () => {
    render(<SchemaView {...target} />);
    await analyse();
    be.on("analyze_schema", () => Promise.reject({ code: "conn.notConnected", params: {} }));
    fireEvent.change(screen.getByLabelText(/Optional filter/), { target: { value: "{ a: 1 }" } });
    await act(async () => {
      fireEvent.keyDown(screen.getByLabelText(/Optional filter/), { key: "Enter" });
      await flush();
    });
    expect(be.callsOf("analyze_schema")[1].args).toMatchObject({ filter: "{ a: 1 }" });
    expect(screen.getByRole("alert")).toHaveTextContent("The connection was closed");
    expect(screen.getAllByTestId("field-card")).toHaveLength(3);
  });

  it("shows the newest analysis when an older one answers last, and publishes it for its tab", async () => {
    be.on("analyze_schema", () => new Promise(() => {}));
    const { unmount } = render(<SchemaView {...target} tabId="t1" />);
    expect(useViewContext.getState().parts.t1.schema).toEqual({ sampleSize: 1000, analyzed: "not analyzed yet" });
    await analyse();
    await analyse();
    const [older, newer] = be.callsOf("analyze_schema");
    await act(async () => {
      be.reply(newer.id, true, RESULT);
      be.reply(older.id, true, { ...RESULT, sampleCount: 99, fields: [] });
      await flush();
    });
    expect(screen.getByTestId("schema-summary")).toHaveTextContent("3 documents sampled");
    expect(screen.getByTestId("schema-analyze")).toBeEnabled();
    const part = useViewContext.getState().parts.t1.schema as { analyzed: { sampleCount: number; fields: unknown[] } };
    expect(part.analyzed.sampleCount).toBe(3);
    expect(part.analyzed.fields).toEqual([
      { path: "status", presence: "100%", types: "String 66.7%, Null 33.3%" },
      { path: "a", presence: "100%", types: "Document 100%" },
      { path: "a.b", presence: "100%", types: "Int32 100%" },
      { path: "tags", presence: "100%", types: "Array 100%" },
    ]);
    unmount();
    expect(useViewContext.getState().parts.t1.schema).toBeUndefined();
  });
});
