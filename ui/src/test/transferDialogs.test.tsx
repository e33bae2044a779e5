import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, within } from "./library";
import { ConfirmDialog, ToastStack } from "../frame/kit";
import { useAppStore } from "../frame/store/appStore";
import { FakeBackend, flush } from "./fakeBackend";
import { ExportDialog } from "../tools/ExportDialog";
import { ImportDialog, PREVIEW_DELAY_MS } from "../tools/ImportDialog";

const target = { connId: "c1", db: "shop", coll: "orders" };
const schema = {
  fields: [
    { path: "_id", types: [{ name: "ObjectId" }] },
    { path: "address", types: [{ name: "Document" }], children: [{ path: "address.city", types: [{ name: "String" }] }] },
    { path: "total", types: [{ name: "Double" }] },
  ],
};

let be: FakeBackend;
const initial = useAppStore.getState();
beforeEach(() => {
  useAppStore.setState(initial, true);
  be = new FakeBackend().on("plugin:event|listen", () => 1).on("plugin:event|unlisten", () => null);
});
afterEach(() => {
  cleanup();
  be.dispose();
  vi.useRealTimers();
});

describe("export dialog", () => {
  it("offers the scopes the opener gave and sends the query with the chosen CSV columns", async () => {
    be.on("analyze_schema", () => schema)
      .on("plugin:dialog|save", () => "/tmp/out.csv")
      .on("export_collection", () => ({ count: 1, path: "/tmp/out.csv" }));
    const close = vi.fn();
    render(
      <>
        <ExportDialog target={target} query={{ filter: "{a: 1}", limit: 5 }} onClose={close} />
        <ToastStack />
      </>,
    );
    expect(screen.queryByTestId("export-scope-pipeline")).toBeNull();
    expect(screen.getByTestId("export-scope-query")).toBeChecked();
    fireEvent.click(screen.getByText("CSV"));
    await act(flush);
    expect(be.callsOf("analyze_schema")[0].args).toMatchObject({ filter: "{a: 1}", sampleSize: 500 });
    const columns = screen.getByTestId("export-columns");
    expect(within(columns).getAllByRole("checkbox").map((c) => c.parentElement?.textContent)).toEqual(["_id", "address.city", "total"]);
    fireEvent.click(within(columns).getByText("_id"));
    fireEvent.click(screen.getByTestId("export-run"));
    await act(flush);
    await act(flush);
    const request = be.callsOf("export_collection")[0].args.request as Record<string, unknown>;
    expect(request).toMatchObject({ format: "csv", path: "/tmp/out.csv", query: { filter: "{a: 1}", limit: 5 }, fields: ["address.city", "total"] });
    expect(request.pipeline).toBeUndefined();
    expect(close).toHaveBeenCalled();
    expect(screen.getByText("1 document exported to /tmp/out.csv")).toBeInTheDocument();
  });

  it("CSV columns follow the chosen scope: the whole collection's sample replaces the query's", async () => {
    const field = (path: string) => ({ path, types: [{ name: "String" }] });
    be.on("analyze_schema", (args) => ({ fields: args.filter ? [field("_id"), field("a")] : [field("_id"), field("a"), field("note")] }))
      .on("plugin:dialog|save", () => "/tmp/all.csv")
      .on("export_collection", () => ({ count: 3, path: "/tmp/all.csv" }));
    render(<ExportDialog target={target} query={{ filter: "{a: 1}" }} onClose={() => {}} />);
    fireEvent.click(screen.getByText("CSV"));
    await act(flush);
    fireEvent.click(screen.getByTestId("export-scope-all"));
    await act(flush);
    await act(flush);
    const columns = screen.getByTestId("export-columns");
    expect(within(columns).getAllByRole("checkbox").map((c) => c.parentElement?.textContent)).toEqual(["_id", "a", "note"]);
    fireEvent.click(screen.getByTestId("export-run"));
    await act(flush);
    await act(flush);
    const request = be.callsOf("export_collection")[0].args.request as Record<string, unknown>;
    expect(request.query).toBeUndefined();
    expect(request.fields).toEqual(["_id", "a", "note"]);
  });

  it("an empty query offers only the whole collection; every column off disables the export", async () => {
    be.on("analyze_schema", () => schema);
    render(<ExportDialog target={target} query={{ filter: "{}" }} onClose={() => {}} />);
    expect(screen.queryByTestId("export-scope-query")).toBeNull();
    expect(screen.getByTestId("export-scope-all")).toBeChecked();
    fireEvent.click(screen.getByText("CSV"));
    await act(flush);
    fireEvent.click(screen.getByText("none"));
    expect(screen.getByTestId("export-run")).toBeDisabled();
  });

  it("a pipeline's CSV columns are left to its own output, not sampled from the collection", async () => {
    be.on("plugin:dialog|save", () => "/tmp/g.csv").on("export_collection", () => ({ count: 2, path: "/tmp/g.csv" }));
    render(<ExportDialog target={target} pipeline="[{$group: {_id: '$k', n: {$sum: 1}}}]" onClose={() => {}} />);
    expect(screen.getByTestId("export-scope-pipeline")).toBeChecked();
    fireEvent.click(screen.getByText("CSV"));
    await act(flush);
    expect(be.callsOf("analyze_schema")).toHaveLength(0);
    expect(screen.getByText("Columns will be detected from the first documents.")).toBeInTheDocument();
    fireEvent.click(screen.getByTestId("export-run"));
    await act(flush);
    await act(flush);
    const request = be.callsOf("export_collection")[0].args.request as Record<string, unknown>;
    expect(request.pipeline).toContain("$group");
    expect(request.fields).toBeUndefined();
    expect(request.query).toBeUndefined();
  });

  it("while running, Escape does not close it and Cancel sends the dialog's job id", async () => {
    be.on("plugin:dialog|save", () => "/tmp/out.json").on("cancel_job", () => true);
    const close = vi.fn();
    render(<ExportDialog target={target} onClose={close} />);
    fireEvent.click(screen.getByTestId("export-run"));
    await act(flush);
    await act(flush);
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    expect(close).not.toHaveBeenCalled();
    fireEvent.click(screen.getByTestId("export-cancel"));
    await act(flush);
    const jobId = (be.callsOf("export_collection")[0].args.request as { jobId: string }).jobId;
    expect(be.callsOf("cancel_job")[0].args).toEqual({ jobId });
  });
});

