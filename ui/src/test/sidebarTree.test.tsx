import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "./library";
import { SidebarTree } from "../databases/sidebar/SidebarTree";
import { useTreeFocus } from "../databases/sidebar/treeKeys";
import { liveText } from "../frame/i18n";
import { useAppStore } from "../frame/store/appStore";
import { errorText } from "../frame/store/errorText";
import { readSaved, savePipeline, savedKey, type Stage } from "../aggregation/stages";
import { EMPTY_FORM, historyKey, readHistory } from "../documents/queryModel";
import { FakeBackend, flush } from "./fakeBackend";

const initial = useAppStore.getState();
let backend: FakeBackend;

beforeEach(() => {
  localStorage.clear();
  useAppStore.setState(initial, true);
  useTreeFocus.setState({ key: null });
  useAppStore.getState().addConnection({ connId: "c1", name: "Local", server: { version: "7.0", topology: "standalone", hosts: [], setName: null } });
  backend = new FakeBackend()
    .on("list_databases", () => [{ name: "shop", sizeOnDisk: 4096, empty: false }])
    .on("list_collections", () => [
      { name: "orders", kind: "collection", readOnly: false },
      { name: "recent", kind: "view", readOnly: true },
    ])
    .on("disconnect", () => null);
});
afterEach(() => {
  cleanup();
  backend.dispose();
});

const key = (k: string) => fireEvent.keyDown(document.activeElement!, { key: k });
const focused = () => document.activeElement as HTMLElement;

