import { describe, expect, it } from "vitest";
import { chartColumns, matchesSlowFilter, MAX_SAMPLES, MAX_SLOW, PerfBuffer, slowMsToSend } from "../performance/perfModel";
import { chained } from "../performance/perfChain";
import { distinctLabels } from "../performance/Chart";
import { sample, slowOp, tick } from "./perfFixtures";

const text = (e: unknown) => `E:${(e as { code: string }).code}`;

describe("performance buffer", () => {
  it("keeps exactly the newest 300 samples; a tick without a sample adds no point", () => {
    const b = new PerfBuffer();
    for (let i = 0; i < MAX_SAMPLES + 5; i++) b.applyTick(tick("c", { sample: sample(i) }), text);
    b.applyTick(tick("c"), text);
    expect(b.samples).toHaveLength(300);
    expect(b.samples[0].t).toBe(5);
    expect(b.samples[299].t).toBe(304);
    expect(b.view.last?.t).toBe(304);
  });

  it("keeps header, sample and hot list when a tick lacks them, but takes its operations and error as they are", () => {
    const b = new PerfBuffer();
    const header = { timestampMs: 1, host: "h", version: "7.0", process: "mongod", uptimeSecs: 5, setName: null, isPrimary: null, cacheMaxBytes: null };
    const hot = [{ ns: "a.b", load: 0.5, reads: 1, writes: 2 }];
    const op = { opid: 1, op: "query", ns: "a.b", secsRunning: 0, microsecsRunning: 10, client: "", appName: "", desc: "", planSummary: "", waitingForLock: false, raw: {} };
    b.applyTick(tick("c", { header, sample: sample(1), hot, ops: [op] }), text);
    b.applyTick(tick("c", { error: { code: "mongo.network", params: {}, detail: null } }), text);
    expect(b.view).toMatchObject({ header, hot, ops: [], error: "E:mongo.network" });
    expect(b.view.last?.t).toBe(1);
    b.applyTick(tick("c", { hot: [] }), text);
    expect(b.view.hot).toEqual([]);
    expect(b.view.error).toBeNull();
  });

  it("lists slow operations newest first, at most 200; Clear empties only the shown list", () => {
    const b = new PerfBuffer();
    for (let i = 0; i < 21; i++) b.applyTick(tick("c", { slow: Array.from({ length: 10 }, (_, j) => slowOp(`db.c${i * 10 + j}`)) }), text);
    expect(b.view.slow).toHaveLength(MAX_SLOW);
    expect(b.view.slow[0].ns).toBe("db.c209");
    expect(b.view.slow[199].ns).toBe("db.c10");
    b.clearSlow();
    expect(b.view.slow).toEqual([]);
  });

  it("a start reply of a running monitor replaces the history and the slow list; an empty one changes nothing", () => {
    const b = new PerfBuffer();
    b.applyTick(tick("c", { sample: sample(1) }), text);
    expect(b.applyStart({ history: [], slow: [], header: null, slowMs: 100 })).toBe(false);
    expect(b.samples).toHaveLength(1);
    const history = Array.from({ length: 350 }, (_, i) => sample(100 + i));
    expect(b.applyStart({ history, slow: [slowOp("a.old"), slowOp("a.new")], header: null, slowMs: null })).toBe(true);
    expect(b.samples).toHaveLength(300);
    expect(b.samples[0].t).toBe(150);
    expect(b.view.last?.t).toBe(449);
    expect(b.view.slow.map((s) => s.ns)).toEqual(["a.new", "a.old"]);
  });

  it("a start reply after Clear (a new interval, idle operations shown) never brings the cleared operations back", () => {
    const b = new PerfBuffer();
    b.applyTick(tick("c", { sample: sample(1), slow: [slowOp("a.cleared")] }), text);
    b.clearSlow();
    b.applyTick(tick("c", { sample: sample(2), slow: [slowOp("a.after")] }), text);
    // The running monitor answers with every recent slow operation, the cleared one too.
    expect(b.applyStart({ history: [sample(1), sample(2)], slow: [slowOp("a.cleared"), slowOp("a.after")], header: null, slowMs: 100 })).toBe(true);
    expect(b.view.slow.map((s) => s.ns)).toEqual(["a.after"]);
    expect(b.samples).toHaveLength(2);
  });

  it("builds chart columns: times, then one column per series", () => {
    expect(chartColumns([sample(1, { insert: 4 }), sample(2, { insert: 5 })], ["insert", "query"])).toEqual([[1, 2], [4, 5], [2, 2]]);
  });

  it.each([
    ["", null],
    ["   ", null],
    ["0", 0],
    ["250", 250],
  ])("the slowms field %j sends %j", (field, sent) => {
    expect(slowMsToSend(field)).toBe(sent);
  });

  it("leaves repeated axis labels blank, as an axis without data would repeat its one value", () => {
    expect(distinctLabels(["0 B/s", "0 B/s", "1 B/s", "1 B/s", "0 B/s"])).toEqual(["0 B/s", "", "1 B/s", "", "0 B/s"]);
  });

  it("filters slow operations on namespace, op and plan, ignoring case", () => {
    const op = slowOp("shop.orders", { op: "find", planSummary: "IXSCAN { a: 1 }" });
    expect(matchesSlowFilter(op, "  ORDERS ")).toBe(true);
    expect(matchesSlowFilter(op, "ixscan")).toBe(true);
    expect(matchesSlowFilter(op, "update")).toBe(false);
  });
});

describe("start/stop chain", () => {
  const deferred = () => {
    let resolve!: (v: string) => void, reject!: (e: unknown) => void;
    const promise = new Promise<string>((res, rej) => ((resolve = res), (reject = rej)));
    return { promise, resolve, reject };
  };

  it("runs a connection's calls in order, each after the previous settled, failures included", async () => {
    const order: string[] = [];
    const stop = deferred();
    const first = chained("c1", () => (order.push("stop"), stop.promise));
    const second = chained("c1", async () => (order.push("start"), "started"));
    const other = chained("c2", async () => (order.push("other"), "o"));
    await other;
    expect(order).toEqual(["stop", "other"]);
    stop.reject(new Error("gone"));
    await expect(first).rejects.toThrow("gone");
    await expect(second).resolves.toBe("started");
    expect(order).toEqual(["stop", "other", "start"]);
  });
});
