import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "./library";
import { PerformanceTab } from "../performance/PerformanceTab";
import { ConfirmDialog } from "../frame/kit";
import { useAppStore } from "../frame/store";
import { FakeBackend, flush } from "./fakeBackend";
import { FakePlot } from "./fakeUplot";
import { sample, slowOp, tick } from "./perfFixtures";
import type { PerfTick } from "../performance/types";
import { liveText, setLanguage } from "../frame/i18n";

let backend: FakeBackend;
const initial = useAppStore.getState();

beforeEach(() => {
  useAppStore.setState(initial, true);
  FakePlot.made = [];
  backend = new FakeBackend()
    .on("plugin:event|listen", () => 7)
    .on("plugin:event|unlisten", () => null)
    .on("perf_start", () => ({ history: [], header: null, slow: [], slowMs: 100 }))
    .on("perf_stop", () => null);
});
afterEach(async () => {
  cleanup();
  // The stop goes out after a turn of the chain: let it reach this test's back end.
  await flush();
  await flush();
  backend.dispose();
});

const send = (t: PerfTick) => act(() => backend.send({ kind: "event", event: "perf-tick", payload: t }));
const opsChart = () => FakePlot.made.filter((p) => !p.destroyed)[0];
const xs = (p: FakePlot) => (p.data as number[][])[0];

async function mount(active: boolean) {
  const view = render(<><PerformanceTab tabId="t1" connId="c1" active={active} /><ConfirmDialog /></>);
  await act(flush);
  await act(flush);
  return view;
}

