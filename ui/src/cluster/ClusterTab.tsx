import { useCallback, useEffect, useMemo, useState } from "react";
import { Database, Network, Pause, Play, RefreshCw } from "lucide-react";
import { clusterClient } from "../frame/client";
import { commonDictionary, useLanguage, useTranslator } from "../frame/i18n";
import { Button, ErrorBox, IconButton, SegmentedControl, Spinner } from "../frame/kit";
import { useLatest } from "../frame/latest";
import { errorText, formatBytes, formatNumber, useAppStore } from "../frame/store";
import type { Tab } from "../frame/store/tabs";
import { usePublishViewPart } from "../copilot/viewContext";
import { clusterDictionary } from "./clusterDictionary";
import { nextSort, startPolling, type Sort } from "./clusterModel";
import { timeOfDay, topologyLabel } from "./clusterFormat";
import { DbTable } from "./DbTable";
import { FactCards } from "./FactCards";
import { ReplPanel } from "./ReplPanel";
import type { ClusterOverview, ReplStatus } from "./types";

type Interval = "1000" | "2000" | "5000";

export function ClusterTab({ tab, active }: { tab: Tab; active: boolean }) {
  const t = useTranslator(clusterDictionary);
  const tc = useTranslator(commonDictionary);
  useLanguage();
  const connId = tab.connId;
  const name = useAppStore((s) => s.connections.find((c) => c.connId === connId)?.name ?? "");
  const refreshKey = useAppStore((s) => s.refreshKeys[connId] ?? 0);
  const openTab = useAppStore((s) => s.openTab);

  const [interval, setIntervalText] = useState<Interval>("2000");
  const [paused, setPaused] = useState(false);
  const [status, setStatus] = useState<ReplStatus | null>(null);
  const [replError, setReplError] = useState<unknown>(null);
  const [overview, setOverview] = useState<ClusterOverview | null>(null);
  const [overviewError, setOverviewError] = useState<unknown>(null);
  const [overviews, loading] = useLatest();
  const [sort, setSort] = useState<Sort>({ key: "sizeOnDisk", desc: true });
  const [raw, setRaw] = useState(false);

  useEffect(() => {
    if (!active || paused) return;
    return startPolling(() => clusterClient.replStatus<ReplStatus>(connId), Number(interval), (ok, v) => {
      if (ok) {
        setStatus(v as ReplStatus);
        setReplError(null);
      } else setReplError(v);
    });
  }, [connId, active, paused, interval]);

  const loadOverview = useCallback(() => {
    void overviews.run(
      () => clusterClient.overview<ClusterOverview>(connId, true),
      (o) => {
        setOverview(o);
        setOverviewError(null);
      },
      setOverviewError,
    );
  }, [connId, overviews]);

  useEffect(() => {
    if (active) loadOverview();
  }, [active, refreshKey, loadOverview]);

  const publish = useMemo(() => {
    const c: Record<string, unknown> = {};
    if (overview) {
      const s = overview.server;
      c.server = {
        host: s.host, version: s.version, topology: s.topology, setName: s.setName, uptimeSecs: s.uptimeSecs,
        storageEngine: s.storageEngine, connections: { current: s.connectionsCurrent, available: s.connectionsAvailable },
      };
    }
    if (status) {
      c.replication = {
        kind: status.kind, setName: status.setName, primary: status.primary, maxLagSecs: status.maxLagSecs,
        members: status.members.map((m) => ({ name: m.name, state: m.stateStr, health: m.health, lagSecs: m.lagSecs, pingMs: m.pingMs })),
        ...(status.shards ? { shards: status.shards.map((s) => s.id) } : {}),
      };
    }
    if (overview) {
      c.databasesBySize = overview.databases.slice(0, 30).map((d) => ({ name: d.name, sizeOnDisk: d.sizeOnDisk, dataSize: d.dataSize, objects: d.objects }));
    }
    if (paused) c.paused = true;
    if (replError) c.error = errorText(replError);
    return c;
  }, [overview, status, paused, replError]);
  usePublishViewPart(active ? tab.id : null, "cluster", publish);

  const s = overview?.server;
  const topo = s ? topologyLabel(t, s.topology) : "";
  const summary = s
    ? [
        s.host ?? "",
        [s.process, s.version].filter(Boolean).join(" "),
        topo ? (s.setName ? `${topo} ${s.setName}` : topo) : "",
        s.isWritablePrimary ? t("cluster.server.role.primary") : s.isSecondary ? t("cluster.server.role.secondary") : "",
      ].filter(Boolean).join(" · ")
    : "";

  return (
    <div className="flex h-full flex-col" data-testid="cluster-tab">
      <div className="flex flex-wrap items-center justify-between gap-3 border-b border-border px-4 py-2">
        <div className="min-w-0">
          <div className="flex items-center gap-2 text-[14px] font-semibold"><Network size={16} className="text-accent" />{t("cluster.title", { name })}</div>
          {summary && <div className="truncate text-[12px] text-muted" data-testid="cluster-summary">{summary}</div>}
        </div>
        <div className="flex items-center gap-3">
          {status && (
            <span className="text-[11.5px] text-muted" data-testid="cluster-status">
              {paused || !active ? t("cluster.paused") : t("cluster.updatedAt", { time: timeOfDay(status.fetchedAtMs), ms: formatNumber(status.elapsedMs) })}
            </span>
          )}
          <span title={t("cluster.liveEvery")}>
            <SegmentedControl value={interval} onChange={setIntervalText}
              options={[{ value: "1000", label: "1s" }, { value: "2000", label: "2s" }, { value: "5000", label: "5s" }]} />
          </span>
          <Button size="sm" icon={paused ? <Play size={13} /> : <Pause size={13} />} onClick={() => setPaused((p) => !p)}>
            {paused ? t("cluster.resume") : t("cluster.pause")}
          </Button>
        </div>
      </div>
      <div className="min-h-0 flex-1 overflow-auto p-4">
        {s?.serverStatusError && <ErrorBox error={errorText(s.serverStatusError)} className="mb-3" />}
        {overview && <FactCards t={t} o={overview} />}
        <ReplPanel t={t} status={status} error={replError} raw={raw} setRaw={setRaw} />
        <section className="mt-4 rounded-md border border-border bg-panel p-3">
          <div className="mb-2 flex flex-wrap items-center gap-3">
            <div className="flex items-center gap-2 text-[13px] font-semibold"><Database size={14} />{t("cluster.db.title")}</div>
            {overview && (
              <span className="text-[12px] text-muted" data-testid="db-summary">
                {t("cluster.db.summary", { n: overview.databases.length, size: formatBytes(overview.totals?.sizeOnDisk ?? 0) })}
              </span>
            )}
            {overview && overview.fsTotalSize !== null && overview.fsUsedSize !== null && overview.fsTotalSize !== undefined && overview.fsUsedSize !== undefined && (
              <span className="text-[12px] text-muted">{t("cluster.db.fs", { used: formatBytes(overview.fsUsedSize), total: formatBytes(overview.fsTotalSize) })}</span>
            )}
            {loading && <Spinner size={14} />}
            <div className="flex-1" />
            <IconButton title={tc("common.refresh")} disabled={loading} onClick={loadOverview}><RefreshCw size={14} /></IconButton>
          </div>
          {overviewError !== null && <ErrorBox error={errorText(overviewError)} className="mb-2" />}
          {overview?.databasesError && <ErrorBox error={errorText(overview.databasesError)} className="mb-2" />}
          {overview?.databasesPartial && <div className="mb-2 text-[12px] text-warn">{t("cluster.db.partial")}</div>}
          {!overview && overviewError === null && (
            <div className="flex items-center gap-2 text-[12px] text-muted"><Spinner size={14} />{t("cluster.db.loading")}</div>
          )}
          {overview && overview.databases.length === 0 && <div className="text-[12px] text-muted">{t("cluster.db.empty")}</div>}
          {overview && overview.databases.length > 0 && (
            <DbTable t={t} o={overview} sort={sort} onSort={(k) => setSort((s) => nextSort(s, k))}
              onOpen={(db) => openTab({ kind: "database", connId, db })} />
          )}
        </section>
      </div>
    </div>
  );
}



