import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, render } from "./library";
import { setLanguage, type LangCode } from "../frame/i18n";
import { useAppStore, type OpenConnection, type Tab } from "../frame/store";
import { useViewContext } from "../copilot/viewContext";
import { buildView, type ViewInputs } from "../copilot/viewModel";
import { PUBLISH_DELAY_MS, ViewContextPublisher } from "../copilot/ViewContextPublisher";
import { documentsContext, EMPTY_FORM } from "../documents/queryModel";
import { reduceForContext } from "../documents/ejson";
import { FakeBackend } from "./fakeBackend";

const local: OpenConnection = { connId: "c1", name: "Local", server: { version: "7.0.4", topology: "ReplicaSet", setName: "rs0" } };
const prod: OpenConnection = { connId: "c2", name: "Prod", server: { version: "6.0.1", topology: "Standalone" } };
const tab = (id: string, patch: Partial<Tab>): Tab => ({ id, nonce: 0, kind: "collection", connId: "c1", ...patch });

const inputs = (patch: Partial<ViewInputs>): ViewInputs => ({
  tabs: [],
  activeTabId: null,
  connections: [],
  connectionScreen: false,
  parts: {},
  lang: "en",
  now: new Date(Date.UTC(2026, 0, 2, 3, 4, 5, 6)),
  ...patch,
});

describe("the view", () => {
  const cases: { name: string; input: Partial<ViewInputs>; want: Record<string, unknown> }[] = [
    {
      name: "one connection on the connection screen focuses it",
      input: { connections: [local], connectionScreen: true },
      want: {
        screen: "Connection screen", connId: "c1", connectionName: "Local",
        server: { version: "7.0.4", topology: "ReplicaSet", setName: "rs0" }, db: null, coll: null,
        openTabs: [], openConnections: [{ connId: "c1", name: "Local" }], content: {},
      },
    },
    {
      name: "two connections and no tab focus none",
      input: { connections: [local, prod] },
      want: {
        screen: "No tab open", connId: null, connectionName: null, server: null, db: null, coll: null,
        openConnections: [{ connId: "c1", name: "Local" }, { connId: "c2", name: "Prod" }], content: {},
      },
    },
    {
      name: "a collection tab on aggregations focuses its connection, database and collection",
      input: {
        connections: [local, prod],
        tabs: [tab("t1", { connId: "c2", db: "shop", coll: "orders", subTab: "aggregations" })],
        activeTabId: "t1",
      },
      want: {
        screen: "Aggregations", connId: "c2", connectionName: "Prod",
        server: { version: "6.0.1", topology: "Standalone", setName: null }, db: "shop", coll: "orders",
        openTabs: [{ kind: "collection", ns: "shop.orders", connection: "Prod" }],
      },
    },
    {
      name: "an active tab whose connection closed falls back to the only open connection",
      input: {
        connections: [local],
        tabs: [tab("t1", { connId: "gone", db: "shop", coll: "orders" }), tab("t2", { kind: "cluster" }), tab("t3", { kind: "database", db: "crm" })],
        activeTabId: "t1",
      },
      want: {
        screen: "Documents", connId: "c1", connectionName: "Local", db: "shop", coll: "orders",
        openTabs: [
          { kind: "collection", ns: "shop.orders" },
          { kind: "cluster", ns: "", connection: "Local" },
          { kind: "database", ns: "crm", connection: "Local" },
        ],
      },
    },
    {
      name: "content holds only the active tab's parts",
      input: {
        connections: [local],
        tabs: [tab("t1", { db: "shop", coll: "orders", subTab: "schema" }), tab("t2", { kind: "database", db: "shop" })],
        activeTabId: "t1",
        parts: { t1: { documents: { page: 1 }, schema: { sampleSize: 1000 } }, t2: { database: { stats: {} } } },
      },
      want: { screen: "Schema", content: { documents: { page: 1 }, schema: { sampleSize: 1000 } } },
    },
    {
      name: "an unknown active tab id is no tab",
      input: { connections: [local, prod], tabs: [tab("t1", { kind: "shell" })], activeTabId: "nope" },
      want: { screen: "No tab open", connId: null, db: null, content: {} },
    },
  ];

  it.each(cases)("$name", ({ input, want }) => {
    const view = buildView(inputs(input));
    expect(view).toMatchObject(want);
    expect(Object.keys(view)).toEqual([
      "capturedAt", "screen", "connId", "connectionName", "server", "db", "coll", "openTabs", "openConnections", "content",
    ]);
    expect(view.capturedAt).toBe("2026-01-02T03:04:05.006Z");
  });

  it.each<[LangCode, string, string]>([
    ["en", "Database view", "Indexes"],
    ["es", "Vista de base de datos", "Índices"],
    ["pt", "Visão do banco de dados", "Índices"],
    ["zh", "数据库视图", "索引"],
  ])("names the screen in %s", (lang, database, indexes) => {
    const tabs = [tab("t1", { kind: "database", db: "shop" }), tab("t2", { subTab: "indexes" })];
    expect(buildView(inputs({ lang, tabs, activeTabId: "t1" })).screen).toBe(database);
    expect(buildView(inputs({ lang, tabs, activeTabId: "t2" })).screen).toBe(indexes);
  });
});