describe("import dialog", () => {
  it("reads a .tsv as CSV with tabs, ignores a stale preview and re-previews on a type change", async () => {
    be.on("plugin:dialog|open", () => "/data/people.tsv");
    render(<ImportDialog target={target} onClose={() => {}} />);
    fireEvent.click(screen.getByTestId("import-pick"));
    await act(flush);
    expect(screen.getByTestId("import-format")).toHaveValue("csv");
    expect(screen.getByTestId("import-delimiter")).toHaveValue("\t");
    await act(() => new Promise((r) => setTimeout(r, PREVIEW_DELAY_MS + 20)));
    const first = be.callsOf("preview_import_file")[0];
    expect(first.args).toEqual({ path: "/data/people.tsv", options: { format: "csv", delimiter: "\t", fieldTypes: {}, ignoreEmpty: true }, limit: 8 });

    // A newer preview (ignoreEmpty off) answers first; the older answer must not replace it.
    fireEvent.click(screen.getByText("Ignore empty cells"));
    await act(() => new Promise((r) => setTimeout(r, PREVIEW_DELAY_MS + 20)));
    const second = be.callsOf("preview_import_file")[1];
    await act(async () => {
      be.reply(second.id, true, { headers: ["name", "age"], docs: [{ name: "ann", age: 3 }], errors: [] });
      await flush();
    });
    await act(async () => {
      be.reply(first.id, true, { headers: ["stale"], docs: [], errors: [] });
      await flush();
    });
    expect(screen.getByTestId("import-type-name")).toBeInTheDocument();
    expect(screen.queryByTestId("import-type-stale")).toBeNull();
    expect(within(screen.getByTestId("import-preview-table")).getByText('"ann"')).toBeInTheDocument();

    fireEvent.change(screen.getByTestId("import-type-age"), { target: { value: "long" } });
    await act(() => new Promise((r) => setTimeout(r, PREVIEW_DELAY_MS + 20)));
    expect((be.callsOf("preview_import_file")[2].args.options as { fieldTypes: unknown }).fieldTypes).toEqual({ age: "long" });
  });

  it("asks for the collection's name before a drop, and shows failures in the summary without a toast", async () => {
    be.on("plugin:dialog|open", () => "/data/x.json")
      .on("preview_import_file", () => ({ headers: [], docs: [{ a: 1 }], errors: [] }))
      .on("import_file", () => ({ inserted: 7, failed: 3, errors: [{ code: "import.docFailed", params: { index: "4" }, detail: "dup" }], cancelled: false }));
    const done = vi.fn();
    render(
      <>
        <ImportDialog target={target} onClose={() => {}} onDone={done} />
        <ConfirmDialog />
        <ToastStack />
      </>,
    );
    fireEvent.click(screen.getByTestId("import-pick"));
    await act(flush);
    fireEvent.click(screen.getByText("Drop collection first"));
    fireEvent.click(screen.getByTestId("import-run"));
    await act(flush);
    const button = screen.getByTestId("confirm-button");
    expect(button).toBeDisabled();
    fireEvent.change(screen.getByTestId("confirm-answer"), { target: { value: "orders" } });
    fireEvent.click(button);
    await act(flush);
    await act(flush);
    const request = be.callsOf("import_file")[0].args.request as Record<string, unknown>;
    expect(request).toMatchObject({ connId: "c1", db: "shop", coll: "orders", path: "/data/x.json", format: "json", dropFirst: true, stopOnError: false });
    expect(done).toHaveBeenCalled();
    const summary = screen.getByTestId("import-summary");
    expect(summary).toHaveTextContent("7 inserted, 3 failed");
    expect(within(summary).getByTestId("import-errors")).toHaveTextContent("Document 4 was not inserted: dup");
    expect(screen.queryByText(/documents imported/)).toBeNull();
  });
});
