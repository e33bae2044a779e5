import { Fragment, useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { ArrowDown, ArrowUp, Braces, Database, Network, Pause, Play, RefreshCw, Server, ServerOff } from "lucide-react";
import { clusterClient } from "../frame/client";
import { commonDictionary, getLocale, useLanguage, useTranslator, type Translator } from "../frame/i18n";
import { Badge, Button, ErrorBox, IconButton, SegmentedControl, Spinner, type BadgeTone } from "../frame/kit";
import { cx } from "../frame/kit/cx";
import { errorText, formatBytes, formatDuration, formatNumber, useAppStore } from "../frame/store";
import type { Tab } from "../frame/store/tabs";
import { usePublishViewPart } from "../copilot/viewContext";
import { prettyPrint } from "../documents/ejson";
import { QueryEditor } from "../query";
import { clusterDictionary } from "./clusterDictionary";
import { effectiveSize, lagText, nextSort, sortDatabases, startPolling, type Sort, type SortKey } from "./clusterModel";
import type { ClusterOverview, DbSize, ReplMember, ReplStatus } from "./types";

type Interval = "1000" | "2000" | "5000";

const dateTime = (ms: number | null | undefined) => (!ms ? "—" : new Date(ms).toLocaleString(getLocale()));
const timeOfDay = (ms: number | null | undefined) => (!ms ? "—" : new Date(ms).toLocaleTimeString(getLocale()));
const dur = (s: number | null | undefined) => (s === null || s === undefined || !Number.isFinite(s) ? "—" : formatDuration(s));
const lag = (s: number) => lagText(s, formatDuration);

const VALUE_COLUMNS: { key: Exclude<SortKey, "name">; bytes: boolean }[] = [
  { key: "sizeOnDisk", bytes: true },
  { key: "dataSize", bytes: true },
  { key: "storageSize", bytes: true },
  { key: "indexSize", bytes: true },
  { key: "collections", bytes: false },
  { key: "objects", bytes: false },
];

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
  const [loading, setLoading] = useState(false);
  const [sort, setSort] = useState<Sort>({ key: "sizeOnDisk", desc: true });
  const [raw, setRaw] = useState(false);
  const request = useRef(0);
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);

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
    const n = ++request.current;
    setLoading(true);
    clusterClient.overview<ClusterOverview>(connId, true).then(
      (o) => {
        if (!alive.current || n !== request.current) return;
        setOverview(o);
        setOverviewError(null);
        setLoading(false);
      },
      (e) => {
        if (!alive.current || n !== request.current) return;
        setOverviewError(e);
        setLoading(false);
      },
    );
  }, [connId]);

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

function topologyLabel(t: Translator, topology: string): string {
  if (topology === "replicaSet") return t("cluster.topology.replicaSet");
  if (topology === "mongos") return t("cluster.topology.mongos");
  if (topology === "standalone") return t("cluster.topology.standalone");
  return "";
}

function FactCard({ label, value, sub, mono }: { label: string; value: string; sub?: string | null; mono?: boolean }) {
  return (
    <div className="min-w-0 rounded-md border border-border bg-panel p-3" data-testid="fact-card">
      <div className="truncate text-[10.5px] uppercase tracking-wider text-muted">{label}</div>
      <div className={cx("truncate text-[17px] font-semibold", mono && "font-mono")} title={value}>{value}</div>
      {sub && <div className="truncate text-[11px] text-muted" title={sub}>{sub}</div>}
    </div>
  );
}

