import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "./library";
import { DocumentsTab } from "../documents/DocumentsTab";
import { useAppStore } from "../frame/store/appStore";
import { FakeBackend, flush } from "./fakeBackend";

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
    fireEvent.click(screen.getByTestId("cancel-find"));
    await act(flush);
    expect(backend.callsOf("cancel_job").map((c) => c.args.jobId)).toEqual([find.args.jobId]);
    await act(async () => {
      backend.reply(find.id, false, { code: "job.cancelled", params: {}, detail: null });
      await flush();
    });
    expect(screen.getByRole("alert").textContent).toMatch(/cancelled/i);
    expect(screen.queryByTestId("cancel-find")).toBeNull();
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
    await act(flush);
    await act(flush);
    expect(screen.getByTestId("range").textContent).toBe("1–20 of 50");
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
    // The earlier page stays below the error, with the estimated total.
    expect(screen.getByTestId("range").textContent).toBe("1–2 of ~2");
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
    // jsdom lays nothing out: give the table's scroller a size so that its rows are built.
    const size = vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(600);
    const width = vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(800);
    onTestFinished(() => {
      size.mockRestore();
      width.mockRestore();
    });
    backend.on("find_documents", () => ({ docs: [{ _id: 1, a: 1 }], elapsedMs: 1 })).on("count_documents", () => ({ count: 1, estimated: false }));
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
  });

  it("hides the write controls of a read-only collection", async () => {
    backend.on("find_documents", () => ({ docs: [], elapsedMs: 1 })).on("count_documents", () => ({ count: 0, estimated: true }));
    render(<DocumentsTab tabId="t1" target={target} readOnly />);
    await act(flush);
    expect(screen.queryByTestId("add-data")).toBeNull();
    expect(screen.queryByTestId("bulk-delete-button")).toBeNull();
    expect(screen.getByText("The collection is empty. Insert or import data.")).toBeInTheDocument();
  });
});
