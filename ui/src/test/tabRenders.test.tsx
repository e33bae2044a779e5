import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, render, waitFor } from "./library";
import { useAppStore } from "../frame/store";
import type { Tab } from "../frame/store";

// Each collection tab's content reports its renders and the active flag it was given.
const renders = new Map<string, number>();
const activeFlags = new Map<string, boolean>();
vi.mock("../documents/CollectionTab", () => ({
  CollectionTab: ({ tab, active }: { tab: Tab; active: boolean }) => {
    renders.set(tab.coll!, (renders.get(tab.coll!) ?? 0) + 1);
    activeFlags.set(tab.coll!, active);
    return <div>{tab.coll}</div>;
  },
}));

const { ContentArea } = await import("../frame/layout/ContentArea");

const initial = useAppStore.getState();
const s = () => useAppStore.getState();
beforeEach(() => {
  useAppStore.setState(initial, true);
  renders.clear();
});
afterEach(cleanup);

describe("tab layers", () => {
  const colls = ["a", "b", "c", "d", "e"];
  async function openAll() {
    render(<ContentArea />);
    act(() => {
      s().addConnection({ connId: "c1", name: "c1", server: {} });
      for (const coll of colls) s().openTab({ kind: "collection", connId: "c1", db: "shop", coll });
    });
    // The tab's screen loads with the first tab of its kind.
    await waitFor(() => expect(renders.size).toBe(colls.length));
    renders.clear();
  }
  const idOf = (coll: string) => s().tabs.find((t) => t.coll === coll)!.id;
  const counts = () => Object.fromEntries(colls.map((c) => [c, renders.get(c) ?? 0]));

  it("a tab switch renders the two tabs that change places and no other", async () => {
    await openAll();
    act(() => s().setActiveTab(idOf("b")));
    expect(counts()).toEqual({ a: 0, b: 1, c: 0, d: 0, e: 1 });
  });

  it("changing one tab renders that tab alone; opening one renders only the new and the one it hides", async () => {
    await openAll();
    act(() => s().updateTab(idOf("c"), { subTab: "schema" }));
    expect(counts()).toEqual({ a: 0, b: 0, c: 1, d: 0, e: 0 });
    renders.clear();
    act(() => s().openTab({ kind: "collection", connId: "c1", db: "shop", coll: "f" }));
    expect(counts()).toEqual({ a: 0, b: 0, c: 0, d: 0, e: 1 });
    expect(renders.get("f")).toBe(1);
  });

  it("behind the connection screen the front tab is not told it is active", async () => {
    await openAll();
    expect(activeFlags.get("e")).toBe(true);
    act(() => s().setShowConnect(true));
    expect(activeFlags.get("e")).toBe(false);
    expect(counts()).toEqual({ a: 0, b: 0, c: 0, d: 0, e: 1 });
    act(() => s().setShowConnect(false));
    expect(activeFlags.get("e")).toBe(true);
  });
});
