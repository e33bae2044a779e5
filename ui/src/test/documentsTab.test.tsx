import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "./library";
import { useAppStore } from "../frame/store/appStore";
import { FakeBackend, flush } from "./fakeBackend";
import { useViewContext } from "../copilot/viewContext";

// The code editor needs a real browser; a text area stands in for it.
vi.mock("../query", async (orig) => ({
  ...(await orig<typeof import("../query")>()),
  QueryEditor: ({ value, onChange, ariaLabel }: { value: string; onChange?: (t: string) => void; ariaLabel?: string }) => (
    <textarea aria-label={ariaLabel} value={value} onChange={(e) => onChange?.(e.target.value)} />
  ),
}));
const { DocumentsTab } = await import("../documents/DocumentsTab");
const { PrintedDocuments } = await import("../documents/printedDocuments");

// jsdom lays nothing out: give the table's scroller a size so that its rows are built.
function withLayout() {
  const size = vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(600);
  const width = vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(800);
  onTestFinished(() => {
    size.mockRestore();
    width.mockRestore();
  });
}

// The table's first row deleted through its button, the confirmation answered yes.
async function deleteFirstTableRow() {
  fireEvent.click(screen.getByText("Table"));
  fireEvent.click(within(screen.getAllByTestId("table-row")[0]).getByTitle("Delete"));
  await act(flush);
  await act(async () => {
    useAppStore.getState().confirmRequest!.resolve(true);
    await flush();
  });
}

// The count is shown once the page has been painted.
const painted = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));

const target = { connId: "c1", db: "shop", coll: "orders" };
const docs = (n: number, tag: string) => Array.from({ length: n }, (_, i) => ({ _id: { $numberInt: String(i) }, tag }));

