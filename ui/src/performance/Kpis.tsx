import type { Translator } from "../frame/i18n";
import { formatBytes, formatNumber } from "../frame/store";
import type { PerfView } from "./perfModel";

function Card({ label, value, sub }: { label: string; value: string; sub?: string }) {
  return (
    <div className="min-w-0 rounded-md border border-border bg-panel p-3" data-testid="kpi">
      <div className="truncate text-[10.5px] uppercase tracking-wider text-muted">{label}</div>
      <div className="truncate text-[20px] font-semibold">{value}</div>
      {sub && <div className="truncate text-[11px] text-muted">{sub}</div>}
    </div>
  );
}

/** The latest sample's key figures; a figure the server never sent reads "not reported". */
export function Kpis({ t, view }: { t: Translator; view: PerfView }) {
  const s = view.last!;
  const ops = s.insert + s.query + s.update + s.delete + s.getmore + s.command;
  const max = view.header?.cacheMaxBytes;
  const { reported } = view;
  const figure = (group: keyof PerfView["reported"], text: string) => (reported[group] ? text : t("perf.notReportedShort"));
  return (
    <div className="mb-3 grid grid-cols-6 gap-3">
      <Card label={t("perf.kpi.ops")} value={figure("ops", formatNumber(ops, 1))} />
      <Card
        label={t("perf.kpi.connections")}
        value={figure("connections", formatNumber(s.connections))}
        sub={reported.connections ? t("perf.kpi.activeConnections", { count: formatNumber(s.activeConnections) }) : undefined}
      />
      <Card label={t("perf.kpi.netIn")} value={figure("network", `${formatBytes(s.netIn)}/s`)} />
      <Card label={t("perf.kpi.netOut")} value={figure("network", `${formatBytes(s.netOut)}/s`)} />
      <Card label={t("perf.kpi.resident")} value={figure("memory", formatBytes(s.resident * 1048576))} />
      <Card
        label={t("perf.kpi.cache")}
        value={s.cache > 0 || max ? formatBytes(s.cache * 1048576) : t("perf.notReportedShort")}
        sub={max ? t("perf.kpi.cacheOf", { max: formatBytes(max) }) : undefined}
      />
    </div>
  );
}