describe("compact documents", () => {
  it.each([
    [{ $numberLong: "9007199254740993" }, "9007199254740993"],
    [{ $numberLong: "-9007199254740992" }, "-9007199254740992"],
    [{ $numberLong: "9007199254740991" }, 9007199254740991],
    [{ $numberInt: "42" }, 42],
    [{ $numberDouble: "0.5" }, 0.5],
  ])("%j becomes %j", (value, want) => {
    expect(reduceForContext(value)).toEqual(want);
  });
});

describe("the publisher", () => {
  let backend: FakeBackend;

  beforeEach(() => {
    vi.useFakeTimers();
    backend = new FakeBackend().on("ai_set_view", () => null);
    useAppStore.setState({ connections: [local], tabs: [], activeTabId: null, showConnect: false });
    useViewContext.setState({ parts: {} });
  });

  afterEach(() => {
    cleanup();
    backend.dispose();
    vi.useRealTimers();
    setLanguage("en");
  });

  const sent = () => backend.callsOf("ai_set_view").map((c) => c.args.view as Record<string, unknown>);

  it("publishes one view 250 ms after the last of several changes", async () => {
    render(<ViewContextPublisher />);
    await act(() => vi.advanceTimersByTime(PUBLISH_DELAY_MS));
    expect(sent()).toHaveLength(1);
    expect(sent()[0]).toMatchObject({ screen: "No tab open", connId: "c1" });

    await act(() => useAppStore.getState().openTab({ kind: "collection", connId: "c1", db: "shop", coll: "orders" }));
    await act(() => vi.advanceTimersByTime(100));
    const id = useAppStore.getState().activeTabId!;
    await act(() => useAppStore.getState().updateTab(id, { subTab: "aggregations" }));
    await act(() => vi.advanceTimersByTime(100));
    await act(() => useViewContext.getState().setPart(id, "aggregation", { mode: "text" }));
    await act(() => vi.advanceTimersByTime(200));
    await act(() => setLanguage("es"));
    await act(() => vi.advanceTimersByTime(PUBLISH_DELAY_MS - 1));
    expect(sent()).toHaveLength(1);

    await act(() => vi.advanceTimersByTime(1));
    expect(sent()).toHaveLength(2);
    expect(sent()[1]).toMatchObject({
      screen: "Agregaciones", db: "shop", coll: "orders", content: { aggregation: { mode: "text" } },
    });
  });

  it("ignores other tabs' parts and keeps publishing after a failed call", async () => {
    backend.on("ai_set_view", () => {
      throw { code: "internal" };
    });
    useAppStore.getState().openTab({ kind: "database", connId: "c1", db: "shop" });
    const first = useAppStore.getState().activeTabId!;
    useAppStore.getState().openTab({ kind: "cluster", connId: "c1" });
    render(<ViewContextPublisher />);
    await act(() => vi.advanceTimersByTime(PUBLISH_DELAY_MS));
    expect(sent()).toHaveLength(1);

    await act(() => useViewContext.getState().setPart(first, "database", { stats: {} }));
    await act(() => vi.advanceTimersByTime(PUBLISH_DELAY_MS));
    expect(sent()).toHaveLength(1);

    await act(() => useAppStore.getState().setActiveTab(first));
    await act(() => vi.advanceTimersByTime(PUBLISH_DELAY_MS));
    expect(sent()).toHaveLength(2);
    expect(sent()[1]).toMatchObject({ screen: "Database view", content: { database: { stats: {} } } });
  });

  it("sends a visible 2^53 + 1 integer as text and 42 as a number", async () => {
    const open = { ...EMPTY_FORM, filter: "{}" };
    const part = documentsContext({
      applied: open, typed: open, page: 0, pageSize: 20, paging: { from: 1, to: 1, total: 1, hasNext: false },
      viewMode: "list", elapsedMs: 2, error: null, readOnly: false,
      docs: [{ big: { $numberLong: "9007199254740993" }, n: { $numberInt: "42" } }],
    });
    useAppStore.getState().openTab({ kind: "collection", connId: "c1", db: "shop", coll: "orders" });
    useViewContext.getState().setPart(useAppStore.getState().activeTabId!, "documents", part);
    render(<ViewContextPublisher />);
    await act(() => vi.advanceTimersByTime(PUBLISH_DELAY_MS));
    const raw = backend.callsOf("ai_set_view")[0].raw;
    expect(raw).toContain('"visibleDocuments":[{"big":"9007199254740993","n":42}]');
  });
});
