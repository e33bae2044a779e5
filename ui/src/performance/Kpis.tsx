import type { Translator } from "../frame/i18n";
import { formatBytes, formatNumber } from "../frame/store";
import type { PerfView } from "./perfModel";

// A figure the server does not report is said in small muted text, which fits the card in every
// language, where the figure's own size would cut it.
function Card({ label, value, sub, absent }: { label: string; value: string; sub?: string; absent?: boolean }) {
  return (
    <div className="min-w-0 rounded-md border border-border bg-panel p-3" data-testid="kpi">
      <div className="truncate text-[10.5px] uppercase tracking-wider text-muted">{label}</div>
      <div className={absent ? "truncate text-[13px] leading-[30px] text-muted" : "truncate text-[20px] font-semibold"}>{value}</div>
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
  const absent = t("perf.notReportedShort");
  const figure = (group: keyof PerfView["reported"], text: string) =>
    reported[group] ? { value: text } : { value: absent, absent: true };
  return (
    <div className="mb-3 grid grid-cols-6 gap-3">
      <Card label={t("perf.kpi.ops")} {...figure("ops", formatNumber(ops, 1))} />
      <Card
        label={t("perf.kpi.connections")}
        {...figure("connections", formatNumber(s.connections))}
        sub={reported.connections ? t("perf.kpi.activeConnections", { count: formatNumber(s.activeConnections) }) : undefined}
      />
      <Card label={t("perf.kpi.netIn")} {...figure("network", `${formatBytes(s.netIn)}/s`)} />
      <Card label={t("perf.kpi.netOut")} {...figure("network", `${formatBytes(s.netOut)}/s`)} />
      <Card label={t("perf.kpi.resident")} {...figure("memory", formatBytes(s.resident * 1048576))} />
      <Card
        label={t("perf.kpi.cache")}
        {...(s.cache > 0 || max ? { value: formatBytes(s.cache * 1048576) } : { value: absent, absent: true })}
        sub={max ? t("perf.kpi.cacheOf", { max: formatBytes(max) }) : undefined}
      />
    </div>
  );
}
