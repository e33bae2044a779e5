import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "./library";
import { ConfirmDialog } from "../frame/kit";
import { useAppStore } from "../frame/store/appStore";
import { FakeBackend, flush } from "./fakeBackend";
import { buildRows, dumpLayoutPath, filterGiven, presetApplies, type RestoreEntry } from "../tools/toolsModel";

// The code editor needs a real browser; a text area stands in for it.
vi.mock("../query", async (orig) => ({
  ...(await orig<typeof import("../query")>()),
  QueryEditor: ({ value, onChange }: { value: string; onChange?: (t: string) => void }) => (
    <textarea aria-label="filter" value={value} onChange={(e) => onChange?.(e.target.value)} />
  ),
}));
const { ToolsTab } = await import("../tools/ToolsTab");

const entry = (db: string, coll: string, extra: Partial<RestoreEntry> = {}): RestoreEntry => ({
  sourceDb: db, sourceColl: coll, file: `/d/${db}/${coll}.bson`, metadataFile: null, size: 10, gzip: false,
  hasMetadata: false, isView: false, buckets: false, ...extra,
});

describe("tools model", () => {
  it("maps a preset collection onto the one restorable entry, or the one of its name", () => {
    expect(buildRows([entry("a", "x")], { db: "t", coll: "y" })).toEqual([{ selected: true, targetDb: "t", targetColl: "y" }]);
    expect(buildRows([entry("a", "x"), entry("a", "y"), entry("a", "v", { isView: true })], { coll: "y" })).toEqual([
      { selected: false, targetDb: "a", targetColl: "x" },
      { selected: true, targetDb: "a", targetColl: "y" },
      { selected: false, targetDb: "a", targetColl: "v" },
    ]);
    expect(buildRows([entry("a", "x"), entry("b", "y")], { coll: "z" })).toEqual([
      { selected: true, targetDb: "a", targetColl: "x" },
      { selected: true, targetDb: "b", targetColl: "y" },
    ]);
  });

  it("presets, filters and the dump's layout hint", () => {
    expect(presetApplies({ tool: "dump", nonce: 1 }, "dump")).toBe(true);
    expect(presetApplies({ tool: "restore", db: "a", nonce: 1 }, "dump")).toBe(false);
    expect(presetApplies({ db: "a", nonce: 1 }, "import")).toBe(true);
    expect(presetApplies({ nonce: 1 }, "dump")).toBe(false);
    expect([filterGiven("{}"), filterGiven("  "), filterGiven(" {} "), filterGiven("{a: 1}")]).toEqual([false, false, false, true]);
    expect(dumpLayoutPath("C:\\dumps\\", "shop")).toBe("C:\\dumps\\shop\\");
    expect(dumpLayoutPath("/home/u/dumps//", "shop")).toBe("/home/u/dumps/shop/");
  });
});

describe("tools tab", () => {
  let be: FakeBackend;
  const initial = useAppStore.getState();
  beforeEach(() => {
    localStorage.clear();
    useAppStore.setState(initial, true);
    be = new FakeBackend()
      .on("plugin:event|listen", () => 1)
      .on("plugin:event|unlisten", () => null)
      .on("list_databases", () => [{ name: "shop" }, { name: "crm" }])
      .on("list_collections", () => [{ name: "orders", kind: "collection" }, { name: "system.views", kind: "collection" }]);
  });
  afterEach(() => {
    cleanup();
    be.dispose();
  });

  const tab = (extra: Record<string, unknown>) => ({ id: "t", kind: "tools" as const, connId: "c1", nonce: 1, ...extra });

  it("a database preset opens the dump on that database; the filter and collection go only with one collection", async () => {
    be.on("dump_start", () => ({ path: "/out/shop", collections: [{ name: "v", kind: "view", count: 0, bytes: 0 }], totalDocs: 0 }));
    localStorage.setItem("qndx.tools.dumpDir", JSON.stringify("/out"));
    render(<ToolsTab tab={tab({ db: "shop", tool: "dump" })} active />);
    await act(flush);
    expect(screen.getByTestId("dump-db")).toHaveValue("shop");
    expect(screen.getByText("Files go to /out/shop/ (mongorestore compatible).")).toBeInTheDocument();
    fireEvent.click(screen.getByTestId("dump-run"));
    await act(flush);
    expect(be.callsOf("dump_start")[0].args.request).toMatchObject({ connId: "c1", db: "shop", outDir: "/out", gzip: false });
    expect((be.callsOf("dump_start")[0].args.request as Record<string, unknown>).coll).toBeUndefined();
    expect(screen.getByTestId("dump-result")).toHaveTextContent("—");
  });

  it("restore lists the newest chosen source, whatever order the inspections answer in", async () => {
    const picks = ["/dumps/old", "/dumps/new"];
    be.on("plugin:dialog|open", () => picks.shift());
    render(<ToolsTab tab={tab({ tool: "restore" })} active />);
    fireEvent.click(screen.getByTestId("restore-pick-folder"));
    await act(flush);
    fireEvent.click(screen.getByTestId("restore-pick-folder"));
    await act(flush);
    const [older, newer] = be.callsOf("restore_inspect");
    expect(newer.args.path).toBe("/dumps/new");
    await act(async () => {
      be.reply(newer.id, true, [entry("new", "x")]);
      await flush();
    });
    await act(async () => {
      be.reply(older.id, true, [entry("old", "y")]);
      await flush();
    });
    expect(screen.getByTestId("restore-source")).toHaveTextContent("/dumps/new");
    expect(screen.getByLabelText("new.x")).toBeInTheDocument();
    expect(screen.queryByLabelText("old.y")).toBeNull();
  });

  it("restore asks once per target database before a drop and refuses a blank target", async () => {
    be.on("plugin:dialog|open", () => "/d")
      .on("restore_inspect", () => [entry("a", "x"), entry("b", "y")])
      .on("restore_start", () => ({ inserted: 3, failed: 0, errors: [], cancelled: false, collections: [] }));
    render(
      <>
        <ToolsTab tab={tab({ tool: "restore" })} active />
        <ConfirmDialog />
      </>,
    );
    fireEvent.click(screen.getByTestId("restore-pick-folder"));
    await act(flush);
    await act(flush);
    fireEvent.change(screen.getByTestId("restore-target-coll-1"), { target: { value: "  " } });
    fireEvent.click(screen.getByTestId("restore-run"));
    expect(screen.getByText("Enter a target database and collection on every selected row.")).toBeInTheDocument();
    fireEvent.change(screen.getByTestId("restore-target-coll-1"), { target: { value: "y2" } });

    fireEvent.click(screen.getByText("Drop target collection first"));
    fireEvent.click(screen.getByTestId("restore-run"));
    for (const db of ["a", "b"]) {
      await act(flush);
      expect(screen.getByText("Type the name of the database that will be deleted:")).toBeInTheDocument();
      fireEvent.change(screen.getByTestId("confirm-answer"), { target: { value: db } });
      fireEvent.click(screen.getByTestId("confirm-button"));
    }
    await act(flush);
    await act(flush);
    const request = be.callsOf("restore_start")[0].args.request as { items: { targetDb: string; targetColl: string }[]; dropFirst: boolean };
    expect(request.dropFirst).toBe(true);
    expect(request.items.map((i) => `${i.targetDb}.${i.targetColl}`)).toEqual(["a.x", "b.y2"]);
  });
});