describe("documents tab", () => {
  let backend: FakeBackend;
  beforeEach(() => {
    localStorage.clear();
    backend = new FakeBackend();
  });
  afterEach(() => {
    cleanup();
    backend.dispose();
  });

  it("drops the reply of a find that a newer one superseded", async () => {
    backend.on("count_documents", () => ({ count: 500, estimated: false }));
    render(<DocumentsTab tabId="t1" target={target} readOnly={false} />);
    await act(flush);
    const opening = backend.callsOf("find_documents")[0];

    // A second find while the first is still out; it answers first.
    // The Find button waits while a page loads; Enter in the filter does not.
    fireEvent.change(screen.getByTestId("query-filter"), { target: { value: "{ a: 1 }" } });
    fireEvent.keyDown(screen.getByTestId("query-filter"), { key: "Enter" });
    await act(flush);
    const newer = backend.callsOf("find_documents")[1];
    expect((newer.args.query as { filter: string }).filter).toBe("{ a: 1 }");
    await act(async () => {
      backend.reply(newer.id, true, { docs: docs(3, "new"), elapsedMs: 1 });
      await flush();
    });
    await act(async () => {
      backend.reply(opening.id, true, { docs: docs(20, "old"), elapsedMs: 1 });
      await flush();
    });
    await act(painted);
    expect(screen.getByTestId("range").textContent).toBe("1–3 of 500");
    expect(screen.getByTestId("documents-tab").dataset.loading).toBeUndefined();
    // Only the newest request asked for a count.
    expect(backend.callsOf("count_documents")).toHaveLength(1);
  });

  it("cancels the find in flight through its job id", async () => {
    backend.on("count_documents", () => ({ count: 0, estimated: true })).on("cancel_job", () => true);
    render(<DocumentsTab tabId="t1" target={target} readOnly={false} />);
    await act(flush);
    const find = backend.callsOf("find_documents")[0];
    expect(typeof find.args.jobId).toBe("string");
    const spinning = () => screen.getByTestId("refresh").querySelector(".animate-spin");
    expect(spinning()).not.toBeNull();
    fireEvent.click(screen.getByTestId("cancel-find"));
    await act(flush);
    expect(backend.callsOf("cancel_job").map((c) => c.args.jobId)).toEqual([find.args.jobId]);
    await act(async () => {
      backend.reply(find.id, false, { code: "job.cancelled", params: {}, detail: null });
      await flush();
    });
    expect(screen.getByRole("alert").textContent).toMatch(/cancelled/i);
    expect(screen.queryByTestId("cancel-find")).toBeNull();
    expect(spinning()).toBeNull();
  });

  it("pages with the limit and skip of the query and keeps the first page's count", async () => {
    backend
      .on("find_documents", (args) => {
        const q = args.query as { limit: number };
        return { docs: docs(q.limit, "x"), elapsedMs: 1 };
      })
      .on("count_documents", () => ({ count: 130, estimated: false }));
    render(<DocumentsTab tabId="t1" target={target} readOnly={false} />);
    await act(flush);
    fireEvent.click(screen.getByTestId("options-button"));
    fireEvent.change(screen.getByTestId("query-skip"), { target: { value: "10" } });
    fireEvent.change(screen.getByTestId("query-limit"), { target: { value: "50" } });
    fireEvent.click(screen.getByTestId("find-button"));
    // The count follows the find's answer; on a busy machine it may take more than a turn or two.
    await waitFor(() => expect(screen.getByTestId("range").textContent).toBe("1–20 of 50"));
    for (let i = 0; i < 2; i++) {
      fireEvent.click(screen.getByTestId("next-page"));
      await act(flush);
      await act(flush);
    }
    expect(screen.getByTestId("range").textContent).toBe("41–50 of 50");
    expect(screen.getByTestId("next-page")).toBeDisabled();
    const last = backend.callsOf("find_documents").at(-1)!.args.query as { skip: number; limit: number };
    expect(last).toMatchObject({ skip: 50, limit: 10 });
    expect(backend.callsOf("count_documents")).toHaveLength(2);
  });

  it("keeps the first page's count when the next page is asked for before the count comes back", async () => {
    backend.on("find_documents", (args) => ({ docs: docs((args.query as { limit: number }).limit, "x"), elapsedMs: 1 }));
    render(<DocumentsTab tabId="t1" target={target} readOnly={false} />);
    await act(flush);
    await act(flush);
    const count = backend.callsOf("count_documents")[0];
    fireEvent.click(screen.getByTestId("next-page"));
    await act(flush);
    await act(async () => {
      backend.reply(count.id, true, { count: 45, estimated: false });
      await flush();
    });
    await act(painted);
    expect(screen.getByTestId("range").textContent).toBe("21–40 of 45");
  });

  it("counts again when a later page is refreshed after a delete", async () => {
    withLayout();
    let total = 45;
    backend
      .on("find_documents", (args) => ({ docs: docs(Math.min((args.query as { limit: number }).limit, total - 20), "x"), elapsedMs: 1 }))
      .on("count_documents", () => ({ count: total, estimated: false }))
      .on("delete_document", () => {
        total--;
        return 1;
      });
    render(<DocumentsTab tabId="t1" target={target} readOnly={false} />);
    await waitFor(() => expect(screen.getByTestId("range").textContent).toBe("1–20 of 45"));
    fireEvent.click(screen.getByTestId("next-page"));
    await waitFor(() => expect(screen.getByTestId("range").textContent).toBe("21–40 of 45"));
    await deleteFirstTableRow();
    await waitFor(() => expect(screen.getByTestId("range").textContent).toBe("21–40 of 44"));
  });

  it("refreshes a newer query from its first page, not from the page number of the earlier one on show", async () => {
    backend
      .on("find_documents", (args) => {
        const q = args.query as { filter?: string; limit: number };
        if (q.filter) throw { code: "mongo.network", params: {}, detail: "reset" };
        return { docs: docs(q.limit, "x"), elapsedMs: 1 };
      })
      .on("count_documents", () => ({ count: 100, estimated: false }));
    render(<DocumentsTab tabId="t1" target={target} readOnly={false} />);
    await waitFor(() => expect(screen.getByTestId("range").textContent).toBe("1–20 of 100"));
    fireEvent.click(screen.getByTestId("next-page"));
    await waitFor(() => expect(screen.getByTestId("range").textContent).toBe("21–40 of 100"));
    // A newer query fails for a passing reason; the page below is the earlier query's page 2.
    fireEvent.change(screen.getByTestId("query-filter"), { target: { value: "{ a: 1 }" } });
    fireEvent.click(screen.getByTestId("find-button"));
    await act(flush);
    await act(flush);
    expect(screen.getByTestId("earlier-page")).toBeInTheDocument();
    fireEvent.click(screen.getByTestId("refresh"));
    await act(flush);
    expect(backend.callsOf("find_documents").at(-1)!.args.query).toMatchObject({ filter: "{ a: 1 }", skip: 0 });
  });

  it("offers no next page after a short page, though documents went away since the count", async () => {
    let total = 45;
    backend
      .on("find_documents", (args) => {
        const q = args.query as { skip: number; limit: number };
        return { docs: docs(Math.max(0, Math.min(q.limit, total - q.skip)), "x"), elapsedMs: 1 };
      })
      .on("count_documents", () => ({ count: total, estimated: false }));
    render(<DocumentsTab tabId="t1" target={target} readOnly={false} />);
    await waitFor(() => expect(screen.getByTestId("range").textContent).toBe("1–20 of 45"));
    fireEvent.click(screen.getByTestId("next-page"));
    await waitFor(() => expect(screen.getByTestId("range").textContent).toBe("21–40 of 45"));
    total = 43; // another client deleted two
    fireEvent.click(screen.getByTestId("next-page"));
    await waitFor(() => expect(screen.getByTestId("range").textContent).toBe("41–43 of 45"));
    expect(screen.getByTestId("next-page")).toBeDisabled();
  });

  it("steps back to the last page when a delete empties the page on show", async () => {
    withLayout();
    let total = 41;
    backend
      .on("find_documents", (args) => {
        const q = args.query as { skip: number; limit: number };
        return { docs: docs(Math.max(0, Math.min(q.limit, total - q.skip)), "x"), elapsedMs: 1 };
      })
      .on("count_documents", () => ({ count: total, estimated: false }))
      .on("delete_document", () => {
        total--;
        return 1;
      });
    render(<DocumentsTab tabId="t1" target={target} readOnly={false} />);
    await waitFor(() => expect(screen.getByTestId("range").textContent).toBe("1–20 of 41"));
    for (const range of ["21–40 of 41", "41–41 of 41"]) {
      fireEvent.click(screen.getByTestId("next-page"));
      await waitFor(() => expect(screen.getByTestId("range").textContent).toBe(range));
    }
    await deleteFirstTableRow();
    await waitFor(() => expect(screen.getByTestId("range").textContent).toBe("21–40 of 40"));
    expect(screen.queryByText("The collection is empty. Insert or import data.")).toBeNull();
  });

  it("never pages past the query's limit while the count is unknown", async () => {
    backend.on("find_documents", (args) => ({ docs: docs((args.query as { limit: number }).limit, "x"), elapsedMs: 1 }));
    // The count never answers (a slow server, or one that refused it).
    render(<DocumentsTab tabId="t1" target={target} readOnly={false} />);
    await act(flush);
    fireEvent.click(screen.getByTestId("options-button"));
    fireEvent.change(screen.getByTestId("query-limit"), { target: { value: "40" } });
    fireEvent.click(screen.getByTestId("find-button"));
    await act(flush);
    await act(flush);
    fireEvent.click(screen.getByTestId("next-page"));
    await act(flush);
    await act(flush);
    expect(screen.getByTestId("range").textContent).toBe("21–40 of …");
    expect(screen.getByTestId("next-page")).toBeDisabled();
  });

  it("refuses a count field that is not a whole number and sends nothing", async () => {
    backend.on("find_documents", () => ({ docs: [], elapsedMs: 1 })).on("count_documents", () => ({ count: 0, estimated: true }));
    render(<DocumentsTab tabId="t1" target={target} readOnly={false} />);
    await act(flush);
    const before = backend.callsOf("find_documents").length;
    fireEvent.click(screen.getByTestId("options-button"));
    fireEvent.change(screen.getByTestId("query-limit"), { target: { value: "-5" } });
    fireEvent.click(screen.getByTestId("find-button"));
    await act(flush);
    expect(backend.callsOf("find_documents")).toHaveLength(before);
    expect(screen.getByRole("alert").textContent).toContain("Limit");
    expect(screen.getByTestId("query-limit")).toHaveAttribute("aria-invalid", "true");
  });

  it("shows a failed find's error and keeps the filter text", async () => {
    backend
      .on("find_documents", (args) => {
        if ((args.query as { filter?: string }).filter) throw { code: "parse.expectedField", params: { found: "}", line: "1", col: "3" }, detail: null };
        return { docs: docs(2, "x"), elapsedMs: 1 };
      })
      .on("count_documents", () => ({ count: 2, estimated: true }));
    render(<DocumentsTab tabId="t1" target={target} readOnly={false} />);
    await act(flush);
    fireEvent.change(screen.getByTestId("query-filter"), { target: { value: "{a:}" } });
    fireEvent.click(screen.getByTestId("find-button"));
    await act(flush);
    await act(flush);
    expect(screen.getByRole("alert").textContent).toMatch(/Expected a field name/);
    expect(screen.getByTestId("query-filter")).toHaveValue("{a:}");
    // The earlier page stays below the error with its own range, marked as the earlier query's.
    await act(painted);
    expect(screen.getByTestId("range").textContent).toBe("1–2 of ~2");
    expect(screen.getByTestId("earlier-page")).toBeInTheDocument();
  });

  it("reads an empty page as empty, not as a range", async () => {
    backend.on("find_documents", () => ({ docs: [], elapsedMs: 1 })).on("count_documents", () => ({ count: 0, estimated: false }));
    render(<DocumentsTab tabId="t1" target={target} readOnly={false} />);
    await act(flush);
    await act(flush);
    expect(screen.getByTestId("range").textContent).toBe("No documents");
  });

  it("runs another screen's filter request with the typed options kept, and records it in history", async () => {
    backend.on("find_documents", () => ({ docs: docs(1, "x"), elapsedMs: 1 })).on("count_documents", () => ({ count: 1, estimated: false }));
    render(<DocumentsTab tabId="t1" target={target} readOnly={false} />);
    await act(flush);
    fireEvent.click(screen.getByTestId("options-button"));
    fireEvent.change(screen.getByTestId("query-sort"), { target: { value: "{ a: -1 }" } });
    await act(async () => {
      useAppStore.getState().requestFilter("other-tab", "{ ignored: 1 }");
      await flush();
    });
    const before = backend.callsOf("find_documents").length;
    expect(before).toBe(1);
    await act(async () => {
      useAppStore.getState().requestFilter("t1", "{ b: 2 }");
      await flush();
    });
    const sent = backend.callsOf("find_documents").at(-1)!.args.query;
    expect(sent).toMatchObject({ filter: "{ b: 2 }", sort: "{ a: -1 }" });
    expect(screen.getByTestId("query-filter")).toHaveValue("{ b: 2 }");
    const stored = JSON.parse(localStorage.getItem("qndx.history.shop.orders")!);
    expect(stored[0]).toMatchObject({ filter: "{ b: 2 }", sort: "{ a: -1 }" });
  });

  it("offers no edit on a projected page, whose documents are only part of the stored ones", async () => {
    withLayout();
    backend
      .on("find_documents", (args) => {
        const q = args.query as { projection?: string; filter?: string };
        if (q.filter === "{ bad: }") throw { code: "parse.expectedValue", params: {}, detail: null };
        return { docs: q.projection ? [{ _id: 1 }] : [{ _id: 1, a: 1 }], elapsedMs: 1 };
      })
      .on("count_documents", () => ({ count: 1, estimated: false }));
    render(<DocumentsTab tabId="t1" target={target} readOnly={false} />);
    await act(flush);
    fireEvent.click(screen.getByText("Table"));
    expect(screen.queryAllByTitle("Edit").length).toBeGreaterThan(0);
    fireEvent.click(screen.getByTestId("options-button"));
    fireEvent.change(screen.getByTestId("query-project"), { target: { value: "{ a: 1 }" } });
    fireEvent.click(screen.getByTestId("find-button"));
    await act(flush);
    await act(flush);
    expect(screen.queryAllByTitle("Edit")).toHaveLength(0);
    expect(screen.queryAllByTitle("Clone").length).toBeGreaterThan(0);

    // A newer query without projection fails: the projected page stays, and so does the refusal.
    fireEvent.change(screen.getByTestId("query-project"), { target: { value: "" } });
    fireEvent.change(screen.getByTestId("query-filter"), { target: { value: "{ bad: }" } });
    fireEvent.click(screen.getByTestId("find-button"));
    await act(flush);
    await act(flush);
    expect(screen.getByRole("alert")).toBeInTheDocument();
    expect(screen.queryAllByTitle("Edit")).toHaveLength(0);
  });

  it("keeps a newer editor open when a cancelled editor's save finishes late", async () => {
    withLayout();
    backend.on("find_documents", () => ({ docs: [{ _id: 1, a: 1 }, { _id: 2, a: 2 }], elapsedMs: 1 })).on("count_documents", () => ({ count: 2, estimated: false }));
    render(<DocumentsTab tabId="t1" target={target} readOnly={false} />);
    await act(flush);
    fireEvent.click(screen.getByText("Table"));
    fireEvent.click(screen.getAllByTitle("Edit")[0]);
    fireEvent.click(screen.getByTestId("editor-save"));
    await act(flush);
    const save = backend.callsOf("replace_document")[0];
    fireEvent.click(within(screen.getByTestId("document-editor")).getByText("Cancel"));
    const second = screen.getAllByTestId("table-row")[1];
    fireEvent.mouseEnter(second);
    fireEvent.click(within(second).getByTitle("Edit"));
    const box = within(screen.getByTestId("document-editor")).getByRole("textbox");
    fireEvent.change(box, { target: { value: "{ _id: 2, a: 'typed' }" } });
    await act(async () => {
      backend.reply(save.id, true, null);
      await flush();
    });
    expect(screen.getByTestId("document-editor")).toBeInTheDocument();
    expect(within(screen.getByTestId("document-editor")).getByRole("textbox")).toHaveValue("{ _id: 2, a: 'typed' }");
  });

  it("asks before Esc, Cancel or a click beside the editor throws away what was typed", async () => {
    withLayout();
    useAppStore.setState({ confirmRequest: null });
    backend.on("find_documents", () => ({ docs: [{ _id: 1, a: 1 }], elapsedMs: 1 })).on("count_documents", () => ({ count: 1, estimated: false }));
    render(<DocumentsTab tabId="t1" target={target} readOnly={false} />);
    await act(flush);
    fireEvent.click(screen.getByText("Table"));
    // Unchanged: closes at once.
    fireEvent.click(screen.getAllByTitle("Edit")[0]);
    fireEvent.click(within(screen.getByTestId("document-editor")).getByText("Cancel"));
    await act(flush);
    expect(screen.queryByTestId("document-editor")).toBeNull();
    expect(useAppStore.getState().confirmRequest).toBeNull();

    fireEvent.click(screen.getAllByTitle("Edit")[0]);
    const box = within(screen.getByTestId("document-editor")).getByRole("textbox");
    fireEvent.change(box, { target: { value: "{ _id: 1, a: 'typed' }" } });
    for (const leave of [
      () => fireEvent.keyDown(box, { key: "Escape" }),
      () => fireEvent.click(within(screen.getByTestId("document-editor")).getByText("Cancel")),
      () => fireEvent.mouseDown(screen.getByTestId("document-editor").parentElement!, { button: 0 }),
    ]) {
      leave();
      await act(flush);
      expect(useAppStore.getState().confirmRequest?.title).toBe("Discard changes?");
      await act(async () => {
        useAppStore.getState().confirmRequest!.resolve(false);
        await flush();
      });
      expect(within(screen.getByTestId("document-editor")).getByRole("textbox")).toHaveValue("{ _id: 1, a: 'typed' }");
    }
    fireEvent.click(within(screen.getByTestId("document-editor")).getByText("Cancel"));
    await act(flush);
    await act(async () => {
      useAppStore.getState().confirmRequest!.resolve(true);
      await flush();
    });
    expect(screen.queryByTestId("document-editor")).toBeNull();
    expect(backend.callsOf("replace_document")).toHaveLength(0);
  });

  it("edits, saves and deletes a document in its stored key order, which the find's objects lost", async () => {
    withLayout();
    const stored = '{"_id":{"b":{"$numberInt":"1"},"0":{"$numberInt":"2"}},"name":"x","2024":{"$numberInt":"5"},"2023":{"$numberInt":"4"}}';
    backend
      .on("find_documents", () => ({ docs: [JSON.parse(stored)], orderedTexts: [[0, stored]], elapsedMs: 1 }))
      .on("count_documents", () => ({ count: 1, estimated: false }))
      .on("replace_document", () => null)
      .on("delete_document", () => 1);
    render(<DocumentsTab tabId="t1" target={target} readOnly={false} />);
    await act(flush);
    fireEvent.click(screen.getByText("Table"));
    fireEvent.click(screen.getAllByTitle("Edit")[0]);
    const box = within(screen.getByTestId("document-editor")).getByRole("textbox") as HTMLTextAreaElement;
    expect(box.value).toBe('{\n  _id: {\n    b: 1,\n    "0": 2\n  },\n  name: "x",\n  "2024": 5,\n  "2023": 4\n}');
    fireEvent.click(screen.getByTestId("editor-save"));
    await act(flush);
    const idText = '"id":{"b":{"$numberInt":"1"},"0":{"$numberInt":"2"}}';
    expect(backend.callsOf("replace_document")[0].raw).toContain(idText);
    expect(backend.callsOf("replace_document")[0].args.document).toBe(box.value);

    fireEvent.mouseEnter(screen.getAllByTestId("table-row")[0]);
    fireEvent.click(within(screen.getAllByTestId("table-row")[0]).getByTitle("Delete"));
    await act(flush);
    const confirm = useAppStore.getState().confirmRequest!;
    expect(confirm.message).toContain('{\n  b: 1,\n  "0": 2\n}');
    await act(async () => {
      confirm.resolve(true);
      await flush();
    });
    expect(backend.callsOf("delete_document")[0].raw).toContain(idText);
  });

  it("offers no edit or clone of a document the page does not hold whole, and says why", async () => {
    withLayout();
    // As the back end writes {_id: 1, a: 1, a: 2}: one value for "a", the document named in notEditable.
    const merged = '{"_id":{"$numberInt":"1"},"a":{"$numberInt":"2"}}';
    backend
      .on("find_documents", () => ({ docs: [JSON.parse(merged), { _id: { $numberInt: "2" } }], orderedTexts: [[0, merged]], notEditable: [0], elapsedMs: 1 }))
      .on("count_documents", () => ({ count: 2, estimated: false }));
    render(<DocumentsTab tabId="t1" target={target} readOnly={false} />);
    await act(flush);
    fireEvent.click(screen.getByText("Table"));
    const [locked, plain] = screen.getAllByTestId("table-row");
    const reason = "Not editable here: a field name occurs twice (or is not valid text), and saving would change the document.";
    expect(within(locked).queryByTitle("Edit")).toBeNull();
    expect(within(locked).queryByTitle("Clone")).toBeNull();
    expect(within(locked).getByTitle("Delete")).toBeTruthy();
    fireEvent.mouseEnter(plain);
    expect(within(plain).getByTitle("Edit")).toBeTruthy();
    // The lock, a double click on the row and Enter each tell the reason; no editor opens.
    useAppStore.setState({ toasts: [] });
    fireEvent.click(within(locked).getByTitle(reason));
    fireEvent.doubleClick(locked);
    fireEvent.keyDown(locked, { key: "Enter" });
    await act(flush);
    expect(screen.queryByTestId("document-editor")).toBeNull();
    const toasts = useAppStore.getState().toasts.map((t) => (typeof t.message === "function" ? t.message() : t.message));
    expect(toasts).toEqual([reason, reason, reason]);
  });

  it("says how many documents of a failed insert went in, so that they are not saved twice", async () => {
    backend
      .on("find_documents", () => ({ docs: [], elapsedMs: 1 }))
      .on("count_documents", () => ({ count: 0, estimated: false }))
      .on("insert_documents", () => {
        throw { code: "mongo.duplicateKey", params: { inserted: "2" }, detail: "E11000" };
      });
    render(<DocumentsTab tabId="t1" target={target} readOnly={false} />);
    await act(flush);
    fireEvent.click(screen.getByTestId("add-data"));
    fireEvent.click(screen.getByTestId("insert-document"));
    fireEvent.change(within(screen.getByTestId("document-editor")).getByRole("textbox"), { target: { value: "[{a: 1}, {a: 2}, {_id: 1}]" } });
    fireEvent.click(screen.getByTestId("editor-save"));
    await act(flush);
    await act(flush);
    const editor = screen.getByTestId("document-editor");
    expect(within(editor).getByRole("alert").textContent).toContain("Duplicate key");
    expect(within(editor).getByTestId("partly-inserted").textContent).toBe("The 2 documents before it were inserted: remove them before saving again");
  });

  it("hides the write controls of a read-only collection", async () => {
    backend.on("find_documents", () => ({ docs: [], elapsedMs: 1 })).on("count_documents", () => ({ count: 0, estimated: true }));
    render(<DocumentsTab tabId="t1" target={target} readOnly />);
    await act(flush);
    expect(screen.queryByTestId("add-data")).toBeNull();
    expect(screen.queryByTestId("bulk-delete-button")).toBeNull();
    expect(screen.getByText("The collection is empty. Insert or import data.")).toBeInTheDocument();
  });

  it("tells the view context what it shows and takes its part away when it closes", async () => {
    backend.on("find_documents", () => ({ docs: docs(2, "x"), elapsedMs: 3.4 })).on("count_documents", () => ({ count: 2, estimated: false }));
    const { unmount } = render(<DocumentsTab tabId="t1" target={target} readOnly />);
    await act(flush);
    await act(flush);
    await act(painted);
    fireEvent.change(screen.getByTestId("query-filter"), { target: { value: "{ a: 1 }" } });
    expect(useViewContext.getState().parts.t1.documents).toEqual({
      appliedQuery: {},
      typedButNotRun: { filter: "{ a: 1 }" },
      page: 1,
      pageSize: 20,
      showing: "1–2",
      total: 2,
      viewMode: "list",
      queryTimeMs: 3,
      visibleDocuments: [
        { _id: 0, tag: "x" },
        { _id: 1, tag: "x" },
      ],
      readOnly: true,
    });
    unmount();
    expect(useViewContext.getState().parts.t1.documents).toBeUndefined();
  });

  it("walks the table's rows by keyboard: arrows move the one tab stop and its buttons, Enter edits, Delete asks to delete", async () => {
    withLayout();
    backend.on("find_documents", () => ({ docs: docs(3, "x"), elapsedMs: 1 })).on("count_documents", () => ({ count: 3, estimated: false }));
    render(<DocumentsTab tabId="t1" target={target} readOnly={false} />);
    await act(flush);
    fireEvent.click(screen.getByText("Table"));
    const grid = screen.getByRole("grid");
    expect(grid).toHaveAttribute("aria-rowcount", "4");
    const rows = () => within(grid).getAllByRole("row").slice(1);
    expect(rows().map((r) => r.tabIndex)).toEqual([0, -1, -1]);
    act(() => rows()[0].focus());
    fireEvent.keyDown(rows()[0], { key: "ArrowDown" });
    await act(flush);
    expect(document.activeElement).toBe(rows()[1]);
    expect(rows().map((r) => r.tabIndex)).toEqual([-1, 0, -1]);
    // A row's buttons are built where they can show: the tab stop's row and the one under the pointer.
    const editable = () => rows().map((r) => within(r).queryByTitle("Edit") !== null);
    expect(editable()).toEqual([false, true, false]);
    fireEvent.mouseEnter(rows()[2]);
    await act(flush);
    expect(editable()).toEqual([false, true, true]);
    fireEvent.mouseLeave(grid.querySelector('[role="rowgroup"]')!);
    await act(flush);
    expect(editable()).toEqual([false, true, false]);
    // A row the focus reaches otherwise (a click) takes the tab stop.
    act(() => rows()[2].focus());
    await act(flush);
    expect(rows().map((r) => r.tabIndex)).toEqual([-1, -1, 0]);
    expect(editable()).toEqual([false, false, true]);
    act(() => rows()[1].focus());
    await act(flush);
    fireEvent.keyDown(rows()[1], { key: "Enter" });
    expect(within(screen.getByTestId("document-editor")).getByRole("textbox")).toHaveValue('{\n  _id: 1,\n  tag: "x"\n}');
    fireEvent.click(within(screen.getByTestId("document-editor")).getByText("Cancel"));
    fireEvent.keyDown(rows()[1], { key: "Delete" });
    expect(useAppStore.getState().confirmRequest).toMatchObject({ title: "Delete document" });
  });

  it.each(["List", "Table"])("%s view: deleting the focused last document hands the focus to the new last one", async (view) => {
    withLayout();
    let left = 3;
    backend
      .on("find_documents", () => ({ docs: docs(left, "x"), elapsedMs: 1 }))
      .on("count_documents", () => ({ count: left, estimated: false }))
      .on("delete_document", () => (left--, 1));
    render(<DocumentsTab tabId="t1" target={target} readOnly={false} />);
    await act(flush);
    fireEvent.click(screen.getByText(view));
    const items = () => screen.getAllByTestId(view === "List" ? "document-card" : "table-row");
    await waitFor(() => expect(items()).toHaveLength(3));
    act(() => items()[2].focus());
    fireEvent.keyDown(items()[2], { key: "Delete" });
    await act(flush);
    await act(async () => {
      useAppStore.getState().confirmRequest!.resolve(true);
      await flush();
    });
    await waitFor(() => expect(items()).toHaveLength(2));
    expect(document.activeElement).toBe(items()[1]);
  });

  it("Esc closes the editor opened over the table's cell panel, and only then the panel", async () => {
    withLayout();
    backend
      .on("find_documents", () => ({ docs: [{ _id: { $numberInt: "1" }, sub: { a: { $numberInt: "2" } } }], elapsedMs: 1 }))
      .on("count_documents", () => ({ count: 1, estimated: false }));
    render(<DocumentsTab tabId="t1" target={target} readOnly={false} />);
    await act(flush);
    fireEvent.click(screen.getByText("Table"));
    fireEvent.click(screen.getByText("{ 1 field }"));
    expect(screen.getByTestId("cell-panel")).toBeInTheDocument();
    fireEvent.keyDown(screen.getAllByTestId("table-row")[0], { key: "Enter" });
    expect(screen.getByTestId("document-editor")).toBeInTheDocument();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByTestId("document-editor")).toBeNull();
    expect(screen.getByTestId("cell-panel")).toBeInTheDocument();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByTestId("cell-panel")).toBeNull();
  });

  it("leaves the JSON view's lines alone while a filter is typed and a find is out", async () => {
    withLayout();
    localStorage.setItem("qndx.viewMode", JSON.stringify("json"));
    backend.on("find_documents", () => ({ docs: docs(3, "x"), elapsedMs: 1 })).on("count_documents", () => ({ count: 3, estimated: false }));
    render(<DocumentsTab tabId="t1" target={target} readOnly={false} />);
    await act(flush);
    await act(flush);
    expect(screen.getByTestId("json-view").textContent).toContain('tag: "x"');
    const built = vi.spyOn(PrintedDocuments.prototype, "line");
    onTestFinished(() => built.mockRestore());
    fireEvent.change(screen.getByTestId("query-filter"), { target: { value: "{ tag: 1 }" } });
    backend.on("find_documents", () => new Promise(() => {}));
    fireEvent.click(screen.getByTestId("find-button"));
    await act(flush);
    expect(screen.getByTestId("documents-tab").dataset.loading).toBe("true");
    expect(built).not.toHaveBeenCalled();
  });

  it("leaves a table cell empty when its document lacks the field, whatever the field's name", async () => {
    withLayout();
    const page: unknown[] = [{ _id: { $numberInt: "1" }, constructor: "a", toString: "b" }, { _id: { $numberInt: "2" } }];
    backend.on("find_documents", () => ({ docs: page, elapsedMs: 1 })).on("count_documents", () => ({ count: 2, estimated: false }));
    render(<DocumentsTab tabId="t1" target={target} readOnly={false} />);
    await act(flush);
    fireEvent.click(screen.getByText("Table"));
    const rows = within(screen.getByRole("grid")).getAllByRole("row");
    const texts = (r: HTMLElement) => within(r).getAllByRole("gridcell").map((c) => c.textContent);
    expect(texts(rows[1])).toEqual(["1", '"a"', '"b"']);
    expect(texts(rows[2])).toEqual(["2", "", ""]);
  });

  it("builds only the table columns in the horizontal view, each in its place under the full header", async () => {
    withLayout();
    const wide = { _id: 1, ...Object.fromEntries(Array.from({ length: 10 }, (_, i) => [`f${i}`, i * 10])) };
    backend.on("find_documents", () => ({ docs: [wide], elapsedMs: 1 })).on("count_documents", () => ({ count: 1, estimated: false }));
    render(<DocumentsTab tabId="t1" target={target} readOnly={false} />);
    await act(flush);
    fireEvent.click(screen.getByText("Table"));
    const grid = screen.getByRole("grid");
    expect(within(grid).getAllByRole("columnheader")).toHaveLength(12);
    const row = () => within(grid).getAllByRole("row")[1];
    const cells = () => within(row()).getAllByRole("gridcell").map((c) => [c.getAttribute("aria-colindex"), c.textContent]);
    // 800 px wide: the number, _id (250 px) and three 200 px columns reach into view, and one more is built.
    expect(cells()).toEqual([["2", "1"], ["3", "0"], ["4", "10"], ["5", "20"], ["6", "30"]]);
    // Scrolled right: the columns before the view give way to a spacer of their width (_id and f0-f2).
    Object.defineProperty(grid, "scrollLeft", { value: 1200, configurable: true });
    fireEvent.scroll(grid);
    await act(flush);
    expect(cells()).toEqual([6, 7, 8, 9, 10, 11, 12].map((n) => [String(n), String((n - 3) * 10)]));
    const spacer = row().children[1] as HTMLElement;
    expect(spacer.getAttribute("role")).toBeNull();
    expect(spacer.style.width).toBe("850px");
  });
});
