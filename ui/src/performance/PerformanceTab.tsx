import { memo, useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { Activity, Microscope, Pause, Play, Skull } from "lucide-react";
import { api } from "../frame/client";
import { useLanguage, useTranslator, type Translator } from "../frame/i18n";
import { Button, Checkbox, Dialog, ErrorBox, IconButton, SegmentedControl } from "../frame/kit";
import { cx } from "../frame/kit/cx";
import { isComposing } from "../frame/kit/focus";
import { errorText, formatBytes, formatDuration, formatNumber, requestConfirm, showToast, useAppStore } from "../frame/store";
import { getLocale } from "../frame/i18n";
import { usePublishViewPart } from "../copilot/viewContext";
import { analysisDictionary } from "../analysis/analysisDictionary";
import { inlineText, prettyPrint } from "../documents/ejson";
import { QueryEditor } from "../query";
import { SlowOpAnalysisPanel } from "../analysis/SlowOpAnalysisPanel";
import { QueryPatternsView } from "../patterns/QueryPatternsView";
import { patternsDictionary } from "../patterns/patternsDictionary";
import { Chart, type ChartHandle } from "./Chart";
import { CHARTS } from "./charts";
import { perfDictionary } from "./perfDictionary";
import { chained } from "./perfChain";
import { chartColumns, matchesSlowFilter, PerfBuffer, slowMsToSend, type PerfView } from "./perfModel";
import type { CurrentOp, PerfStartResult, PerfTick, SlowOp } from "./types";

type Interval = "1000" | "2000" | "5000";
type Sub = "metrics" | "ops" | "slow" | "patterns";

interface Shown {
  view: PerfView;
  count: number;
}

const INTERVALS = [
  { value: "1000" as const, label: "1s" },
  { value: "2000" as const, label: "2s" },
  { value: "5000" as const, label: "5s" },
];

export function PerformanceTab({ tabId, connId, active }: { tabId: string; connId: string; active: boolean }) {
  const t = useTranslator(perfDictionary);
  const ta = useTranslator(analysisDictionary);
  const tp = useTranslator(patternsDictionary);
  const lang = useLanguage();
  const name = useAppStore((s) => s.connections.find((c) => c.connId === connId)?.name ?? "");

  const [interval, setIntervalText] = useState<Interval>("1000");
  const [includeIdle, setIncludeIdle] = useState(false);
  const [paused, setPaused] = useState(false);
  const [sub, setSub] = useState<Sub>("metrics");
  const [slowMs, setSlowMs] = useState("");
  const [filter, setFilter] = useState("");
  const [detail, setDetail] = useState<{ title: string; value: unknown } | null>(null);
  const [analysed, setAnalysed] = useState<SlowOp | null>(null);
  const [shown, setShown] = useState<Shown>({ view: new PerfBuffer().view, count: 0 });

  const buffer = useRef(new PerfBuffer());
  const charts = useRef<(ChartHandle | null)[]>([]);
  const chartData = useRef<(number[][] | null)[]>(CHARTS.map(() => null));
  const visible = useRef(false);
  visible.current = active && !paused;

  const redraw = useCallback(() => {
    const b = buffer.current;
    CHARTS.forEach((spec, i) => {
      const cols = chartColumns(b.samples, spec.series.map((s) => s.key));
      chartData.current[i] = cols;
      charts.current[i]?.setData(cols);
    });
    setShown({ view: b.view, count: b.samples.length });
  }, []);

  // Ticks fill the buffer whether or not the tab is shown; only a visible tab draws them.
  useEffect(() => {
    let alive = true;
    let unlisten: (() => Promise<void>) | null = null;
    api
      .onPerfTick<PerfTick>((tick) => {
        if (!alive || tick.connId !== connId) return;
        buffer.current.applyTick(tick, errorText);
        if (visible.current) redraw();
      })
      .then((u) => {
        if (alive) unlisten = u;
        else void u();
      }, () => {});
    return () => {
      alive = false;
      void unlisten?.();
    };
  }, [connId, redraw]);

  // The monitor lives as long as the tab: stop goes through the same chain as every start.
  useEffect(() => () => void chained(connId, () => api.perfStop(connId)).catch(() => {}), [connId]);

  useEffect(() => {
    let alive = true;
    chained(connId, () => api.perfStart<PerfStartResult>(connId, Number(interval), includeIdle)).then(
      (reply) => {
        if (!alive || !reply) return;
        if (reply.slowMs !== null && reply.slowMs !== undefined) setSlowMs(String(reply.slowMs));
        if (buffer.current.applyStart(reply)) redraw();
      },
      (e) => {
        if (!alive) return;
        buffer.current.view = { ...buffer.current.view, error: errorText(e) };
        setShown((s) => ({ ...s, view: buffer.current.view }));
      },
    );
    return () => {
      alive = false;
    };
  }, [connId, interval, includeIdle, redraw]);

  // Becoming visible (shown again, or resumed) shows what arrived meanwhile.
  useEffect(() => {
    if (active && !paused) redraw();
  }, [active, paused, redraw]);

  const view = shown.view;

  const publish = useMemo(() => {
    if (!active) return null;
    const h = view.header;
    const c: Record<string, unknown> = {};
    if (h) c.server = { host: h.host, version: h.version, uptimeSecs: h.uptimeSecs, ...(h.setName ? { setName: h.setName } : {}) };
    if (view.last) c.latestSample = view.last;
    c.hotCollections = view.hot;
    c.currentOps = view.ops.slice(0, 10).map((o) => ({ op: o.op, ns: o.ns, secsRunning: o.secsRunning, planSummary: o.planSummary, app: o.appName }));
    c.slowOperations = view.slow.slice(0, 15).map((s) => ({
      t: s.t, op: s.op, ns: s.ns, durationMs: s.durationMs, plan: s.planSummary, docsExamined: s.docsExamined, nreturned: s.nreturned,
    }));
    if (slowMs) c.slowMs = slowMs;
    if (paused) c.paused = true;
    if (view.error) c.error = view.error;
    return c;
  }, [active, view, slowMs, paused]);
  usePublishViewPart(active ? tabId : null, "performance", publish);

  const kill = async (op: CurrentOp) => {
    const ok = await requestConfirm({
      title: t("perf.kill.title"),
      message: t("perf.kill.message", {
        opid: inlineText(op.opid),
        op: op.op,
        ns: op.ns || "?",
        duration: formatDuration(op.secsRunning),
      }),
      confirmText: t("perf.kill.confirm"),
      danger: true,
    });
    if (!ok) return;
    api.killOp(connId, op.opid).then(
      () => showToast("success", t("perf.kill.done")),
      (e) => showToast("error", errorText(e)),
    );
  };

  const applySlowMs = () => {
    const ms = slowMsToSend(slowMs);
    if (ms === null) return;
    api.setSlowMs(connId, ms).then(
      (prev) => showToast("success", t("perf.slowms.changed", { prev: prev === null || prev === undefined ? "?" : String(prev), ms })),
      (e) => showToast("error", errorText(e)),
    );
  };

  const header = view.header;
  const filtered = useMemo(() => view.slow.filter((s) => matchesSlowFilter(s, filter)), [view.slow, filter]);
  // Stable handlers let the tables skip the ticks that do not change them.
  const openOp = useCallback((op: CurrentOp) => setDetail({ title: t("perf.ops.detail", { opid: inlineText(op.opid) }), value: op.raw }), [t]);
  const openSlow = useCallback(
    (s: SlowOp) => setDetail({ title: t("perf.slow.detail", { op: s.op, ns: s.ns, ms: formatNumber(s.durationMs) }), value: s.command }),
    [t],
  );
  const killRef = useRef(kill);
  killRef.current = kill;
  const onKill = useCallback((op: CurrentOp) => void killRef.current(op), []);

  return (
    <div className="flex h-full flex-col" data-testid="performance-tab">
      <div className="flex flex-wrap items-center justify-between gap-3 border-b border-border px-4 py-2">
        <div className="min-w-0">
          <div className="flex items-center gap-2 text-[14px] font-semibold">
            <Activity size={16} className="text-accent" />
            {t("perf.title", { name })}
          </div>
          {header && (
            <div className="truncate text-[12px] text-muted" data-testid="perf-header">
              {header.host} · {header.process} {header.version} · {t("perf.uptime", { duration: formatDuration(header.uptimeSecs) })}
              {header.setName && ` · ${header.setName} (${header.isPrimary ? t("perf.primary") : t("perf.secondary")})`}
            </div>
          )}
        </div>
        <div className="flex items-center gap-3">
          <span className="text-[11.5px] text-muted" data-testid="perf-samples">
            {t("perf.samples", { n: shown.count })}
          </span>
          <SegmentedControl value={interval} options={INTERVALS} onChange={setIntervalText} />
          <Button size="sm" icon={paused ? <Play size={13} /> : <Pause size={13} />} onClick={() => setPaused((p) => !p)}>
            {paused ? t("perf.resume") : t("perf.pause")}
          </Button>
        </div>
      </div>

      <div className="flex gap-1 border-b border-border px-4" role="tablist">
        <SubTab on={sub === "metrics"} onClick={() => setSub("metrics")}>{ta("tabs.metrics")}</SubTab>
        <SubTab on={sub === "ops"} onClick={() => setSub("ops")} badge={view.ops.length}>{ta("tabs.ops")}</SubTab>
        <SubTab on={sub === "slow"} onClick={() => setSub("slow")} badge={view.slow.length} warn>{ta("tabs.slow")}</SubTab>
        <SubTab on={sub === "patterns"} onClick={() => setSub("patterns")}>{tp("tab")}</SubTab>
      </div>

      <div className="min-h-0 flex-1 overflow-auto p-4">
        <ErrorBox error={view.error} className="mb-3" />
        <div hidden={sub !== "metrics"}>
          {view.last && <Kpis t={t} view={view} />}
          <div className="grid grid-cols-2 gap-3" key={lang}>
            {CHARTS.map((spec, i) => (
              <div key={spec.title} className="relative min-w-0 rounded-md border border-border bg-panel p-2" data-testid="perf-chart">
                <div className="mb-1 text-[12px] font-medium text-muted">{t(spec.title)}</div>
                {spec.group && view.last && !view.reported[spec.group] && (
                  <div className="absolute inset-x-2 bottom-2 top-7 z-10 flex items-center justify-center bg-panel text-[12px] text-muted" data-testid="not-reported">
                    {t("perf.notReported")}
                  </div>
                )}
                <Chart
                  ref={(h) => {
                    charts.current[i] = h;
                  }}
                  series={spec.series.map((s) => ({ key: s.key, label: s.label.startsWith("perf.") ? t(s.label) : s.label, color: s.color }))}
                  format={spec.format}
                  initialData={chartData.current[i]}
                  timeLabel={t("perf.slow.when")}
                />
              </div>
            ))}
          </div>
          <HotPanel t={t} hot={view.hot} />
        </div>
        <div hidden={sub !== "ops"}>
          <OpsPanel t={t} ops={view.ops} includeIdle={includeIdle} setIncludeIdle={setIncludeIdle} onKill={onKill} onOpen={openOp} />
        </div>
        <div hidden={sub !== "slow"}>
          <div className="mb-2 flex flex-wrap items-end justify-between gap-2">
            <div>
              <div className="text-[13px] font-semibold">{t("perf.slow.title")}</div>
              <div className="text-[11.5px] text-muted">{t("perf.slow.subtitle", { count: view.slow.length })}</div>
            </div>
            <div className="flex items-center gap-2">
              <input className="field h-7 w-64" placeholder={t("perf.slow.filter")} aria-label={t("perf.slow.filter")} value={filter} onChange={(e) => setFilter(e.target.value)} />
              <span className="text-[12px] text-muted">slowms</span>
              <input
                className="field-mono h-7 w-20"
                data-testid="slowms-field"
                inputMode="numeric"
                value={slowMs}
                onChange={(e) => setSlowMs(e.target.value.replace(/\D/g, ""))}
                onKeyDown={(e) => {
                  if (e.key === "Enter" && !isComposing(e)) applySlowMs();
                }}
              />
              <Button size="sm" onClick={applySlowMs}>{t("perf.slow.apply")}</Button>
              <Button size="sm" variant="ghost" onClick={() => { buffer.current.clearSlow(); setShown((s) => ({ ...s, view: buffer.current.view })); }}>
                {t("perf.slow.clear")}
              </Button>
            </div>
          </div>
          <SlowTable t={t} ta={ta} ops={filtered} onOpen={openSlow} onAnalyse={setAnalysed} />
        </div>
        <div hidden={sub !== "patterns"}>
          <QueryPatternsView connId={connId} active={active && sub === "patterns"} />
        </div>
      </div>

      {analysed && <SlowOpAnalysisPanel connId={connId} op={analysed} onClose={() => setAnalysed(null)} />}
      {detail && (
        <Dialog title={detail.title} width={820} onClose={() => setDetail(null)} testId="perf-detail">
          <div className="rounded border border-border">
            <QueryEditor value={prettyPrint(detail.value)} readOnly height={480} ariaLabel={detail.title} />
          </div>
        </Dialog>
      )}
    </div>
  );
}

function SubTab({ on, onClick, badge, warn, children }: { on: boolean; onClick: () => void; badge?: number; warn?: boolean; children: ReactNode }) {
  return (
    <button type="button" role="tab" aria-selected={on} onClick={onClick}
      className={cx("flex items-center gap-1 border-b-2 px-3 py-2 text-[12.5px]", on ? "border-accent text-text" : "border-transparent text-muted hover:text-text")}>
      {children}
      {badge !== undefined && badge > 0 && (
        <span className={cx("rounded px-1 text-[10.5px]", warn ? "bg-warn/15 text-warn" : "bg-hover text-text")}>{badge}</span>
      )}
    </button>
  );
}

function Card({ label, value, sub }: { label: string; value: string; sub?: string }) {
  return (
    <div className="min-w-0 rounded-md border border-border bg-panel p-3" data-testid="kpi">
      <div className="truncate text-[10.5px] uppercase tracking-wider text-muted">{label}</div>
      <div className="truncate text-[20px] font-semibold">{value}</div>
      {sub && <div className="truncate text-[11px] text-muted">{sub}</div>}
    </div>
  );
}

function Kpis({ t, view }: { t: Translator; view: PerfView }) {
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

const th = "px-2 py-1 text-left text-[11px] font-medium uppercase tracking-wider text-muted";
const td = "px-2 py-1 align-top";

const HotPanel = memo(function HotPanel({ t, hot }: { t: Translator; hot: PerfView["hot"] }) {
  return (
    <div className="mt-3 rounded-md border border-border bg-panel p-3">
      <div className="mb-2 text-[13px] font-semibold">{t("perf.hot.title")}</div>
      {hot.length === 0 ? (
        <div className="text-[12px] text-muted">{t("perf.hot.empty")}</div>
      ) : (
        <table className="w-full text-[12px]">
          <thead><tr><th className={th}>Namespace</th><th className={th}>{t("perf.hot.load")}</th><th className={th}>{t("perf.hot.reads")}</th><th className={th}>{t("perf.hot.writes")}</th></tr></thead>
          <tbody>
            {hot.map((h) => (
              <tr key={h.ns} className="border-t border-border">
                <td className={cx(td, "font-mono")}>{h.ns}</td>
                <td className={td}>
                  <div className="flex items-center gap-2">
                    <div className="h-[6px] w-32 rounded bg-hover"><div className="h-full rounded bg-accent" style={{ width: `${Math.min(100, h.load * 100)}%` }} /></div>
                    {formatNumber(h.load * 100)}%
                  </div>
                </td>
                <td className={td}>{formatNumber(h.reads, 1)}</td>
                <td className={td}>{formatNumber(h.writes, 1)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
});

const OpsPanel = memo(function OpsPanel({ t, ops, includeIdle, setIncludeIdle, onKill, onOpen }: {
  t: Translator; ops: CurrentOp[]; includeIdle: boolean; setIncludeIdle: (v: boolean) => void;
  onKill: (op: CurrentOp) => void; onOpen: (op: CurrentOp) => void;
}) {
  return (
    <div>
      <div className="mb-2 flex items-center justify-between">
        <div className="text-[13px] font-semibold">{t("perf.ops.title")}</div>
        <Checkbox checked={includeIdle} onChange={setIncludeIdle} label={t("perf.ops.includeIdle")} />
      </div>
      {ops.length === 0 ? (
        <div className="text-[12px] text-muted">{t("perf.ops.empty")}</div>
      ) : (
        <table className="w-full text-[12px]" data-testid="ops-table">
          <thead><tr><th className={th}>Op</th><th className={th}>Namespace</th><th className={th}>{t("perf.ops.time")}</th><th className={th}>{t("perf.ops.client")}</th><th className={th}>{t("perf.ops.plan")}</th><th className={th} /></tr></thead>
          <tbody>
            {ops.map((op, i) => (
              <tr key={i} className="group cursor-pointer border-t border-border hover:bg-hover" onClick={() => onOpen(op)} data-testid="op-row">
                <td className={td}>{op.op}{op.waitingForLock && <span className="ml-1 text-warn">lock</span>}</td>
                <td className={cx(td, "font-mono")}>{op.ns}</td>
                <td className={td}>{op.microsecsRunning >= 1_000_000 ? formatDuration(op.secsRunning) : `${formatNumber(op.microsecsRunning / 1000, 1)} ms`}</td>
                <td className={td}>{op.appName || op.client}</td>
                <td className={cx(td, "font-mono")}>{op.planSummary}</td>
                <td className={cx(td, "w-8")}>
                  <IconButton title={t("perf.kill.confirm")} danger className="invisible group-hover:visible" data-testid="kill-op"
                    onClick={(e) => { e.stopPropagation(); onKill(op); }}>
                    <Skull size={14} />
                  </IconButton>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
});

const dash = (v: number | null | undefined) => (v === null || v === undefined ? "—" : formatNumber(v));

const SlowTable = memo(function SlowTable({ t, ta, ops, onOpen, onAnalyse }: { t: Translator; ta: Translator; ops: SlowOp[]; onOpen: (s: SlowOp) => void; onAnalyse: (s: SlowOp) => void }) {
  if (ops.length === 0) return <div className="text-[12px] text-muted">{t("perf.slow.empty")}</div>;
  return (
    <table className="w-full text-[12px]" data-testid="slow-table">
      <thead>
        <tr>
          <th className={th}>{t("perf.slow.when")}</th><th className={th}>Op</th><th className={th}>Namespace</th><th className={th}>{t("perf.slow.duration")}</th>
          <th className={th}>{t("perf.ops.plan")}</th><th className={th}>{t("perf.slow.docsExamined")}</th><th className={th}>{t("perf.slow.keysExamined")}</th>
          <th className={th}>{t("perf.slow.returned")}</th><th className={th}>{t("perf.slow.app")}</th><th className={th} />
        </tr>
      </thead>
      <tbody>
        {ops.map((s, i) => {
          const collscan = s.planSummary.includes("COLLSCAN");
          const when = s.t ? new Date(s.t) : null;
          return (
            <tr key={i} className="cursor-pointer border-t border-border hover:bg-hover" onClick={() => onOpen(s)} data-testid="slow-row">
              <td className={td}>{when && !Number.isNaN(when.getTime()) ? when.toLocaleTimeString(getLocale()) : "—"}</td>
              <td className={td}>{s.op}</td>
              <td className={cx(td, "font-mono")}>{s.ns}</td>
              <td className={cx(td, s.durationMs >= 1000 ? "text-danger" : s.durationMs >= 300 ? "text-warn" : "")} data-testid="slow-duration">
                {formatNumber(s.durationMs)} ms
              </td>
              <td className={cx(td, "font-mono", collscan && "text-danger")}>{s.planSummary || "—"}</td>
              <td className={td}>{dash(s.docsExamined)}</td>
              <td className={td}>{dash(s.keysExamined)}</td>
              <td className={td}>{dash(s.nreturned)}</td>
              <td className={td}>{s.appName || s.client}</td>
              <td className={td}>
                <Button size="sm" variant={collscan || s.hasSortStage ? "primary" : "default"} title={ta("slow.analyzeTip")} icon={<Microscope size={13} />}
                  data-testid="analyze-slow" onClick={(e) => { e.stopPropagation(); onAnalyse(s); }}>
                  {ta("slow.analyze")}
                </Button>
              </td>
            </tr>
          );
        })}
      </tbody>
    </table>
  );
});
