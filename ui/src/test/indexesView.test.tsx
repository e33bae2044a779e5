import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { liveText, setLanguage } from "../frame/i18n";
import { act, cleanup, fireEvent, render, screen, within } from "./library";
import { useAppStore } from "../frame/store/appStore";
import { emptyForm, keysText, optionsText, ttlDigits } from "../indexes/indexForm";
import type { IndexInfo } from "../indexes/IndexesView";
import { FakeBackend, flush } from "./fakeBackend";
import { useViewContext } from "../copilot/viewContext";

vi.mock("../query", async (orig) => ({
  ...(await orig<typeof import("../query")>()),
  QueryEditor: ({ value, onChange, ariaLabel }: { value: string; onChange?: (t: string) => void; ariaLabel?: string }) => (
    <textarea aria-label={ariaLabel} value={value} onChange={(e) => onChange?.(e.target.value)} />
  ),
}));
const { IndexesView } = await import("../indexes/IndexesView");

const target = { connId: "c1", db: "shop", coll: "orders" };
const index = (p: Partial<IndexInfo>): IndexInfo => ({
  name: "x",
  keys: {},
  unique: false,
  sparse: false,
  hidden: false,
  ttlSeconds: null,
  partialFilter: null,
  kind: "regular",
  size: null,
  ops: null,
  since: null,
  raw: "{}",
  ...p,
});
const LIST = [
  index({ name: "_id_", keys: { _id: 1 }, size: 4096, ops: 12, since: { $date: "2026-01-02T03:04:05Z" } }),
  index({ name: "status_1_loc_2dsphere", keys: { status: 1, loc: "2dsphere" }, unique: true, hidden: true, ttlSeconds: 3600, partialFilter: { a: 1 } }),
];

let be: FakeBackend;
const initialApp = useAppStore.getState();
beforeEach(() => {
  be = new FakeBackend().on("list_indexes", () => LIST);
  useAppStore.setState(initialApp, true);
});
afterEach(() => {
  be.dispose();
  cleanup();
  setLanguage("en");
});

describe("create-index texts", () => {
  it("keys: bare numbers, strings quoted, blank rows left out", () => {
    expect(keysText([{ field: " a ", type: "1" }, { field: "", type: "-1" }, { field: "loc", type: "2dsphere" }])).toBe(
      '{ "a": 1, "loc": "2dsphere" }',
    );
    expect(keysText([{ field: "b", type: "-1" }])).toBe('{ "b": -1 }');
    expect(keysText([{ field: "  ", type: "1" }])).toBeNull();
  });

  it("options in their order, none at all when nothing is set", () => {
    expect(optionsText(emptyForm())).toBeUndefined();
    expect(ttlDigits("36a00")).toBe("3600");
    expect(
      optionsText({ ...emptyForm(), name: " n ", unique: true, sparse: true, hidden: true, ttl: "3600", partial: " { a: { $gt: 1 } } ", collation: "{ locale: 'pt' }" }),
    ).toBe('{ name: "n", unique: true, sparse: true, hidden: true, expireAfterSeconds: 3600, partialFilterExpression: { a: { $gt: 1 } }, collation: { locale: \'pt\' } }');
  });

  it("a line comment ending a typed option does not swallow the options after it", () => {
    expect(optionsText({ ...emptyForm(), partial: "{ a: { $gt: 1 } } // recent only", collation: "{ locale: 'pt' } // pt" })).toBe(
      "{ partialFilterExpression: { a: { $gt: 1 } } // recent only\n, collation: { locale: 'pt' } // pt\n }",
    );
  });
});