describe("sidebar tree", () => {
  it("is walked, opened and used by keyboard alone", async () => {
    render(<SidebarTree />);
    await act(flush);
    const items = () => screen.getAllByRole("treeitem");
    // One tab stop: the first connection until a row is focused.
    expect(items().map((x) => x.tabIndex)).toEqual([0, -1]);
    act(() => items()[0].focus());
    key("ArrowDown");
    expect(focused()).toHaveAttribute("data-name", "shop");
    expect(focused()).toHaveAttribute("aria-expanded", "false");
    key("ArrowRight");
    await act(flush);
    expect(focused()).toHaveAttribute("aria-expanded", "true");
    key("ArrowRight");
    expect(focused()).toHaveAttribute("data-name", "orders");
    expect(focused()).toHaveAttribute("aria-level", "3");
    expect(items().filter((x) => x.tabIndex === 0)).toEqual([focused()]);
    key("End");
    expect(focused()).toHaveAttribute("data-name", "recent");
    key("Enter");
    expect(useAppStore.getState().tabs.at(-1)).toMatchObject({ kind: "collection", db: "shop", coll: "recent" });
    key("ArrowLeft");
    expect(focused()).toHaveAttribute("data-name", "shop");
    key("ArrowLeft");
    expect(focused()).toHaveAttribute("aria-expanded", "false");
    expect(screen.queryByText("orders")).toBeNull();
  });

  it("opens a row's menu from the keyboard; the connection's actions, Disconnect among them, live in its menu", async () => {
    render(<SidebarTree />);
    await act(flush);
    const db = screen.getAllByRole("treeitem")[1];
    act(() => db.focus());
    fireEvent.keyDown(db, { key: "F10", shiftKey: true });
    expect(within(screen.getByRole("menu")).getByText("Delete database")).toBeInTheDocument();
    expect(focused()).toHaveAttribute("role", "menuitem");
    fireEvent.keyDown(screen.getByRole("menu"), { key: "Escape" });
    await act(flush);
    expect(screen.queryByRole("menu")).toBeNull();

    const conn = screen.getAllByRole("treeitem")[0];
    act(() => conn.focus());
    fireEvent.keyDown(conn, { key: "ContextMenu" });
    await act(async () => {
      fireEvent.click(within(screen.getByRole("menu")).getByText("Disconnect"));
      await flush();
    });
    expect(backend.callsOf("disconnect")).toHaveLength(1);
    expect(useAppStore.getState().connections).toHaveLength(0);
  });

  it("under a filter: keeps a tab stop when the focused database is hidden; ArrowLeft leaves a database held open", async () => {
    backend
      .on("list_databases", () => [
        { name: "logs", sizeOnDisk: 0, empty: false },
        { name: "shop", sizeOnDisk: 4096, empty: false },
      ])
      .on("list_collections", (args) =>
        (args as { db: string }).db === "shop" ? [{ name: "orders", kind: "collection", readOnly: false }] : [{ name: "events", kind: "collection", readOnly: false }],
      );
    render(<SidebarTree />);
    await act(flush);
    act(() => screen.getAllByRole("treeitem")[1].focus());
    expect(focused()).toHaveAttribute("data-name", "logs");
    fireEvent.change(screen.getByTestId("sidebar-filter"), { target: { value: "orders" } });
    await act(flush);
    expect(screen.getAllByRole("treeitem").map((x) => x.getAttribute("data-name"))).toEqual([null, "shop", "orders"]);
    expect(screen.getAllByRole("treeitem").filter((x) => x.tabIndex === 0)).toHaveLength(1);
    // Held open by the filter, the database cannot close: ArrowLeft goes on to its connection.
    act(() => screen.getAllByRole("treeitem")[1].focus());
    fireEvent.keyDown(document.activeElement!, { key: "ArrowLeft" });
    expect(focused()).toHaveAttribute("data-testid", "sidebar-connection");
  });

  // Opens the rename dialog of "orders" and types `typed` in it.
  const openRename = async (typed: string) => {
    render(<SidebarTree />);
    await act(flush);
    act(() => screen.getAllByRole("treeitem")[1].focus());
    fireEvent.keyDown(document.activeElement!, { key: "ArrowRight" });
    await act(flush);
    fireEvent.click(screen.getAllByTestId("rename-collection")[0]);
    fireEvent.change(screen.getByTestId("rename-input"), { target: { value: typed } });
  };

  // Renames "orders" to "archived", then closes the dialog with Esc while the rename runs.
  const renameThenClose = async () => {
    await openRename("archived");
    fireEvent.click(screen.getByTestId("rename-submit"));
    await act(flush);
    const [pending] = backend.callsOf("rename_collection");
    expect(pending.args).toMatchObject({ db: "shop", from: "orders", to: "archived" });
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryByTestId("rename-dialog")).toBeNull();
    return pending;
  };

  it("a focused row that goes away hands the focus to the row now at its place, or the new last one", async () => {
    render(<SidebarTree />);
    await act(flush);
    act(() => screen.getAllByRole("treeitem")[1].focus());
    key("ArrowRight");
    await act(flush);
    key("End");
    expect(focused()).toHaveAttribute("data-name", "recent");
    backend.on("list_collections", () => [{ name: "orders", kind: "collection", readOnly: false }]);
    act(() => useAppStore.getState().refresh("c1"));
    await waitFor(() => expect(screen.queryByText("recent")).toBeNull());
    expect(focused()).toHaveAttribute("data-name", "orders");
  });

  it("a rename that ends after its dialog was closed leaves the next dialog open", async () => {
    const pending = await renameThenClose();
    fireEvent.click(screen.getAllByTestId("create-collection")[0]);
    fireEvent.change(screen.getByTestId("create-coll"), { target: { value: "typed" } });
    await act(async () => {
      backend.reply(pending.id, true, null);
      await flush();
    });
    expect(screen.getByTestId("create-coll")).toHaveValue("typed");
  });

  it("a rename that fails after its dialog was closed says so in a toast", async () => {
    const failure = { code: "mongo", params: {}, detail: "target namespace exists" };
    localStorage.setItem(historyKey("shop", "orders"), JSON.stringify([{ ...EMPTY_FORM, filter: "{a: 1}" }]));
    const pending = await renameThenClose();
    await act(async () => {
      backend.reply(pending.id, false, failure);
      await flush();
    });
    expect(useAppStore.getState().toasts.map((t) => [t.kind, liveText(t.message)])).toEqual([["error", errorText(failure)]]);
    // Nothing was renamed: the history stays with the collection.
    expect(readHistory("shop", "orders")).toHaveLength(1);
    expect(localStorage.getItem(historyKey("shop", "archived"))).toBeNull();
  });

  it("a rename takes the collection's query history and saved pipelines to the new name", async () => {
    const q = (filter: string) => ({ ...EMPTY_FORM, filter });
    const stage: Stage = { id: "s", operator: "$match", body: "{}", enabled: true, collapsed: false };
    localStorage.setItem(historyKey("shop", "orders"), JSON.stringify([q("{a: 1}"), q("{b: 2}")]));
    // Left under the new name by an earlier collection of that name: kept behind the moved ones.
    localStorage.setItem(historyKey("shop", "archived"), JSON.stringify([q("{b: 2}"), q("{old: 1}")]));
    savePipeline("shop", "orders", "daily", [stage], 2000);
    savePipeline("shop", "archived", "daily", [stage], 1000);
    savePipeline("shop", "archived", "older", [stage], 500);
    // Another collection's keep theirs.
    localStorage.setItem(historyKey("shop", "orders2"), JSON.stringify([q("{c: 3}")]));
    const pending = await renameThenClose();
    await act(async () => {
      backend.reply(pending.id, true, null);
      await flush();
    });
    expect(readHistory("shop", "archived").map((f) => f.filter)).toEqual(["{a: 1}", "{b: 2}", "{old: 1}"]);
    expect(readSaved("shop", "archived").map((p) => [p.name, p.savedAt])).toEqual([["daily", 2000], ["older", 500]]);
    expect(localStorage.getItem(historyKey("shop", "orders"))).toBeNull();
    expect(localStorage.getItem(savedKey("shop", "orders"))).toBeNull();
    expect(readHistory("shop", "orders2")).toHaveLength(1);
  });

  it.each([
    ["orders ", false, null],
    ["  ", false, null],
    ["  archived  ", true, "archived"],
  ])("the rename dialog checks the name it would send: %j", async (typed, enabled, sent) => {
    await openRename(typed);
    expect(screen.getByTestId("rename-submit")).toHaveProperty("disabled", !enabled);
    fireEvent.keyDown(screen.getByTestId("rename-input"), { key: "Enter" });
    await act(flush);
    expect(backend.callsOf("rename_collection").map((c) => c.args.to)).toEqual(sent === null ? [] : [sent]);
  });
});
