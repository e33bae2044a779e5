import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { liveText } from "../frame/i18n";
import { act, cleanup, fireEvent, render, screen } from "./library";
import { QueryPatternsView } from "../patterns/QueryPatternsView";
import { ConfirmDialog } from "../frame/kit";
import { useAppStore } from "../frame/store";
import { FakeBackend, flush } from "./fakeBackend";
import { slowOp } from "./perfFixtures";
import type { PatternsReport, QueryPattern } from "../patterns/types";

const initial = useAppStore.getState();
let backend: FakeBackend;

function pattern(): QueryPattern {
  const dbs = ["t1", "t2", "t3"].map((db) => ({ connId: "c1", server: "prod", db, executions: 1, totalMs: 10, existingIndex: null, indexCheckFailed: db === "t3" }));
  return {
    id: "p", op: "find", coll: "orders", shape: "{ a: ? }", kind: "slow", reasons: [], executions: 3, slowExecutions: 0, totalMs: 30, avgMs: 3.456,
    maxMs: 10, docsExamined: 0, keysExamined: 0, returned: 0, databases: dbs, dbCount: 3, serverCount: 1, apps: [], hosts: [], plans: [],
    suggestion: { keys: '{"a":1}', keysText: "{ a: 1 }", name: "a_1" }, sample: slowOp("t1.orders"), sampleConnId: "c1",
  };
}

const report = (over: Partial<PatternsReport> = {}): PatternsReport => ({
  patterns: [pattern()],
  servers: [{ connId: "c1", name: "prod", slowMs: 100, captureUntilMs: null, observed: 3 }],
  ...over,
});

beforeEach(() => {
  useAppStore.setState(initial, true);
  backend = new FakeBackend();
});
afterEach(() => {
  cleanup();
  backend.dispose();
  vi.useRealTimers();
});

const toasts = () => useAppStore.getState().toasts.map((t) => [t.kind, liveText(t.message)]);

describe("query patterns panel", () => {
  it("asks for the report only while active: at once, then every 3 s", async () => {
    vi.useFakeTimers();
    backend.on("query_patterns", () => report());
    const view = render(<QueryPatternsView connId="c1" active={false} />);
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(backend.callsOf("query_patterns")).toHaveLength(0);
    view.rerender(<QueryPatternsView connId="c1" active />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(backend.callsOf("query_patterns")).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(6000));
    expect(backend.callsOf("query_patterns")).toHaveLength(3);
    view.rerender(<QueryPatternsView connId="c1" active={false} />);
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(backend.callsOf("query_patterns")).toHaveLength(3);
  });

  it("polls end to start: no new report is asked while one is out", async () => {
    vi.useFakeTimers();
    render(<QueryPatternsView connId="c1" active />);
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(backend.callsOf("query_patterns")).toHaveLength(1);
    await act(async () => {
      backend.reply(backend.callsOf("query_patterns")[0].id, true, report());
      await vi.advanceTimersByTimeAsync(2999);
    });
    expect(backend.callsOf("query_patterns")).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(backend.callsOf("query_patterns")).toHaveLength(2);
  });

  it("a report asked for before a clear does not bring the cleared patterns back", async () => {
    backend.on("query_patterns_clear", () => null);
    render(<QueryPatternsView connId="c1" active />);
    await act(flush);
    const before = backend.callsOf("query_patterns")[0];
    await act(async () => {
      fireEvent.click(screen.getByTestId("patterns-clear"));
      await flush();
    });
    const after = backend.callsOf("query_patterns")[1];
    await act(async () => {
      backend.reply(after.id, true, report({ patterns: [] }));
      backend.reply(before.id, true, report());
      await flush();
    });
    expect(screen.queryByText("{ a: ? }")).toBeNull();
  });

  it("without a monitor on this connection the capture cannot start", async () => {
    backend.on("query_patterns", () => report({ patterns: [], servers: [] }));
    render(<QueryPatternsView connId="c1" active />);
    await act(flush);
    expect(screen.getByTestId("pattern-sources").textContent).toBe("No connection has the Performance tab open.");
    expect(screen.getByTestId("capture-start")).toBeDisabled();
    expect(screen.getByText(/No operations recorded yet/)).toBeInTheDocument();
  });

  it("a full sample rate is sent as 1 and said as 100% with sampleRate = 1", async () => {
    backend.on("query_patterns", () => report()).on("pattern_capture_start", () => ({ untilMs: 0, previousSlowMs: 100, previousSampleRate: 1 }));
    render(<><QueryPatternsView connId="c1" active /><ConfirmDialog /></>);
    await act(flush);
    fireEvent.click(screen.getByRole("button", { name: "100%" }));
    fireEvent.click(screen.getByTestId("capture-start"));
    expect(screen.getByTestId("confirm-dialog").textContent).toContain("log 100% of all operations (slowms = 0, sampleRate = 1)");
    fireEvent.click(screen.getByTestId("confirm-button"));
    await act(flush);
    await act(flush);
    expect(backend.callsOf("pattern_capture_start")[0].args).toEqual({ connId: "c1", seconds: 60, sampleRate: 1 });
    expect(toasts()).toContainEqual(["info", "Capture started: slowms was 100 ms and will be restored at the end"]);
  });

  it("creates the index where it is missing (an unchecked database included) and reports each failure", async () => {
    backend.on("query_patterns", () => report()).on("create_index_many", (args) =>
      (args.targets as { connId: string; db: string }[]).map((t) => ({
        ...t, ok: t.db !== "t2", error: t.db === "t2" ? { code: "mongo.command", params: {}, detail: "disk full" } : null,
      })),
    );
    render(<><QueryPatternsView connId="c1" active /><ConfirmDialog /></>);
    await act(flush);
    fireEvent.click(screen.getByTestId("pattern-card").querySelector("button")!);
    expect(screen.getByText("not checked")).toBeInTheDocument();
    expect(screen.getByText("3.5 ms")).toBeInTheDocument();
    fireEvent.click(screen.getByTestId("create-all"));
    expect(screen.getByTestId("confirm-dialog").textContent).toContain("• prod / t1\n• prod / t2\n• prod / t3");
    fireEvent.click(screen.getByTestId("confirm-button"));
    await act(flush);
    await act(flush);
    expect(backend.callsOf("create_index_many")[0].args).toMatchObject({ coll: "orders", keys: '{"a":1}', name: "a_1" });
    const shown = toasts();
    expect(shown[shown.length - 2]).toEqual(["error", "Index created in 2 of 3 databases"]);
    expect(shown[shown.length - 1][0]).toBe("error");
    expect(shown[shown.length - 1][1]).toMatch(/^t2: .*disk full/);
  });
});
