import { memo, useCallback, useEffect, useRef, useState } from "react";
import { ChevronDown, ChevronRight, Copy, KeyRound, Layers, Microscope, Radar, Square } from "lucide-react";
import { analysisClient } from "../frame/client";
import { useLatest } from "../frame/latest";
import { makeTranslator, type Translator, useTranslator } from "../frame/i18n";
import { Badge, Button, Checkbox, ErrorBox, SegmentedControl } from "../frame/kit";
import { copyText } from "../frame/kit/clipboard";
import { cx } from "../frame/kit/cx";
import { errorText, formatNumber, requestConfirm, showToast } from "../frame/store";
import { SlowOpAnalysisPanel } from "../analysis/SlowOpAnalysisPanel";
import type { SlowOp } from "../performance/types";
import { patternsDictionary } from "./patternsDictionary";
import { keyFigures, listedPatterns, remainingSecs, type KindFilter } from "./patternsModel";
import { patternScript } from "./patternScript";
import type { IndexTargetResult, PatternServer, PatternsReport, QueryPattern } from "./types";

// Toasts word their texts when shown, in the language current then.
const text = makeTranslator(patternsDictionary);

const POLL_MS = 3000;

export const QueryPatternsView = memo(function QueryPatternsView({ connId, active }: { connId: string; active: boolean }) {
  const t = useTranslator(patternsDictionary);
  const [patterns, setPatterns] = useState<QueryPattern[]>([]);
  const [servers, setServers] = useState<PatternServer[]>([]);
  const [reportError, setReportError] = useState<unknown>(null);
  const [kind, setKind] = useState<KindFilter>("all");
  const [search, setSearch] = useState("");
  const [showOk, setShowOk] = useState(false);
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const [duration, setDuration] = useState<"30" | "60" | "120">("60");
  const [rate, setRate] = useState<"0.1" | "0.25" | "1">("0.1");
  const [now, setNow] = useState(() => Date.now());
  const [creating, setCreating] = useState<string | null>(null);
  const [target, setTarget] = useState<{ connId: string; op: SlowOp } | null>(null);
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);

  const [reports] = useLatest();
  const load = useCallback(
    () =>
      reports.run(
        () => analysisClient.queryPatterns<PatternsReport>(),
        (r) => {
          setPatterns(r?.patterns ?? []);
          setServers(r?.servers ?? []);
          setReportError(null);
        },
        (e) => setReportError(e),
      ),
    [reports],
  );

  // The next poll starts a while after the last one ended, so slow answers never pile up.
  useEffect(() => {
    if (!active) return;
    let timer = 0;
    let stopped = false;
    const poll = async () => {
      setNow(Date.now());
      await load();
      if (!stopped) timer = window.setTimeout(() => void poll(), POLL_MS);
    };
    void poll();
    return () => {
      stopped = true;
      window.clearTimeout(timer);
    };
  }, [active, load]);

  const own = servers.find((s) => s.connId === connId);
  const remaining = remainingSecs(own, now);
  const capturing = remaining !== null;

  useEffect(() => {
    if (!capturing || !active) return;
    const id = window.setInterval(() => setNow(Date.now()), 1000);
    return () => window.clearInterval(id);
  }, [capturing, active]);

  const startCapture = async () => {
    const ok = await requestConfirm({
      title: t("capture.confirmTitle"),
      message: t("capture.confirm", { secs: duration, rate: Math.round(Number(rate) * 100), sample: rate }),
      confirmText: t("capture.start"),
    });
    if (!ok) return;
    analysisClient.captureStart<{ previousSlowMs: number }>(connId, Number(duration), Number(rate)).then(
      (r) => {
        showToast("info", () => text("capture.started", { ms: formatNumber(r?.previousSlowMs) }));
        setNow(Date.now());
        load();
      },
      (e) => showToast("error", () => errorText(e)),
    );
  };

  const stopCapture = () =>
    analysisClient.captureStop(connId).then(load, (e) => showToast("error", () => errorText(e)));

  const clear = () => {
    // A report asked for before the clear must not bring the cleared patterns back.
    reports.drop();
    return analysisClient.clearPatterns().then(load, load);
  };

  const createAll = async (p: QueryPattern) => {
    const s = p.suggestion;
    const targets = p.databases.filter((d) => d.existingIndex === null);
    if (!s || targets.length === 0) return;
    const ok = await requestConfirm({
      title: t("createConfirmTitle"),
      message: t("createConfirm", {
        keys: s.keysText,
        name: s.name,
        coll: p.coll,
        n: targets.length,
        dbs: targets.map((d) => `• ${d.server} / ${d.db}`).join("\n"),
      }),
      confirmText: t("createConfirmAction", { n: targets.length }),
    });
    if (!ok) return;
    setCreating(p.id);
    try {
      const results = await analysisClient.createIndexMany<IndexTargetResult[]>(
        targets.map((d) => ({ connId: d.connId, db: d.db })),
        p.coll,
        s.keys,
        s.name,
      );
      const list = results ?? [];
      const good = list.filter((r) => r.ok).length;
      showToast(good === list.length ? "success" : "error", () => text("createdAll", { ok: good, n: list.length }));
      for (const r of list) if (!r.ok) showToast("error", () => text("createFailed", { db: r.db, error: errorText(r.error) }));
      load();
    } catch (e) {
      showToast("error", () => errorText(e));
    } finally {
      if (alive.current) setCreating(null);
    }
  };

  const copyScript = (p: QueryPattern) =>
    copyText(patternScript(p, t)).then(() => showToast("info", () => text("scriptCopied")), () => {});

  const figures = keyFigures(patterns);
  const listed = listedPatterns(patterns, kind, search, showOk);
  const totalMs = patterns.reduce((sum, p) => sum + p.totalMs, 0);
  const restore = own?.restoreFailed;

  return (
    <div className="flex flex-col gap-3" data-testid="patterns-view">
      <div className="flex flex-wrap gap-4 rounded-md border border-border bg-panel p-3">
        <div className="min-w-[280px] flex-1">
          <div className="flex items-center gap-2 text-[11px] font-semibold uppercase tracking-wider text-muted">
            <Layers size={14} /> {t("title")}
          </div>
          <p className="my-1 text-[12.5px]">{t("subtitle")}</p>
          <div className="text-[12px] text-muted" data-testid="pattern-sources">
            {servers.length === 0
              ? t("noSources")
              : `${t("sources")} · ${servers.map((s) => t("source", { name: s.name, n: formatNumber(s.observed) })).join(" · ")}`}
          </div>
        </div>
        <div className="flex flex-col gap-2" title={t("capture.help")}>
          <div className="flex items-center gap-2 text-[12.5px] font-semibold">
            <Radar size={14} /> {t("capture.title")}
          </div>
          {capturing ? (
            <div className="flex items-center gap-3">
              <span className="text-warn" data-testid="capture-running">{t("capture.running", { secs: remaining })}</span>
              <Button size="sm" icon={<Square size={12} />} onClick={stopCapture}>{t("capture.stop")}</Button>
            </div>
          ) : (
            <div className="flex flex-wrap items-center gap-2 text-[12px]">
              <span className="text-muted">{t("capture.duration")}</span>
              <SegmentedControl value={duration} onChange={setDuration}
                options={[{ value: "30", label: "30 s" }, { value: "60", label: "60 s" }, { value: "120", label: "2 min" }]} />
              <span className="text-muted">{t("capture.rate")}</span>
              <SegmentedControl value={rate} onChange={setRate}
                options={[{ value: "0.1", label: "10%" }, { value: "0.25", label: "25%" }, { value: "1", label: "100%" }]} />
              <Button size="sm" variant="primary" icon={<Radar size={13} />} disabled={!own} onClick={startCapture} data-testid="capture-start">
                {t("capture.start")}
              </Button>
            </div>
          )}
          <div className="max-w-[420px] text-[11px] text-muted">{t("capture.help")}</div>
        </div>
      </div>

      {restore && (
        <ErrorBox error={t("capture.restoreFailed", { ms: formatNumber(restore.slowMs), rate: String(restore.sampleRate), error: errorText(restore.error) })} />
      )}

      <div className="grid grid-cols-4 gap-3">
        <Figure label={t("kpi.patterns")} value={figures.patterns} />
        <Figure label={t("kpi.multiDb")} value={figures.multiDb} tone="text-warn" />
        <Figure label={t("kpi.slow")} value={figures.slow} tone="text-danger" />
        <Figure label={t("kpi.fast")} value={figures.fast} tone="text-warn" />
      </div>

      <div className="flex flex-wrap items-center gap-3">
        <SegmentedControl value={kind} onChange={setKind} options={[
          { value: "all", label: t("filter.all") },
          { value: "multi", label: t("filter.multi") },
          { value: "slow", label: t("filter.slow") },
          { value: "fast", label: t("filter.fast") },
        ]} />
        <input className="field h-7 w-72" placeholder={t("filter.search")} aria-label={t("filter.search")} value={search} onChange={(e) => setSearch(e.target.value)} />
        <Checkbox checked={showOk} onChange={setShowOk} label={t("showOk")} />
        <div className="flex-1" />
        <Button size="sm" variant="ghost" onClick={clear} data-testid="patterns-clear">{t("clear")}</Button>
      </div>

      <ErrorBox error={reportError} />

      {listed.length === 0 ? (
        <div className="text-[12.5px] text-muted">{patterns.length > 0 ? t("emptyFilter") : t("empty")}</div>
      ) : (
        listed.map((p) => (
          <PatternCard key={p.id} t={t} p={p} open={expanded.has(p.id)} share={totalMs > 0 ? (p.totalMs / totalMs) * 100 : 0}
            creating={creating === p.id}
            onToggle={() => setExpanded((s) => {
              const next = new Set(s);
              if (next.has(p.id)) next.delete(p.id);
              else next.add(p.id);
              return next;
            })}
            onCreate={() => void createAll(p)} onCopy={() => void copyScript(p)}
            onAnalyse={() => setTarget({ connId: p.sampleConnId, op: p.sample })} />
        ))
      )}

      {target && <SlowOpAnalysisPanel connId={target.connId} op={target.op} onClose={() => setTarget(null)} />}
    </div>
  );
});

