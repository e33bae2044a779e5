import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { formatBytes, formatDuration, formatMs, formatNumber, storage, useAppStore } from "../frame/store";
import { formatPercent } from "../frame/store/format";
import { setLanguage } from "../frame/i18n";

const initial = useAppStore.getState();
beforeEach(() => useAppStore.setState(initial, true));
afterEach(() => {
  vi.useRealTimers();
  setLanguage("en");
});

const conn = (connId: string) => ({ connId, name: connId, server: { version: "7.0", topology: "Standalone" } });
const s = () => useAppStore.getState();
const ids = () => s().tabs.map((t) => `${t.kind}:${t.db ?? ""}.${t.coll ?? ""}`);
const active = () => s().tabs.find((t) => t.id === s().activeTabId);

describe("tabs", () => {
  it("reuses a matching tab and switches its subTab", () => {
    s().openTab({ kind: "collection", connId: "c", db: "d", coll: "x" });
    expect(active()?.subTab).toBe("documents");
    s().openTab({ kind: "database", connId: "c", db: "d" });
    s().openTab({ kind: "collection", connId: "c", db: "d", coll: "x", subTab: "indexes" });
    expect(ids()).toEqual(["collection:d.x", "database:d."]);
    expect(active()).toMatchObject({ kind: "collection", subTab: "indexes" });
    s().openTab({ kind: "collection", connId: "c", db: "d", coll: "y", subTab: undefined });
    expect(active()?.subTab).toBe("documents");
  });

  it("keeps one shell per database and one tools tab per connection, renewing its preset", () => {
    vi.useFakeTimers({ now: 1000 });
    s().openTab({ kind: "shell", connId: "c" });
    s().openTab({ kind: "shell", connId: "c", db: "d" });
    s().openTab({ kind: "shell", connId: "c", db: "d" });
    s().openTab({ kind: "tools", connId: "c" });
    vi.setSystemTime(2000);
    s().openTab({ kind: "tools", connId: "c", db: "d", coll: "x", tool: "export" });
    expect(ids()).toEqual(["shell:.", "shell:d.", "tools:d.x"]);
    expect(active()).toMatchObject({ db: "d", coll: "x", tool: "export", nonce: 2000 });
    s().openTab({ kind: "tools", connId: "c" });
    expect(active()).toMatchObject({ db: undefined, coll: undefined, tool: undefined });
    s().openTab({ kind: "tools", connId: "other" });
    expect(s().tabs).toHaveLength(4);
  });

  it("activation after close: right neighbour, new last, unchanged for an inactive tab, null when empty", () => {
    for (const coll of ["a", "b", "c"]) s().openTab({ kind: "collection", connId: "c", db: "d", coll });
    const [a, b, c] = s().tabs.map((t) => t.id);
    s().setActiveTab(b);
    s().closeTab(b);
    expect(s().activeTabId).toBe(c);
    s().closeTab(c);
    expect(s().activeTabId).toBe(a);
    s().openTab({ kind: "collection", connId: "c", db: "d", coll: "z" });
    s().closeTab(a);
    expect(active()?.coll).toBe("z");
    s().closeTab("nope");
    s().closeTab(s().tabs[0].id);
    expect(s().activeTabId).toBeNull();
  });

  it("removing connections drops their tabs and decides the connect screen", () => {
    s().addConnection(conn("c1"));
    s().addConnection(conn("c2"));
    s().openTab({ kind: "cluster", connId: "c2" });
    s().openTab({ kind: "cluster", connId: "c1" });
    s().openTab({ kind: "performance", connId: "c2" });
    s().setShowConnect(true);
    s().removeConnection("c2");
    expect(s().showConnect).toBe(false);
    expect(active()).toMatchObject({ kind: "cluster", connId: "c1" });
    s().removeConnection("c1");
    expect(s()).toMatchObject({ showConnect: true, activeTabId: null, tabs: [] });
  });

  it("requestFilter switches the tab to documents and renews the nonce", () => {
    s().openTab({ kind: "collection", connId: "c", db: "d", coll: "x", subTab: "schema" });
    s().requestFilter(s().tabs[0].id, "{a: 1}");
    expect(s().tabs[0].subTab).toBe("documents");
    expect(s().filterRequest).toMatchObject({ tabId: s().tabs[0].id, filter: "{a: 1}" });
  });
});

