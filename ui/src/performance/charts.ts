import { formatBytes, formatNumber } from "../frame/store/format";
import type { ReportedGroup } from "./perfModel";
import type { PerfSample } from "./types";

export interface ChartSpec {
  title: string;
  /** Figures that read "not reported" when the server never sent them. */
  group?: ReportedGroup;
  series: { key: keyof PerfSample; label: string; color: string }[];
  format: (v: number) => string;
}

const num1 = (v: number) => formatNumber(v, 1);

// Series labels that are keys of the dictionary; the operation kinds are shown as they are.
export const CHARTS: ChartSpec[] = [
  {
    title: "perf.chart.ops",
    group: "ops",
    series: [
      { key: "insert", label: "insert", color: "#00ed64" },
      { key: "query", label: "query", color: "#4cc3ff" },
      { key: "update", label: "update", color: "#ffc857" },
      { key: "delete", label: "delete", color: "#ff6b6b" },
      { key: "getmore", label: "getmore", color: "#c792ea" },
      { key: "command", label: "command", color: "#ff9e64" },
    ],
    format: num1,
  },
  {
    title: "perf.chart.latency",
    group: "latency",
    series: [
      { key: "readLatency", label: "perf.series.reads", color: "#4cc3ff" },
      { key: "writeLatency", label: "perf.series.writes", color: "#ffc857" },
      { key: "commandLatency", label: "perf.series.commands", color: "#c792ea" },
    ],
    format: (v) => formatNumber(v, 2),
  },
  {
    title: "perf.chart.network",
    group: "network",
    series: [
      { key: "netIn", label: "perf.series.netIn", color: "#00ed64" },
      { key: "netOut", label: "perf.series.netOut", color: "#4cc3ff" },
    ],
    format: (v) => `${formatBytes(v)}/s`,
  },
  {
    title: "perf.chart.readersWriters",
    series: [
      { key: "activeReaders", label: "perf.series.activeReaders", color: "#4cc3ff" },
      { key: "activeWriters", label: "perf.series.activeWriters", color: "#ffc857" },
      { key: "queuedReaders", label: "perf.series.queuedReaders", color: "#82aaff" },
      { key: "queuedWriters", label: "perf.series.queuedWriters", color: "#ff6b6b" },
    ],
    format: num1,
  },
  {
    title: "perf.chart.connections",
    group: "connections",
    series: [
      { key: "connections", label: "perf.series.open", color: "#00ed64" },
      { key: "activeConnections", label: "perf.series.active", color: "#ff9e64" },
    ],
    format: num1,
  },
  {
    title: "perf.chart.memory",
    group: "memory",
    series: [
      { key: "resident", label: "perf.series.resident", color: "#00ed64" },
      { key: "virtual", label: "perf.series.virtual", color: "#7f8c99" },
      { key: "cache", label: "perf.series.cache", color: "#4cc3ff" },
      { key: "dirty", label: "perf.series.dirty", color: "#ff6b6b" },
    ],
    format: num1,
  },
];