function Figure({ label, value, tone }: { label: string; value: number; tone?: string }) {
  return (
    <div className="rounded-md border border-border bg-panel p-3">
      <div className="text-[10.5px] uppercase tracking-wider text-muted">{label}</div>
      <div className={cx("text-[20px] font-semibold", value > 0 && tone)}>{formatNumber(value)}</div>
    </div>
  );
}

function PatternCard({ t, p, open, share, creating, onToggle, onCreate, onCopy, onAnalyse }: {
  t: Translator; p: QueryPattern; open: boolean; share: number; creating: boolean;
  onToggle: () => void; onCreate: () => void; onCopy: () => void; onAnalyse: () => void;
}) {
  const multi = p.dbCount > 1 && p.kind !== "ok";
  const missing = p.databases.filter((d) => d.existingIndex === null).length;
  const have = p.databases.length - missing;
  const tiny = (label: string, value: string) => (
    <div className="text-right">
      <div className="text-[9.5px] uppercase tracking-wider text-muted">{label}</div>
      <div className="text-[12.5px]">{value}</div>
    </div>
  );
  return (
    <div className={cx("rounded-md border bg-panel", multi ? "border-warn/60" : "border-border")} data-testid="pattern-card">
      <button type="button" className="flex w-full items-center gap-2 px-3 py-2 text-left" onClick={onToggle}>
        {open ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
        <Badge tone={p.kind === "slow" ? "danger" : p.kind === "fastImprovable" ? "warn" : "default"}>{t(`kind.${p.kind}`)}</Badge>
        <span className="text-muted">{p.op}</span>
        <span className="font-mono">{p.coll}</span>
        <Badge tone={p.dbCount > 1 ? "warn" : "default"}>{t("dbs", { n: p.dbCount })}</Badge>
        {p.serverCount > 1 && <Badge tone="info">{t("servers", { n: p.serverCount })}</Badge>}
        <span className="min-w-0 flex-1 truncate font-mono text-[11.5px] text-muted" title={p.shape}>{p.shape}</span>
        {tiny(t("executions"), formatNumber(p.executions))}
        {tiny(t("avg"), `${formatNumber(p.avgMs, p.avgMs < 10 ? 1 : 0)} ms`)}
        {tiny(t("total"), `${formatNumber(p.totalMs)} ms`)}
      </button>
      {open && (
        <div className="flex flex-col gap-3 border-t border-border p-3 text-[12.5px]">
          {multi && <div className="rounded border border-warn/40 bg-warn/10 p-2 text-warn">{t("fixOnce", { n: p.dbCount })}</div>}
          <div>
            <div className="text-[11px] uppercase tracking-wider text-muted">{t("shape")}</div>
            <pre className="selectable m-0 whitespace-pre-wrap break-all rounded bg-bg p-2 font-mono text-[12px]">{p.shape || "—"}</pre>
          </div>
          {p.reasons.length > 0 && (
            <ul className="m-0 list-none p-0">
              {p.reasons.map((r) => (
                <li key={r}><span className="text-warn">• </span>{t(`reason.${r}`, {
                  docs: formatNumber(p.docsExamined), returned: formatNumber(p.returned), execs: formatNumber(p.executions), share: formatNumber(share),
                })}</li>
              ))}
            </ul>
          )}
          <div className="text-muted">
            {t("max")}: {formatNumber(p.maxMs)} ms
            {p.slowExecutions > 0 && <span className="ml-3 text-danger">{t("slowExecs", { n: formatNumber(p.slowExecutions) })}</span>}
            {p.plans.length > 0 && <span className="ml-3">{t("plans")}: <span className="font-mono">{p.plans.join(" · ")}</span></span>}
          </div>
          <div className="grid gap-3" style={{ gridTemplateColumns: "2fr 1fr 1fr" }}>
            <table className="w-full text-[12px] [&_td]:px-2 [&_th]:px-2 [&_th]:font-medium">
              <thead><tr className="text-left text-[11px] text-muted">
                <th>{t("col.server")}</th><th>{t("col.db")}</th><th className="text-right">{t("col.execs")}</th><th className="text-right">{t("col.total")}</th>
                {p.suggestion && <th>{t("col.index")}</th>}
              </tr></thead>
              <tbody>
                {p.databases.map((d) => (
                  <tr key={`${d.connId}/${d.db}`} className="border-t border-border">
                    <td className="max-w-[160px] truncate text-muted" title={d.server}>{d.server}</td>
                    <td className="font-mono">{d.db}</td>
                    <td className="text-right">{formatNumber(d.executions)}</td>
                    <td className="text-right">{formatNumber(d.totalMs)} ms</td>
                    {p.suggestion && (
                      <td>{d.existingIndex !== null ? <span className="text-accent">{t("index.exists", { name: d.existingIndex })}</span>
                        : d.indexCheckFailed ? <span className="text-muted">{t("index.unknown")}</span>
                        : <span className="text-warn">{t("index.missing")}</span>}</td>
                    )}
                  </tr>
                ))}
              </tbody>
            </table>
            <List title={t("apps")} items={p.apps} none={t("none")} />
            <List title={t("hosts")} items={p.hosts} none={t("none")} mono />
          </div>
          {p.suggestion && (
            <div className="rounded border border-accent/50 bg-accent/5 p-3">
              <div className="flex items-center gap-2 font-semibold"><KeyRound size={14} className="text-accent" />{t("suggestion")}</div>
              <div className="my-1 font-mono">{p.suggestion.keysText} · {p.suggestion.name}</div>
              <div className="mb-2 text-muted">{t("index.status", { have, total: p.dbCount })}</div>
              <div className="flex gap-2">
                {missing > 0 && (
                  <Button size="sm" variant="primary" loading={creating} onClick={onCreate} data-testid="create-all">{t("createAll", { n: missing })}</Button>
                )}
                <Button size="sm" icon={<Copy size={13} />} onClick={onCopy}>{t("copyScript")}</Button>
              </div>
            </div>
          )}
          <div>
            <Button size="sm" icon={<Microscope size={13} />} onClick={onAnalyse}>{t("analyzeSample")}</Button>
          </div>
        </div>
      )}
    </div>
  );
}

function List({ title, items, none, mono }: { title: string; items: string[]; none: string; mono?: boolean }) {
  return (
    <div className="min-w-0">
      <div className="text-[11px] text-muted">{title}</div>
      {items.length === 0 ? <div>{none}</div> : items.map((i) => (
        <div key={i} className={cx("truncate", mono && "font-mono")} title={i}>{i}</div>
      ))}
    </div>
  );
}
