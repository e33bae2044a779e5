import type { PerfSample, PerfTick, SlowOp } from "../performance/types";

export function sample(t: number, over: Partial<PerfSample> = {}): PerfSample {
  return {
    t, insert: 1, query: 2, update: 0, delete: 0, getmore: 0, command: 3, connections: 10, activeConnections: 2,
    netIn: 1024, netOut: 2048, resident: 100, virtual: 1000, cache: 50, dirty: 1, queuedReaders: 0, queuedWriters: 0,
    activeReaders: 1, activeWriters: 0, readLatency: 0.5, writeLatency: 0.2, commandLatency: 0.1, ...over,
  };
}

export function slowOp(ns: string, over: Partial<SlowOp> = {}): SlowOp {
  return {
    t: "2026-01-01T12:00:00.000Z", ns, op: "find", durationMs: 120, planSummary: "COLLSCAN", docsExamined: 1000, keysExamined: 0,
    nreturned: 10, appName: "app", client: "10.0.0.1:5000", command: { find: ns.split(".")[1], filter: { a: 1 } }, hasSortStage: false, ...over,
  };
}

export function tick(connId: string, over: Partial<PerfTick> = {}): PerfTick {
  return { connId, header: null, sample: null, hot: null, ops: [], slow: [], error: null, ...over };
}