function FactCards({ t, o }: { t: Translator; o: ClusterOverview }) {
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

const stateTone = (state: string): BadgeTone =>
  state === "PRIMARY" ? "accent" : state === "SECONDARY" ? "info" : state === "ARBITER" ? "default"
  : ["STARTUP", "STARTUP2", "RECOVERING", "ROLLBACK"].includes(state) ? "warn" : "danger";

function ReplPanel({ t, status, error, raw, setRaw }: { t: Translator; status: ReplStatus | null; error: unknown; raw: boolean; setRaw: (v: boolean) => void }) {
  const errorBox = error !== null ? <ErrorBox error={errorText(error)} className="mb-2" /> : null;
  if (!status) {
    return (
      <section className="rounded-md border border-border bg-panel p-3" data-testid="repl-panel">
        {errorBox ?? <div className="flex items-center gap-2 text-[12px] text-muted"><Spinner size={14} />{t("cluster.rs.loading")}</div>}
      </section>
    );
  }
  const rawToggle = status.raw !== null && status.raw !== undefined ? (
    <Button size="sm" variant="ghost" icon={<Braces size={13} />} onClick={() => setRaw(!raw)}>
      {status.kind === "mongos" ? (raw ? t("cluster.rs.hideRawShards") : t("cluster.rs.showRawShards")) : raw ? t("cluster.rs.hideRaw") : t("cluster.rs.showRaw")}
    </Button>
  ) : null;
  const rawView = raw && status.raw !== null && status.raw !== undefined ? (
    <div className="mt-2 rounded border border-border" data-testid="cluster-raw">
      <QueryEditor value={prettyPrint(status.raw)} readOnly height={440} ariaLabel="replSetGetStatus" />
    </div>
  ) : null;

  if (status.kind === "standalone" || status.kind === "uninitialized") {
    const standalone = status.kind === "standalone";
    return (
      <section className="rounded-md border border-border bg-panel p-3" data-testid="repl-panel">
        {errorBox}
        <div className="flex items-start gap-3">
          {standalone ? <Server size={22} className="text-info" /> : <ServerOff size={22} className="text-warn" />}
          <div>
            <div className="text-[13px] font-semibold">{standalone ? t("cluster.standalone.title") : t("cluster.uninit.title")}</div>
            <p className="my-1 text-[12.5px] text-muted">{standalone ? t("cluster.standalone.body") : t("cluster.uninit.body")}</p>
            {status.message && <div className="font-mono text-[12px]">{status.message}</div>}
          </div>
        </div>
      </section>
    );
  }

  if (status.kind === "mongos") {
    const shards = status.shards ?? [];
    return (
      <section className="rounded-md border border-border bg-panel p-3" data-testid="repl-panel">
        <div className="mb-2 flex flex-wrap items-center gap-2">
          <Network size={14} /><span className="text-[13px] font-semibold">{t("cluster.mongos.title")}</span>
          <span className="text-[12px] text-muted">{t("cluster.mongos.shards", { n: shards.length })}</span>
          {status.balancerMode && <Badge tone={status.balancerMode === "full" ? "accent" : "warn"}>{t("cluster.mongos.balancer", { mode: status.balancerMode })}</Badge>}
          <div className="flex-1" />{rawToggle}
        </div>
        <p className="my-1 text-[12.5px] text-muted">{t("cluster.mongos.body")}</p>
        {status.partialError ? <ErrorBox error={errorText(status.partialError)} className="mb-2" /> : errorBox}
        {shards.length > 0 && (
          <table className="w-full text-[12px]">
            <thead><tr><Th>{t("cluster.col.shard")}</Th><Th>{t("cluster.col.hosts")}</Th><Th>{t("cluster.col.state")}</Th></tr></thead>
            <tbody>
              {shards.map((sh) => (
                <tr key={sh.id} className="border-t border-border">
                  <td className="px-2 py-1 font-mono">{sh.id}</td>
                  <td className="max-w-[480px] truncate px-2 py-1 font-mono" title={sh.host}>{sh.host}</td>
                  <td className="px-2 py-1">
                    {sh.draining ? <Badge tone="warn">{t("cluster.mongos.draining")}</Badge>
                      : sh.state === null ? "—" : <Badge tone={sh.state === 1 ? "accent" : "default"}>{t("cluster.mongos.state", { state: sh.state })}</Badge>}
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
        {rawView}
      </section>
    );
  }

  const ref = status.dateMs ?? status.fetchedAtMs;
  const maxLag = status.maxLagSecs;
  return (
    <section className="rounded-md border border-border bg-panel p-3" data-testid="repl-panel">
      <div className="flex flex-wrap items-center gap-2">
        <Network size={14} /><span className="text-[13px] font-semibold">{t("cluster.rs.title", { name: status.setName ?? "?" })}</span>
        <span className="text-[12px] text-muted">{t("cluster.rs.members", { n: status.members.length })}</span>
        {status.term !== null && <span className="text-[12px] text-muted">{t("cluster.rs.term", { term: formatNumber(status.term) })}</span>}
        {status.primary ? (
          // Host names keep their case, so not the kit's upper-case badge.
          <span className="rounded border border-accent/40 px-[6px] text-[11px] font-medium text-accent">{t("cluster.rs.primary", { host: status.primary })}</span>
        ) : <Badge tone="danger">{t("cluster.rs.noPrimary")}</Badge>}
        {maxLag !== null && status.members.length > 1 && (
          <span className={cx("text-[12px]", maxLag >= 60 ? "text-danger" : maxLag >= 10 ? "text-warn" : "text-muted")} data-testid="max-lag">
            {t("cluster.rs.maxLag", { lag: lag(maxLag) })}
          </span>
        )}
        <div className="flex-1" />{rawToggle}
      </div>
      <div className="mb-2 flex flex-wrap gap-3 text-[11.5px] text-muted">
        {status.majorityVoteCount !== null && <span>{t("cluster.rs.majority", { n: status.majorityVoteCount })}</span>}
        {status.writeMajorityCount !== null && <span>{t("cluster.rs.writeMajority", { n: status.writeMajorityCount })}</span>}
        {!!status.lastElectionDateMs && (
          <span>{t("cluster.rs.lastElection", { date: dateTime(status.lastElectionDateMs), reason: status.lastElectionReason ?? "?" })}</span>
        )}
        {status.lagReference === "newest" && <span className="text-warn">{t("cluster.rs.lagVsNewest")}</span>}
      </div>
      {errorBox}
      <div className="overflow-x-auto">
        <table className="w-full text-[12px]" data-testid="members-table">
          <thead>
            <tr>
              <Th>{t("cluster.col.member")}</Th><Th>{t("cluster.col.state")}</Th><Th>{t("cluster.col.health")}</Th><Th right>{t("cluster.col.uptime")}</Th>
              <Th>{t("cluster.col.optime")}</Th><Th right>{t("cluster.col.lag")}</Th><Th>{t("cluster.col.heartbeat")}</Th><Th right>{t("cluster.col.ping")}</Th>
              <Th>{t("cluster.col.syncSource")}</Th><Th right>{t("cluster.col.config")}</Th><Th>{t("cluster.col.election")}</Th>
            </tr>
          </thead>
          <tbody>{status.members.map((m) => <MemberRow key={m.name} t={t} m={m} refMs={ref} />)}</tbody>
        </table>
      </div>
      {rawView}
    </section>
  );
}

function Th({ children, right }: { children?: ReactNode; right?: boolean }) {
  return <th className={cx("whitespace-nowrap px-2 py-1 text-[11px] font-medium uppercase tracking-wider text-muted", right ? "text-right" : "text-left")}>{children}</th>;
}

function MemberRow({ t, m, refMs }: { t: Translator; m: ReplMember; refMs: number }) {
  const healthy = m.health === null || m.health >= 1;
  const effective = m.lagSecs === null ? null : m.lagSecs - (m.secondaryDelaySecs ?? 0);
  const message = m.lastHeartbeatMessage || m.infoMessage;
  return (
    <tr className="border-t border-border align-top [&>td]:whitespace-nowrap" data-testid="member-row">
      <td className="px-2 py-1">
        <div className="flex flex-wrap items-center gap-1">
          <span className="font-mono">{m.name}</span>
          {m.isSelf && <Badge tone="info">{t("cluster.member.self")}</Badge>}
          {m.hidden && <Badge>{t("cluster.member.hidden")}</Badge>}
          {m.secondaryDelaySecs !== null && <Badge tone="warn">{t("cluster.member.delayed", { delay: formatDuration(m.secondaryDelaySecs) })}</Badge>}
        </div>
        {(m.priority !== null || m.votes !== null) && (
          <div className="text-[11px] text-muted">{t("cluster.member.priorityVotes", { priority: formatNumber(m.priority, 2), votes: formatNumber(m.votes) })}</div>
        )}
        {message && <div className="max-w-[320px] truncate text-[11px] text-warn" title={message}>{message}</div>}
      </td>
      <td className="px-2 py-1"><Badge tone={stateTone(m.stateStr)}>{m.stateStr}</Badge></td>
      <td className="whitespace-nowrap px-2 py-1">
        <span className={cx("mr-1 inline-block h-2 w-2 rounded-full", healthy ? "bg-accent" : "bg-danger")} />
        <span className={healthy ? "" : "text-danger"}>{healthy ? t("cluster.health.up") : t("cluster.health.down")}</span>
      </td>
      <td className="px-2 py-1 text-right">{dur(m.uptimeSecs)}</td>
      <td className="px-2 py-1">
        <div title={dateTime(m.optimeDateMs)}>{timeOfDay(m.optimeDateMs)}</div>
        {m.optimeTs && <div className="font-mono text-[11px] text-muted">{m.optimeTs}{m.optimeTerm !== null ? ` · t${m.optimeTerm}` : ""}</div>}
      </td>
      <td className={cx("px-2 py-1 text-right", effective === null ? "text-muted" : effective >= 60 ? "font-medium text-danger" : effective >= 10 ? "font-medium text-warn" : "")}
        data-testid="member-lag">
        {m.lagSecs === null ? "—" : lag(m.lagSecs)}
      </td>
      <td className="px-2 py-1" title={m.lastHeartbeatMs ? dateTime(m.lastHeartbeatMs) : undefined}>
        {m.lastHeartbeatMs ? t("cluster.ago", { duration: lag(Math.max(0, (refMs - m.lastHeartbeatMs) / 1000)) }) : "—"}
      </td>
      <td className="px-2 py-1 text-right">{m.pingMs === null ? "—" : `${formatNumber(m.pingMs)} ms`}</td>
      <td className="px-2 py-1 font-mono">{m.syncSourceHost ?? "—"}</td>
      <td className="px-2 py-1 text-right">{formatNumber(m.configVersion)} / {formatNumber(m.configTerm)}</td>
      <td className="px-2 py-1">{dateTime(m.electionDateMs)}</td>
    </tr>
  );
}

function DbTable({ t, o, sort, onSort, onOpen }: { t: Translator; o: ClusterOverview; sort: Sort; onSort: (k: SortKey) => void; onOpen: (db: string) => void }) {
  const rows = sortDatabases(o.databases, sort, getLocale());
  const total = o.totals?.sizeOnDisk ?? 0;
  const arrow = (k: SortKey) => (sort.key === k ? (sort.desc ? <ArrowDown size={11} /> : <ArrowUp size={11} />) : null);
  const head = (k: SortKey, right = true) => (
    <th className={cx("cursor-pointer whitespace-nowrap px-2 py-1 text-[11px] font-medium uppercase tracking-wider text-muted", right ? "text-right" : "text-left")}
      onClick={() => onSort(k)} data-testid={`sort-${k}`}>
      <span className="inline-flex items-center gap-1">{t(k === "name" ? "cluster.db.col.name" : `cluster.db.col.${k}`)}{arrow(k)}</span>
    </th>
  );
  const fmt = (v: number | null | undefined, bytes: boolean) => (bytes ? formatBytes(v) : formatNumber(v));
  const value = (d: DbSize, k: Exclude<SortKey, "name">) => (k === "sizeOnDisk" ? effectiveSize(d) : d[k]);
  return (
    <table className="w-full text-[12px]" data-testid="db-table">
      <thead>
        <tr>{head("name", false)}<Th>{t("cluster.db.col.share")}</Th>{VALUE_COLUMNS.map((c) => <Fragment key={c.key}>{head(c.key)}</Fragment>)}</tr>
      </thead>
      <tbody>
        {rows.map((d) => {
          const share = total > 0 ? effectiveSize(d) / total : 0;
          return (
            <tr key={d.name} className="cursor-pointer border-t border-border hover:bg-hover" data-testid="db-row" onClick={() => onOpen(d.name)}
              title={d.error ? t("cluster.db.statsError", { error: errorText(d.error) }) : t("cluster.db.open", { db: d.name })}>
              <td className={cx("px-2 py-1", sort.key === "name" && "font-medium")}>
                <span className="font-mono">{d.name}</span>{d.error && <span className="ml-2 text-warn">dbStats ✕</span>}
              </td>
              <td className="px-2 py-1">
                <div className="flex items-center gap-2">
                  <div className="h-[6px] w-24 rounded bg-hover">
                    {share > 0 && <div className="h-full rounded bg-accent" style={{ width: `${Math.max(0.5, share * 100)}%` }} />}
                  </div>
                  {formatNumber(share * 100, 1)}%
                </div>
              </td>
              {VALUE_COLUMNS.map((c) => (
                <td key={c.key} className={cx("px-2 py-1 text-right", sort.key === c.key && "font-medium")}>{fmt(value(d, c.key), c.bytes)}</td>
              ))}
            </tr>
          );
        })}
      </tbody>
      {o.totals && (
        <tfoot>
          <tr className="border-t border-border font-medium">
            <td className="px-2 py-1">{t("cluster.db.total")}</td><td />
            {VALUE_COLUMNS.map((c) => <td key={c.key} className="px-2 py-1 text-right">{fmt(o.totals![c.key], c.bytes)}</td>)}
          </tr>
        </tfoot>
      )}
    </table>
  );
}

