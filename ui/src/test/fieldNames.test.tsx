import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ComponentChildren } from "preact";
import { act, cleanup, fireEvent, render, screen } from "./library";
import { useAppStore } from "../frame/store/appStore";
import { FakeBackend, flush } from "./fakeBackend";

// The code editor needs a real browser; a text area with the editor's name stands in for it.
vi.mock("../query", async (orig) => ({
  ...(await orig<typeof import("../query")>()),
  QueryEditor: ({ value, ariaLabel }: { value: string; ariaLabel?: string }) => <textarea aria-label={ariaLabel} value={value} readOnly />,
}));
const { DocumentsTab } = await import("../documents/DocumentsTab");
const { AggregationView } = await import("../aggregation/AggregationView");
const { SchemaView } = await import("../schema/SchemaView");
const { DatabaseView } = await import("../databases/DatabaseView");
const { SidebarTree } = await import("../databases/sidebar/SidebarTree");
const { ConnectionScreen } = await import("../connections/ConnectionScreen");
const { QueryPatternsView } = await import("../patterns/QueryPatternsView");
const { IndexesView } = await import("../indexes/IndexesView");

const target = { connId: "c1", db: "shop", coll: "orders" };
const initial = useAppStore.getState();
let backend: FakeBackend;

beforeEach(() => {
  useAppStore.setState(initial, true);
  useAppStore.getState().addConnection({ connId: "c1", name: "Local", server: { version: "7.0", topology: "standalone", hosts: [], setName: null } });
  backend = new FakeBackend()
    .on("find_documents", () => ({ docs: [{ _id: 1 }], elapsedMs: 1 }))
    .on("count_documents", () => ({ count: 1, estimated: false }))
    .on("list_databases", () => [{ name: "shop", sizeOnDisk: 0, empty: false }])
    .on("list_collections", () => [{ name: "orders", kind: "collection", readOnly: false }])
    .on("database_stats", () => ({}))
    .on("collection_stats", () => ({ count: 1, avgObjSize: 1, size: 1, storageSize: 1, nIndexes: 1, totalIndexSize: 1, capped: false }))
    .on("list_saved_connections", () => [])
    .on("list_indexes", () => [])
    .on("query_patterns", () => ({ patterns: [], servers: [] }))
    .on("preview_stages", () => [])
    .on("run_aggregation", () => ({ docs: [], elapsedMs: 1 }));
});
afterEach(() => {
  cleanup();
  backend.dispose();
});

/** Every field of the screen that a screen reader would announce without a name. */
function unnamedFields(): string[] {
  const roles = ["textbox", "combobox", "checkbox", "spinbutton", "listbox"] as const;
  return roles.flatMap((role) => {
    const named = new Set(screen.queryAllByRole(role, { name: /\S/ }));
    return screen.queryAllByRole(role).filter((el) => !named.has(el)).map((el) => `${role}: ${el.outerHTML.slice(0, 120)}`);
  });
}

const screens: [string, () => ComponentChildren, (() => void)?][] = [
  ["documents tab", () => <DocumentsTab tabId="t1" target={target} readOnly={false} />, () => fireEvent.click(screen.getByTestId("options-button"))],
  ["aggregation builder", () => <AggregationView tabId="t1" {...target} />],
  ["schema view", () => <SchemaView tabId="t1" {...target} />],
  ["database view", () => <DatabaseView tabId="t1" connId="c1" db="shop" />],
  ["sidebar", () => <SidebarTree />],
  ["connection screen", () => <ConnectionScreen />],
  ["query patterns", () => <QueryPatternsView connId="c1" active />],
  ["create-index dialog", () => <IndexesView tabId="t1" {...target} />, () => fireEvent.click(screen.getByTestId("create-index"))],
];

describe("field names", () => {
  it.each(screens)("every field of the %s has a name", async (_name, view, open) => {
    render(<>{view()}</>);
    await act(flush);
    open?.();
    await act(flush);
    expect(unnamedFields()).toEqual([]);
  });
});
