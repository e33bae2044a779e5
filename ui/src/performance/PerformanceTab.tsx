import { useCallback, useEffect, useId, useMemo, useRef, useState } from "react";
import { Activity, Pause, Play } from "lucide-react";
import { api } from "../frame/client";
import { liveText, makeTranslator, useLanguage, useTranslator } from "../frame/i18n";
import { Button, Dialog, ErrorBox, SegmentedControl } from "../frame/kit";
import { isComposing } from "../frame/kit/focus";
import { errorText, formatDuration, formatNumber, requestConfirm, showToast, useAppStore } from "../frame/store";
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
import { HotPanel } from "./HotPanel";
import { Kpis } from "./Kpis";
import { OpsPanel } from "./OpsPanel";
import { chartColumns, matchesSlowFilter, PerfBuffer, slowMsToSend, type PerfView } from "./perfModel";
import { SlowTable } from "./SlowTable";
import { SubTab } from "./SubTab";
import type { CurrentOp, PerfStartResult, PerfTick, SlowOp } from "./types";

// Toasts word their texts when shown, in the language current then.
const text = makeTranslator(perfDictionary);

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
  const slowMsLabel = useId();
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
        buffer.current.applyTick(tick, (e) => () => errorText(e));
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
        buffer.current.view = { ...buffer.current.view, error: () => errorText(e) };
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
    if (view.error) c.error = liveText(view.error);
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
      () => showToast("success", () => text("perf.kill.done")),
      (e) => showToast("error", () => errorText(e)),
    );
  };

  const applySlowMs = () => {
    const ms = slowMsToSend(slowMs);
    if (ms === null) return;
    api.setSlowMs(connId, ms).then(
      (prev) => showToast("success", () => text("perf.slowms.changed", { prev: prev === null || prev === undefined ? "?" : String(prev), ms })),
      (e) => showToast("error", () => errorText(e)),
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
          <HotPanel t={t} hot={view.hot} unavailable={view.unavailable.hot} />
        </div>
        <div hidden={sub !== "ops"}>
          <OpsPanel t={t} ops={view.ops} unavailable={view.unavailable.ops} includeIdle={includeIdle} setIncludeIdle={setIncludeIdle} onKill={onKill} onOpen={openOp} />
        </div>
        <div hidden={sub !== "slow"}>
          <div className="mb-2 flex flex-wrap items-end justify-between gap-2">
            <div>
              <div className="text-[13px] font-semibold">{t("perf.slow.title")}</div>
              <div className="text-[11.5px] text-muted">{t("perf.slow.subtitle", { count: view.slow.length })}</div>
            </div>
            <div className="flex items-center gap-2">
              <input className="field h-7 w-64" placeholder={t("perf.slow.filter")} aria-label={t("perf.slow.filter")} value={filter} onChange={(e) => setFilter(e.target.value)} />
              <span className="text-[12px] text-muted" id={slowMsLabel}>slowms</span>
              <input
                className="field-mono h-7 w-20"
                aria-labelledby={slowMsLabel}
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
          <SlowTable t={t} ta={ta} ops={filtered} unavailable={view.unavailable.slow} onOpen={openSlow} onAnalyse={setAnalysed} />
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
