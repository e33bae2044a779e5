import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "./library";
import { DatabaseView } from "../databases/DatabaseView";
import { useViewContext } from "../copilot/viewContext";
import { useAppStore } from "../frame/store/appStore";
import { FakeBackend, flush } from "./fakeBackend";

const figures = (count: number) => ({ count, avgObjSize: 10, size: count * 10, storageSize: 4096, nIndexes: 1, totalIndexSize: 4096, capped: false });
let backend: FakeBackend;
const initial = useAppStore.getState();

beforeEach(() => {
  useAppStore.setState(initial, true);
  localStorage.clear();
  backend = new FakeBackend()
    .on("database_stats", () => ({ collections: 2, objects: 7 }))
    .on("list_collections", () => [
      { name: "a", kind: "collection" },
      { name: "b", kind: "collection" },
    ])
    .on("collection_stats", (args) => figures(args.coll === "a" ? 2 : 5));
});
afterEach(() => {
  cleanup();
  backend.dispose();
});

describe("database view", () => {
  it("sorts from buttons in its headers, says the order through aria-sort, and publishes what it lists", async () => {
    const { unmount } = render(<DatabaseView tabId="t1" connId="c1" db="shop" />);
    await act(flush);
    await act(flush);
    const header = (name: string) => screen.getByRole("button", { name }).closest("th")!;
    expect(header("Name")).toHaveAttribute("aria-sort", "ascending");
    expect(header("Documents")).toHaveAttribute("aria-sort", "none");
    fireEvent.click(screen.getByRole("button", { name: "Documents" }));
    expect(header("Documents")).toHaveAttribute("aria-sort", "descending");
    expect(screen.getAllByTestId("dbview-row").map((r) => r.dataset.name)).toEqual(["b", "a"]);
    // Each row's delete is a named button reachable by Tab.
    expect(screen.getByRole("button", { name: "Delete a" })).toBeInTheDocument();
    expect(useViewContext.getState().parts.t1.database).toEqual({
      stats: { collections: 2, objects: 7 },
      collections: [
        { name: "a", kind: "collection", documents: 2, sizeBytes: 20, indexes: 1 },
        { name: "b", kind: "collection", documents: 5, sizeBytes: 50, indexes: 1 },
      ],
    });
    unmount();
    expect(useViewContext.getState().parts.t1.database).toBeUndefined();
  });

  it("dropping a collection from its row's button leaves the focus on the row now in its place", async () => {
    backend.on("drop_collection", () => {
      backend.on("list_collections", () => [{ name: "a", kind: "collection" }]);
      return null;
    });
    render(<DatabaseView tabId="t1" connId="c1" db="shop" />);
    await act(flush);
    await act(flush);
    const drop = screen.getByRole("button", { name: "Delete b" });
    act(() => drop.focus());
    fireEvent.click(drop);
    act(() => useAppStore.getState().resolveConfirm(true));
    await waitFor(() => expect(screen.getAllByTestId("dbview-row").map((r) => r.dataset.name)).toEqual(["a"]));
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "a" }));
  });

  it("a create that ends after its dialog was closed leaves the next one open", async () => {
    render(<DatabaseView tabId="t1" connId="c1" db="shop" />);
    await act(flush);
    const openCreate = () => fireEvent.click(screen.getByRole("button", { name: "Create collection" }));
    openCreate();
    fireEvent.change(screen.getByTestId("create-coll"), { target: { value: "first" } });
    fireEvent.click(screen.getByTestId("create-submit"));
    await act(flush);
    const [pending] = backend.callsOf("create_collection");
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryByTestId("create-dialog")).toBeNull();
    openCreate();
    fireEvent.change(screen.getByTestId("create-coll"), { target: { value: "second" } });
    await act(async () => {
      backend.reply(pending.id, true, null);
      await flush();
    });
    expect(screen.getByTestId("create-coll")).toHaveValue("second");
  });
});