describe("indexes tab", () => {
  it("lists sizes, usage, key chips and badges; _id_ has no actions; read-only shows none", async () => {
    render(<IndexesView {...target} />);
    await act(flush);
    const [idRow, other] = screen.getAllByTestId("index-row");
    expect(idRow).toHaveTextContent("4.0 KB");
    expect(idRow).toHaveTextContent("12 ops");
    expect(idRow).toHaveTextContent(/since /);
    expect(within(idRow).queryByTitle("Delete")).toBeNull();
    expect(other).toHaveTextContent('status 1loc "2dsphere"');
    expect(other).toHaveTextContent("—");
    for (const badge of ["unique", "hidden", "TTL 3,600s", "partial"]) expect(within(other).getByText(badge)).toBeInTheDocument();
    expect(within(other).getByTitle("Make visible")).toBeInTheDocument();
    cleanup();
    render(<IndexesView {...target} readOnly />);
    await act(flush);
    expect(screen.queryByText("Create index")).toBeNull();
    expect(screen.queryByTitle("Delete")).toBeNull();
  });

  it("a key pattern such as {b: 1, \"2\": -1} shows in its stored order, in the chips and the details", async () => {
    // As list_indexes writes it: the keys as an object (which lists "2" first), the index document as text.
    const stored = '{"v":{"$numberInt":"2"},"key":{"b":{"$numberInt":"1"},"2":{"$numberInt":"-1"}},"name":"b_1_2_-1"}';
    be.on("list_indexes", () => JSON.parse(`[{"name":"b_1_2_-1","keys":{"b":1,"2":-1},"raw":${JSON.stringify(stored)}}]`));
    render(<IndexesView {...target} />);
    await act(flush);
    const [row] = screen.getAllByTestId("index-row");
    expect(row).toHaveTextContent("b_1_2_-1b 12 -1");
    fireEvent.click(within(row).getByText("b_1_2_-1"));
    expect(screen.getByRole("textbox")).toHaveValue('{\n  v: 2,\n  key: {\n    b: 1,\n    "2": -1\n  },\n  name: "b_1_2_-1"\n}');
  });

  it("a failed list keeps its error and words it in the language chosen after it", async () => {
    be.on("list_indexes", () => Promise.reject({ code: "mongo.unauthorized", params: {} }));
    render(<IndexesView {...target} tabId="t1" />);
    await act(flush);
    expect(screen.getByRole("alert")).toHaveTextContent("Not authorized to perform this operation");
    act(() => setLanguage("es"));
    expect(screen.getByRole("alert")).toHaveTextContent("Sin permiso para esta operación");
    expect(useViewContext.getState().parts.t1.indexes).toEqual({ error: expect.any(String) });
  });

  it("drop asks for the index name, drops, reloads and reports the change, the focus kept on the list", async () => {
    be.on("drop_index", () => (be.on("list_indexes", () => LIST.slice(0, 1)), null));
    const changed = vi.fn();
    render(<IndexesView {...target} onChanged={changed} />);
    await act(flush);
    act(() => screen.getByTitle("Delete").focus());
    fireEvent.click(screen.getByTitle("Delete"));
    const req = useAppStore.getState().confirmRequest!;
    expect(req).toMatchObject({ title: "Drop index", confirmText: "Drop index", danger: true });
    expect(req.challenge).toEqual({ question: "Type the name of the index that will be deleted:", answer: "status_1_loc_2dsphere" });
    await act(async () => {
      useAppStore.getState().resolveConfirm(true);
      await flush();
      await flush();
    });
    expect(be.callsOf("drop_index")[0].args).toMatchObject({ ...target, name: "status_1_loc_2dsphere" });
    expect(be.callsOf("list_indexes")).toHaveLength(2);
    expect(changed).toHaveBeenCalledTimes(1);
    // The dropped row went with the focused button: the row now in its place (here the last) takes it.
    expect(screen.queryByTitle("Delete")).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "_id_" }));
  });

  it("unhide calls set_index_hidden with the negation; a failure is an error toast", async () => {
    be.on("set_index_hidden", () => null);
    render(<IndexesView {...target} />);
    await act(flush);
    await act(async () => {
      fireEvent.click(screen.getByTitle("Make visible"));
      await flush();
    });
    expect(be.callsOf("set_index_hidden")[0].args).toMatchObject({ name: "status_1_loc_2dsphere", hidden: false });
    expect(useAppStore.getState().toasts.map((t) => liveText(t.message)).at(-1)).toBe("Index status_1_loc_2dsphere is visible");
    be.on("set_index_hidden", () => Promise.reject({ code: "mongo.command", params: { codeName: "CommandNotFound" } }));
    await act(async () => {
      fireEvent.click(screen.getByTitle("Make visible"));
      await flush();
    });
    expect(useAppStore.getState().toasts.at(-1)).toMatchObject({ kind: "error" });
  });

  it("create sends no options when none are set and keeps the dialog open on an error", async () => {
    let fail = true;
    be.on("create_index", () => (fail ? Promise.reject({ code: "parse.expectedObject", params: { found: "Int32", line: 1, col: 30 } }) : "a_1"));
    render(<IndexesView {...target} />);
    await act(flush);
    fireEvent.click(screen.getByText("Create index"));
    const dialog = screen.getByTestId("create-index-dialog");
    const submit = within(dialog).getAllByText("Create index").at(-1)!.closest("button")!;
    expect(submit).toBeDisabled();
    fireEvent.change(within(dialog).getByLabelText("Fields 1"), { target: { value: "a" } });
    await act(async () => {
      fireEvent.click(submit);
      await flush();
    });
    expect(be.callsOf("create_index")[0].args).toEqual({ ...target, keys: '{ "a": 1 }' });
    expect(within(dialog).getByRole("alert")).toHaveTextContent("Int32");
    fail = false;
    await act(async () => {
      fireEvent.click(submit);
      await flush();
    });
    expect(screen.queryByTestId("create-index-dialog")).toBeNull();
    expect(useAppStore.getState().toasts.map((t) => liveText(t.message)).at(-1)).toBe("Index a_1 created");
  });
});

