import type { LiveText } from "../frame/i18n";
import type { CurrentOp, HotCollection, PerfSample, PerfStartResult, PerfTick, SlowOp, StatusSnapshot } from "./types";

// Same bounds as the monitor's own rings.
export const MAX_SAMPLES = 300;
export const MAX_SLOW = 200;

/**
 * Figures that are never 0 on a server that reports them: the monitor's own serverStatus counts as
 * a command (which takes time), holds a connection, moves bytes and lives in memory. Servers without them (FerretDB,
 * mongo-java-server) send zeros, which the screen shows as "not reported" rather than flat lines.
 */
export const REPORTED_GROUPS = {
  ops: ["insert", "query", "update", "delete", "getmore", "command"],
  latency: ["readLatency", "writeLatency", "commandLatency"],
  connections: ["connections"],
  network: ["netIn", "netOut"],
  memory: ["resident", "virtual"],
} as const satisfies Record<string, readonly (keyof PerfSample)[]>;
export type ReportedGroup = keyof typeof REPORTED_GROUPS;
export type Reported = Record<ReportedGroup, boolean>;

const noneReported = (): Reported => ({ ops: false, latency: false, connections: false, network: false, memory: false });

/** `reported` with the groups that `sample` shows a figure for. */
function withReported(reported: Reported, sample: PerfSample): Reported {
  let next = reported;
  for (const group of Object.keys(REPORTED_GROUPS) as ReportedGroup[]) {
    if (!next[group] && REPORTED_GROUPS[group].some((k) => sample[k] !== 0)) next = { ...next, [group]: true };
  }
  return next;
}

export interface PerfView {
  header: StatusSnapshot | null;
  last: PerfSample | null;
  hot: HotCollection[];
  ops: CurrentOp[];
  slow: SlowOp[];
  error: LiveText | null;
  /** Which groups of figures the server reported in any sample so far. */
  reported: Reported;
  /** Why the server gave no operations, hot collections or slow-log lines: it refused the command. */
  unavailable: Unavailable;
}

export interface Unavailable {
  ops: LiveText | null;
  hot: LiveText | null;
  slow: LiveText | null;
}

const noneUnavailable = (): Unavailable => ({ ops: null, hot: null, slow: null });

export const emptyView = (): PerfView => ({
  header: null, last: null, hot: [], ops: [], slow: [], error: null, reported: noneReported(), unavailable: noneUnavailable(),
});

/**
 * What one performance tab has received. Ticks land here whether or not the tab is shown; the
 * screen copies it only when it redraws.
 */
export class PerfBuffer {
  samples: PerfSample[] = [];
  view: PerfView = emptyView();
  /** Set by Clear: from then on the ticks alone fill the slow list (a start reply holds what was cleared). */
  private slowCleared = false;

  /** A tick of this tab's connection; `errorText` words the tick's error (a function words it when shown). */
  applyTick(tick: PerfTick, errorText: (e: unknown) => LiveText): void {
    if (tick.sample) {
      this.samples.push(tick.sample);
      if (this.samples.length > MAX_SAMPLES) this.samples.splice(0, this.samples.length - MAX_SAMPLES);
    }
    const v = this.view;
    const slow =
      tick.slow && tick.slow.length > 0 ? [...tick.slow].reverse().concat(v.slow).slice(0, MAX_SLOW) : v.slow;
    this.view = {
      header: tick.header ?? v.header,
      last: tick.sample ?? v.last,
      hot: tick.hot ?? v.hot,
      ops: tick.ops ?? [],
      slow,
      error: tick.error ? errorText(tick.error) : null,
      reported: tick.sample ? withReported(v.reported, tick.sample) : v.reported,
      unavailable: {
        ops: tick.opsError ? errorText(tick.opsError) : null,
        hot: tick.hotError ? errorText(tick.hotError) : null,
        slow: tick.slowError ? errorText(tick.slowError) : null,
      },
    };
  }

  /** The reply of `perf_start`: a monitor that was already running brings its history back. */
  applyStart(reply: PerfStartResult): boolean {
    const history = reply.history ?? [];
    const slow = reply.slow ?? [];
    if (history.length === 0 && slow.length === 0) return false;
    this.samples = history.slice(-MAX_SAMPLES);
    this.view = {
      ...this.view,
      header: reply.header ?? this.view.header,
      last: history.length > 0 ? history[history.length - 1] : this.view.last,
      slow: this.slowCleared ? this.view.slow : [...slow].reverse().slice(0, MAX_SLOW),
      reported: history.reduce(withReported, this.view.reported),
    };
    return true;
  }

  clearSlow(): void {
    this.slowCleared = true;
    this.view = { ...this.view, slow: [] };
  }
}

/** Chart columns: the x column (sample times) followed by one column per series key. */
export function chartColumns(samples: readonly PerfSample[], keys: readonly (keyof PerfSample)[]): number[][] {
  const cols: number[][] = [samples.map((s) => s.t)];
  for (const k of keys) cols.push(samples.map((s) => s[k]));
  return cols;
}

/** Whether a slow operation matches the filter text: ns, op and plan, case-insensitively. */
export function matchesSlowFilter(op: SlowOp, filter: string): boolean {
  const f = filter.trim().toLowerCase();
  if (!f) return true;
  return `${op.ns} ${op.op} ${op.planSummary}`.toLowerCase().includes(f);
}

/**
 * The slowms field as a threshold to send, or null for no action. An empty field is no action:
 * sending 0 would make the server log every operation after a stray Enter.
 */
export function slowMsToSend(field: string): number | null {
  if (field.trim() === "") return null;
  const n = Number(field);
  if (!Number.isFinite(n) || n < 0) return null;
  return n;
}
