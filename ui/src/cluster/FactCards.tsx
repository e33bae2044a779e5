import type { Translator } from "../frame/i18n";
import { cx } from "../frame/kit/cx";
import { formatBytes, formatNumber } from "../frame/store";
import { dateTime, dur, topologyLabel } from "./clusterFormat";
import type { ClusterOverview } from "./types";

function FactCard({ label, value, sub, mono }: { label: string; value: string; sub?: string | null; mono?: boolean }) {
  return (
    <div className="min-w-0 rounded-md border border-border bg-panel p-3" data-testid="fact-card">
      <div className="truncate text-[10.5px] uppercase tracking-wider text-muted">{label}</div>
      <div className={cx("truncate text-[17px] font-semibold", mono && "font-mono")} title={value}>{value}</div>
      {sub && <div className="truncate text-[11px] text-muted" title={sub}>{sub}</div>}
    </div>
  );
}

/** The server facts above the panels. */
export function FactCards({ t, o }: { t: Translator; o: ClusterOverview }) {
  const s = o.server;
  const versionSub = [s.modules.join(", "), (s.gitVersion ?? "").slice(0, 10)].filter(Boolean).join(" · ");
  return (
    <div className="mb-4 grid grid-cols-2 gap-3 md:grid-cols-3 xl:grid-cols-6">
      <FactCard label={t("cluster.server.host")} value={s.host ?? "—"} mono
        sub={s.os ? t("cluster.server.hostSub", { os: s.os, cores: formatNumber(s.cpuCores) }) : null} />
      <FactCard label={t("cluster.server.version")} value={s.version ?? "—"} sub={versionSub || null} />
      <FactCard label={t("cluster.server.uptime")} value={dur(s.uptimeSecs)}
        sub={s.uptimeSecs !== null ? t("cluster.server.startedAt", { date: dateTime(o.fetchedAtMs - s.uptimeSecs * 1000) }) : null} />
      <FactCard label={t("cluster.server.engine")} value={s.storageEngine ?? "—"} sub={topologyLabel(t, s.topology) || null} />
      <FactCard label={t("cluster.server.connections")} value={formatNumber(s.connectionsCurrent)}
        sub={s.connectionsAvailable !== null ? t("cluster.server.connectionsSub", { available: formatNumber(s.connectionsAvailable), active: formatNumber(s.connectionsActive) }) : null} />
      <FactCard label={t("cluster.server.memory")} value={s.residentMb === null ? "—" : formatBytes(s.residentMb * 1048576)}
        sub={s.memSizeMb !== null ? t("cluster.server.memorySub", { total: formatBytes(s.memSizeMb * 1048576) }) : null} />
    </div>
  );
}