describe("indexes tab reloads", () => {
  it("when its connection's refresh counter changes", async () => {
    render(<IndexesView {...target} />);
    await act(flush);
    act(() => useAppStore.getState().refresh("other"));
    act(() => useAppStore.getState().refresh("c1"));
    await act(flush);
    expect(be.callsOf("list_indexes")).toHaveLength(2);
  });

  it("a list that answers after a newer one does not bring a dropped index back", async () => {
    be.on("list_indexes", () => new Promise(() => {}));
    render(<IndexesView {...target} tabId="t1" />);
    await act(flush);
    fireEvent.click(screen.getByTitle("Refresh"));
    await act(flush);
    const [older, newer] = be.callsOf("list_indexes");
    await act(async () => {
      be.reply(newer.id, true, [LIST[0]]);
      be.reply(older.id, true, LIST);
      await flush();
    });
    expect(screen.queryByText("status_1_loc_2dsphere")).toBeNull();
    expect(useViewContext.getState().parts.t1.indexes).toEqual({ indexes: [{ name: "_id_", keys: { _id: 1 }, kind: "regular", sizeBytes: 4096, usageOps: 12 }] });
  });
});

describe("index details", () => {
  it("show the stored document exactly: 64-bit digits, a double's fraction, NumberLong keys, key order", async () => {
    // The canonical text list_indexes gives for this index.
    const raw =
      '{"v":{"$numberInt":"2"},"key":{"b":{"$numberInt":"1"},"2024":{"$numberLong":"-1"}},"name":"b_1_2024_-1",' +
      '"partialFilterExpression":{"n":{"$gt":{"$numberLong":"9007199254740993"}},"d":{"$lt":{"$numberDouble":"5.0"}}}}';
    be.on("list_indexes", () => [index({ name: "b_1_2024_-1", raw })]);
    render(<IndexesView {...target} />);
    await act(flush);
    fireEvent.click(screen.getByText("b_1_2024_-1"));
    expect((within(screen.getByRole("dialog")).getByRole("textbox") as HTMLTextAreaElement).value).toBe(
      [
        "{",
        "  v: 2,",
        "  key: {",
        "    b: 1,",
        '    "2024": NumberLong("-1")',
        "  },",
        '  name: "b_1_2024_-1",',
        "  partialFilterExpression: {",
        "    n: {",
        '      $gt: NumberLong("9007199254740993")',
        "    },",
        "    d: {",
        "      $lt: 5.0",
        "    }",
        "  }",
        "}",
      ].join("\n"),
    );
  });
});