describe("performance tab", () => {
  it("starts the monitor at 1 s without idle operations and restarts it at 5 s", async () => {
    await mount(true);
    expect(backend.callsOf("perf_start").map((c) => c.args)).toEqual([{ connId: "c1", intervalMs: 1000, includeIdle: false }]);
    fireEvent.click(screen.getByRole("button", { name: "5s" }));
    await act(flush);
    expect(backend.callsOf("perf_start")[1].args).toMatchObject({ intervalMs: 5000, includeIdle: false });
  });

  it("a hidden tab buffers ticks without drawing; shown again it draws every buffered sample at once", async () => {
    const view = await mount(false);
    send(tick("c1", { sample: sample(1) }));
    send(tick("c1", { sample: sample(2), slow: [slowOp("a.b")] }));
    send(tick("other", { sample: sample(3) }));
    expect(xs(opsChart())).toEqual([]);
    expect(screen.getByTestId("perf-samples").textContent).toContain("0 samples");
    view.rerender(<><PerformanceTab tabId="t1" connId="c1" active /><ConfirmDialog /></>);
    expect(xs(opsChart())).toEqual([1, 2]);
    expect(screen.getByTestId("perf-samples").textContent).toContain("2 samples");
  });

  it("figures the server never sends read as not reported, in the cards and over their charts", async () => {
    await mount(true);
    // As FerretDB answers: no opcounters, connections or memory, but network bytes and cache.
    const bare = { insert: 0, query: 0, update: 0, delete: 0, getmore: 0, command: 0, connections: 0, activeConnections: 0, resident: 0, virtual: 0 };
    send(tick("c1", { sample: sample(1, bare) }));
    send(tick("c1", { sample: sample(2, bare) }));
    const cards = screen.getAllByTestId("kpi").map((k) => k.textContent);
    expect(cards[0]).toBe("Operations/snot reported");
    expect(cards[1]).toBe("Connectionsnot reported");
    expect(cards[2]).toContain("KB/s");
    const covered = screen.getAllByTestId("perf-chart").filter((c) => c.querySelector("[data-testid=not-reported]"));
    expect(covered.map((c) => c.firstElementChild?.textContent)).toEqual(["Operations per second", "Connections", "Memory (MB)"]);
    // One real figure later, the zeros are real zeros.
    send(tick("c1", { sample: sample(3, { ...bare, command: 1 }) }));
    expect(screen.getAllByTestId("kpi")[0].textContent).toBe("Operations/s1");
  });

  it("a language change builds the charts anew with the data they last had", async () => {
    await mount(true);
    send(tick("c1", { sample: sample(1) }));
    send(tick("c1", { sample: sample(2) }));
    const before = FakePlot.made.length;
    act(() => setLanguage("es"));
    try {
      expect(FakePlot.made.length).toBe(before + 6);
      expect(FakePlot.made.slice(0, before).every((p) => p.destroyed)).toBe(true);
      expect(xs(opsChart())).toEqual([1, 2]);
      expect(screen.getByText("Operaciones por segundo")).toBeInTheDocument();
    } finally {
      act(() => setLanguage("en"));
    }
  });

  it("while paused the display stands still; Resume shows the latest state", async () => {
    await mount(true);
    send(tick("c1", { sample: sample(1) }));
    fireEvent.click(screen.getByRole("button", { name: /Pause/ }));
    send(tick("c1", { sample: sample(2) }));
    expect(xs(opsChart())).toEqual([1]);
    expect(screen.getByTestId("perf-samples").textContent).toContain("1 sample");
    fireEvent.click(screen.getByRole("button", { name: /Resume/ }));
    expect(xs(opsChart())).toEqual([1, 2]);
  });

  it("closing and reopening at once stops and then starts, and the new tab begins empty", async () => {
    backend.on("perf_stop", () => new Promise((r) => setTimeout(() => r(null), 20)));
    const first = await mount(true);
    send(tick("c1", { sample: sample(1) }));
    first.unmount();
    await mount(true);
    await act(() => new Promise((r) => setTimeout(r, 40)));
    expect(backend.calls.filter((c) => c.cmd.startsWith("perf_")).map((c) => c.cmd)).toEqual(["perf_start", "perf_stop", "perf_start"]);
    expect(xs(opsChart())).toEqual([]);
  });

  it("ignores the start answer that arrives after the tab is gone", async () => {
    backend.on("perf_start", () => new Promise((r) => setTimeout(() => r({ history: [sample(9)], header: null, slow: [], slowMs: 5 }), 10)));
    const view = render(<PerformanceTab tabId="t1" connId="c1" active />);
    view.unmount();
    await act(() => new Promise((r) => setTimeout(r, 30)));
    expect(FakePlot.made.every((p) => xs(p).length === 0)).toBe(true);
  });

  it("applies a threshold from digits only, reports the previous one, and does nothing for an empty field", async () => {
    backend.on("set_slow_ms", () => 100);
    await mount(true);
    // Named for a screen reader by the word beside it.
    const field = screen.getByRole("textbox", { name: "slowms", hidden: true }) as HTMLInputElement;
    expect(field.value).toBe("100");
    fireEvent.change(field, { target: { value: "" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await act(flush);
    expect(backend.callsOf("set_slow_ms")).toHaveLength(0);
    fireEvent.change(field, { target: { value: "2a5x0" } });
    expect(field.value).toBe("250");
    fireEvent.keyDown(field, { key: "Enter" });
    await act(flush);
    await act(flush);
    expect(backend.callsOf("set_slow_ms")[0].args).toEqual({ connId: "c1", slowMs: 250 });
    expect(useAppStore.getState().toasts.map((t) => liveText(t.message)).at(-1)).toBe("slowms changed from 100 to 250 ms");
  });

  it("a server that refuses currentOp, top or getLog reads as not reporting them, not as idle", async () => {
    await mount(true);
    const refused = { code: "mongo.command", params: { codeName: "CommandNotFound" }, detail: "no such command: 'top'" };
    send(tick("c1", { opsError: refused, hotError: refused, slowError: refused }));
    const notReported = () => screen.queryAllByTestId("panel-not-reported").map((p) => p.textContent);
    expect(notReported()).toEqual(Array(3).fill("Not reported by this serverThe command failed (CommandNotFound): no such command: 'top'"));
    expect(screen.queryByText("No user operations running.")).toBeNull();
    // Answered again: the lists are empty, and say so.
    send(tick("c1", {}));
    expect(notReported()).toEqual([]);
    expect(screen.getByText("No user operations running.")).toBeTruthy();
  });

  it("names the tables' columns and a waiting operation's lock in the interface language", async () => {
    setLanguage("zh");
    try {
      await mount(true);
      const op = { opid: 1, op: "query", ns: "shop.orders", secsRunning: 1, microsecsRunning: 1_000_000, client: "", appName: "", desc: "", planSummary: "", waitingForLock: true, raw: {} };
      send(tick("c1", { ops: [op], hot: [{ ns: "shop.orders", load: 1, reads: 1, writes: 0 }], slow: [slowOp("shop.orders")] }));
      const heads = [...document.querySelectorAll("th, [role=columnheader]")].map((h) => h.textContent ?? "");
      expect(heads.filter((h) => h === "命名空间")).toHaveLength(3);
      expect(heads.filter((h) => h.startsWith("操作"))).toHaveLength(2);
      expect(heads.filter((h) => /Namespace|^Op/i.test(h))).toEqual([]);
      expect(document.body.textContent).toContain("query等待锁");
    } finally {
      act(() => setLanguage("en"));
    }
  });

  it("kills an operation only after confirmation, passing its id back unchanged", async () => {
    backend.on("kill_op", () => null);
    await mount(true);
    const opid = { $numberLong: "12345678901" };
    send(tick("c1", { ops: [{ opid, op: "query", ns: "shop.orders", secsRunning: 75, microsecsRunning: 75_000_000, client: "1.2.3.4:5", appName: "", desc: "conn1", planSummary: "COLLSCAN", waitingForLock: true, raw: {} }] }));
    fireEvent.click(screen.getByRole("tab", { name: /Current operations/ }));
    fireEvent.click(screen.getByTestId("kill-op"));
    expect(screen.getByTestId("confirm-dialog").textContent).toContain('Kill operation NumberLong("12345678901") (query on shop.orders), running for 1m 15s?');
    expect(backend.callsOf("kill_op")).toHaveLength(0);
    fireEvent.click(screen.getByTestId("confirm-button"));
    await act(flush);
    await act(flush);
    expect(backend.callsOf("kill_op")[0].args).toEqual({ connId: "c1", opid });
  });
});
