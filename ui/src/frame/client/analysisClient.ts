import { invoke } from "../bridge";

/** Slow-operation analysis and query patterns. */
export const analysisClient = {
  analyzeSlowOp: <R = unknown>(connId: string, ns: string, command: unknown, stats?: unknown) =>
    invoke<R>("analyze_slow_op", { connId, ns, command, stats }),
  queryPatterns: <R = unknown>() => invoke<R>("query_patterns"),
  clearPatterns: () => invoke<null>("query_patterns_clear"),
  captureStart: <R = unknown>(connId: string, seconds: number, sampleRate: number) =>
    invoke<R>("pattern_capture_start", { connId, seconds, sampleRate }),
  captureStop: (connId: string) => invoke<null>("pattern_capture_stop", { connId }),
  createIndexMany: <R = unknown>(targets: unknown[], coll: string, keys: string, name: string) =>
    invoke<R>("create_index_many", { targets, coll, keys, name }),
};
