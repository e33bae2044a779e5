import type { AppError } from "../frame/errors";
import type { SlowOp } from "../performance/types";

export interface PatternDb {
  connId: string;
  server: string;
  db: string;
  executions: number;
  totalMs: number;
  existingIndex: string | null;
  indexCheckFailed: boolean;
}

export interface QueryPattern {
  id: string;
  op: string;
  coll: string;
  shape: string;
  kind: "slow" | "fastImprovable" | "ok";
  reasons: string[];
  executions: number;
  slowExecutions: number;
  totalMs: number;
  avgMs: number;
  maxMs: number;
  docsExamined: number;
  keysExamined: number;
  returned: number;
  databases: PatternDb[];
  dbCount: number;
  serverCount: number;
  apps: string[];
  hosts: string[];
  plans: string[];
  suggestion: { keys: string; keysText: string; name: string } | null;
  sample: SlowOp;
  sampleConnId: string;
}

export interface PatternServer {
  connId: string;
  name: string;
  slowMs: number | null;
  captureUntilMs: number | null;
  observed: number;
  restoreFailed?: { slowMs: number; sampleRate: number; error: AppError } | null;
}

export interface PatternsReport {
  patterns: QueryPattern[];
  servers: PatternServer[];
}

export interface IndexTargetResult {
  connId: string;
  db: string;
  ok: boolean;
  error: AppError | null;
}
