import type { AppError } from "../frame/errors";

export interface StatusSnapshot {
  timestampMs: number;
  host: string;
  version: string;
  process: string;
  uptimeSecs: number;
  setName: string | null;
  isPrimary: boolean | null;
  cacheMaxBytes: number | null;
}

export interface PerfSample {
  t: number;
  insert: number;
  query: number;
  update: number;
  delete: number;
  getmore: number;
  command: number;
  connections: number;
  activeConnections: number;
  netIn: number;
  netOut: number;
  resident: number;
  virtual: number;
  cache: number;
  dirty: number;
  queuedReaders: number;
  queuedWriters: number;
  activeReaders: number;
  activeWriters: number;
  readLatency: number;
  writeLatency: number;
  commandLatency: number;
}

export interface HotCollection {
  ns: string;
  load: number;
  reads: number;
  writes: number;
}

export interface CurrentOp {
  opid: unknown;
  op: string;
  ns: string;
  secsRunning: number;
  microsecsRunning: number;
  client: string;
  appName: string;
  desc: string;
  planSummary: string;
  waitingForLock: boolean;
  raw: unknown;
}

export interface SlowOp {
  t: string;
  ns: string;
  op: string;
  durationMs: number;
  planSummary: string;
  docsExamined: number | null;
  keysExamined: number | null;
  nreturned: number | null;
  appName: string;
  client: string;
  command: unknown;
  hasSortStage: boolean;
  queryShapeHash?: string | null;
  originatingCommand?: unknown;
  sampled?: boolean;
  /** The commands again as text where they hold a key such as "2" (an object lists it first). */
  commandText?: string;
  originatingCommandText?: string;
}

export interface PerfTick {
  connId: string;
  header: StatusSnapshot | null;
  sample: PerfSample | null;
  hot: HotCollection[] | null;
  ops: CurrentOp[];
  slow: SlowOp[];
  error: AppError | null;
  /** The server refused this tick's currentOp, or top; slowError is the last slow-log read's. */
  opsError?: AppError | null;
  hotError?: AppError | null;
  slowError?: AppError | null;
}

export interface PerfStartResult {
  history: PerfSample[];
  header: StatusSnapshot | null;
  slow: SlowOp[];
  slowMs: number | null;
}