describe("toasts and confirmations", () => {
  it("keeps the newest five and dismisses after 8 s (error) or 3.5 s", () => {
    vi.useFakeTimers();
    for (let i = 1; i <= 6; i++) s().toast(i === 6 ? "error" : "info", `m${i}`);
    expect(s().toasts.map((t) => t.message)).toEqual(["m2", "m3", "m4", "m5", "m6"]);
    vi.advanceTimersByTime(3500);
    expect(s().toasts.map((t) => t.message)).toEqual(["m6"]);
    vi.advanceTimersByTime(4500);
    expect(s().toasts).toEqual([]);
  });

  it("a second confirm answers the first with false", async () => {
    const first = s().confirm({ title: "a", message: "a" });
    const second = s().confirm({ title: "b", message: "b" });
    await expect(first).resolves.toBe(false);
    expect(s().confirmRequest?.title).toBe("b");
    s().resolveConfirm(true);
    await expect(second).resolves.toBe(true);
    expect(s().confirmRequest).toBeNull();
    s().resolveConfirm(true); // nothing pending: only clears
  });
});

describe("formatters", () => {
  it("write sizes, times and shares in the interface language", () => {
    setLanguage("es");
    try {
      expect([formatBytes(1536), formatMs(1500), formatMs(0.25), formatPercent(0.457, 1)]).toEqual(["1,5 KB", "1,50 s", "0,25 ms", expect.stringMatching(/^45,7\s?%$/)]);
      setLanguage("zh");
      expect(formatDuration(3 * 86400 + 3600)).toBe("3天 1小时");
    } finally {
      setLanguage("en");
    }
  });

  it.each([
    [formatBytes(0), "0 B"],
    [formatBytes(1023), "1,023 B"],
    [formatBytes(1024), "1.0 KB"],
    [formatBytes(1536), "1.5 KB"],
    [formatBytes(102400), "100 KB"],
    [formatBytes(1048576), "1.0 MB"],
    [formatBytes(1024 ** 5 * 2), "2,048 TB"],
    [formatBytes(NaN), "—"],
    [formatBytes(null), "—"],
    [formatMs(0.25), "0.25 ms"],
    [formatMs(12.4), "12 ms"],
    [formatMs(999.4), "999 ms"],
    [formatMs(1000), "1.00 s"],
    [formatMs(undefined), "—"],
    [formatDuration(59), "59s"],
    [formatDuration(61), "1m 1s"],
    [formatDuration(3600), "1h 0m"],
    [formatDuration(172799), "47h 59m"],
    [formatDuration(172800), "2d 0h"],
  ])("%s", (got, want) => expect(got).toBe(want));

  it("formatNumber follows the language's locale", () => {
    expect(formatNumber(1234567)).toBe("1,234,567");
    setLanguage("pt");
    expect(formatNumber(1234567)).toBe("1.234.567");
    expect(formatNumber(1.256, 2)).toBe("1,26");
    expect(formatNumber(Infinity)).toBe("—");
  });

  it("storage falls back on missing, empty or non-JSON values", () => {
    localStorage.setItem("k1", "{not json");
    localStorage.setItem("k2", "");
    localStorage.setItem("k3", "[1,2]");
    expect([storage.get("k1", 0), storage.get("k2", 0), storage.get("k3", 0), storage.get("k4", 0)]).toEqual([0, 0, [1, 2], 0]);
    storage.set("k5", { a: 1 });
    expect(localStorage.getItem("k5")).toBe('{"a":1}');
  });
});
