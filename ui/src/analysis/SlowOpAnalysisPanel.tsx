import { useEffect, useMemo, useState } from "react";
import { Bot, CircleCheck, CircleX, Copy, Info, KeyRound, TriangleAlert } from "lucide-react";
import { analysisClient, api } from "../frame/client";
import { useLatest } from "../frame/latest";
import { makeTranslator, useTranslator } from "../frame/i18n";
import { Badge, Button, Dialog, ErrorBox, Spinner, type BadgeTone } from "../frame/kit";
import { copyText } from "../frame/kit/clipboard";
import { cx } from "../frame/kit/cx";
import { errorText, formatNumber, requestConfirm, showToast } from "../frame/store";
import { useCopilotPanel } from "../frame/layout/copilotPanel";
import type { SlowOp } from "../performance/types";
import { analysisDictionary } from "./analysisDictionary";
import { analysedArgument, analysedCommand, copilotPrompt, createCommandText, examinedRatio, type Analysis, type Finding } from "./analysisModel";
import { inlineText, prettyPrint } from "../documents/ejson";
import { ExplainView } from "../indexes/ExplainView";
import { QueryEditor } from "../query";

// Toasts word their texts when shown, in the language current then.
const text = makeTranslator(analysisDictionary);

const verdictTone: Record<Analysis["verdict"], BadgeTone> = { good: "accent", warn: "warn", bad: "danger", na: "default" };

const severityIcon: Record<Finding["severity"], JSX.Element> = {
  good: <CircleCheck size={15} className="shrink-0 text-accent" />,
  info: <Info size={15} className="shrink-0 text-info" />,
  warn: <TriangleAlert size={15} className="shrink-0 text-warn" />,
  bad: <CircleX size={15} className="shrink-0 text-danger" />,
};

function stageTone(stage: string): BadgeTone {
  if (stage === "COLLSCAN") return "danger";
  if (stage === "SORT") return "warn";
  if (stage.includes("IXSCAN")) return "accent";
  return "info";
}

/** Explains one slow operation: plan, findings, and the index that would serve it. */
export function SlowOpAnalysisPanel({ connId, op, onClose }: { connId: string; op: SlowOp; onClose: () => void }) {
  const t = useTranslator(analysisDictionary);
  const [analysis, setAnalysis] = useState<Analysis | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [showExplain, setShowExplain] = useState(false);
  const [creating, setCreating] = useState(false);
  const [reload, setReload] = useState(0);
  const command = useMemo(() => analysedCommand(op), [op]);
  const commandKey = useMemo(() => JSON.stringify(command ?? null), [command]);

  const [requests] = useLatest();
  useEffect(() => {
    setError(null);
    const stats = {
      docsExamined: op.docsExamined,
      keysExamined: op.keysExamined,
      nreturned: op.nreturned,
      planSummary: op.planSummary,
      hasSortStage: op.hasSortStage,
    };
    void requests.run(
      () => analysisClient.analyzeSlowOp<Analysis>(connId, op.ns, analysedArgument(op), stats),
      setAnalysis,
      (e) => setError(e),
    );
  }, [connId, op, commandKey, reload, requests]);

  const ns = analysis ? `${analysis.db}.${analysis.coll}` : op.ns;
  const create = analysis ? createCommandText(analysis) : null;
  const ratio = analysis ? examinedRatio(analysis) : null;

  const createIndex = async () => {
    const a = analysis;
    if (!a?.suggestion) return;
    const ok = await requestConfirm({
      title: t("confirm.title"),
      message: t("confirm.message", { keys: a.suggestion.keys, ns }),
      confirmText: t("confirm.action"),
    });
    if (!ok) return;
    setCreating(true);
    try {
      const name = await api.createIndex({ connId, db: a.db, coll: a.coll }, a.suggestion.keys, JSON.stringify({ name: a.suggestion.name }));
      showToast("success", () => text("created", { name }));
      setReload((n) => n + 1);
    } catch (e) {
      showToast("error", () => errorText(e));
    } finally {
      setCreating(false);
    }
  };

  const ask = () => {
    if (!analysis) return;
    useCopilotPanel.getState().askCopilot(copilotPrompt(op, analysis, t));
    onClose();
  };

  return (
    <Dialog title={t("title")} width={900} onClose={onClose} testId="analysis-panel">
      <ErrorBox error={error} className="mb-3" />
      {!analysis && !error && (
        <div className="flex items-center gap-2 text-muted"><Spinner size={14} />{t("analyzing")}</div>
      )}
      {analysis && (
        <div className="flex flex-col gap-3">
          <div className="flex flex-wrap items-center gap-2">
            <span data-testid="verdict"><Badge tone={verdictTone[analysis.verdict] ?? "default"}>{t(`verdict.${analysis.verdict}`)}</Badge></span>
            <span className="font-mono">{ns}</span>
            <span className="text-muted">{analysis.op}</span>
            <span>· {formatNumber(op.durationMs)} ms</span>
          </div>
          <div className="text-[11.5px] text-muted">{t("noRerun")}</div>
          <div className="grid grid-cols-4 gap-3">
            <Metric label={t("metric.docs")} value={formatNumber(analysis.docsExamined)} />
            <Metric label={t("metric.keys")} value={formatNumber(analysis.keysExamined)} />
            <Metric label={t("metric.returned")} value={formatNumber(analysis.returned)} />
            <Metric label={t("metric.ratio")} value={ratio === null ? "—" : formatNumber(ratio, 1)} danger={ratio !== null && ratio > 10} />
          </div>
          <div className="grid grid-cols-2 gap-3">
            <div>
              <Section>{t("section.index")}</Section>
              {analysis.indexUsed ? (
                <div className="flex flex-wrap items-center gap-2">
                  <KeyRound size={14} className="text-accent" />
                  <span className="font-mono">{analysis.indexUsed}</span>
                  {analysis.indexUsedKeys !== null && analysis.indexUsedKeys !== undefined && (
                    <span className="font-mono text-muted">{inlineText(analysis.indexUsedKeys).replace(/\s+/g, " ")}</span>
                  )}
                </div>
              ) : (
                <div className="text-danger">{analysis.verdict === "na" ? "—" : t("noIndex")}</div>
              )}
            </div>
            <div>
              <Section>{t("section.plan")}</Section>
              {analysis.planStages.length > 0 ? (
                <div className="flex flex-wrap gap-1">{analysis.planStages.map((s, i) => <Badge key={i} tone={stageTone(s)}>{s}</Badge>)}</div>
              ) : (
                <div className="font-mono text-muted">{op.planSummary || "—"}</div>
              )}
            </div>
          </div>
          <div>
            <Section>{t("section.findings")}</Section>
            <ul className="m-0 flex list-none flex-col gap-1 p-0" data-testid="findings">
              {analysis.findings.map((f, i) => (
                <li key={i} className="flex gap-2">{severityIcon[f.severity] ?? severityIcon.info}<span className="selectable">{t(f.code, f.params)}</span></li>
              ))}
            </ul>
          </div>
          {analysis.suggestion && create && (
            <div className="rounded border border-accent/50 p-3">
              <Section>{t("section.suggestion")}</Section>
              <pre className="selectable m-0 mb-2 whitespace-pre-wrap break-all rounded bg-bg p-2 font-mono text-[12px]" data-testid="create-command">{create}</pre>
              {analysis.suggestion.existing && <div className="text-info">{t("suggestion.exists", { name: analysis.suggestion.existing })}</div>}
              {analysis.suggestion.extends && <div className="text-warn">{t("suggestion.extends", { name: analysis.suggestion.extends })}</div>}
              <div className="mt-2 flex gap-2">
                {!analysis.suggestion.existing && (
                  <Button variant="primary" size="sm" icon={<KeyRound size={13} />} loading={creating} onClick={() => void createIndex()}>
                    {t("createIndex")}
                  </Button>
                )}
                <Button size="sm" icon={<Copy size={13} />}
                  onClick={() => copyText(create).then(() => showToast("info", () => text("copied")), (e) => showToast("error", () => errorText(e)))}>
                  {t("copyCommand")}
                </Button>
              </div>
            </div>
          )}
          <div>
            <Section>{t("section.query")}</Section>
            <div className="rounded border border-border" data-testid="analysed-command">
              <QueryEditor value={prettyPrint(command)} readOnly minHeight={60} maxHeight={220} ariaLabel={t("section.query")} />
            </div>
          </div>
          {analysis.explainError !== null && analysis.explainError !== undefined && (
            <ErrorBox error={`${t("explainError")}: ${errorText(analysis.explainError)}`} />
          )}
          <div className="flex gap-2 border-t border-border pt-3">
            {analysis.explain !== null && analysis.explain !== undefined && (
              <Button size="sm" onClick={() => setShowExplain((v) => !v)}>{showExplain ? t("hideExplain") : t("showExplain")}</Button>
            )}
            <Button size="sm" icon={<Bot size={13} />} onClick={ask}>{t("askCopilot")}</Button>
          </div>
          {showExplain && analysis.explain !== null && analysis.explain !== undefined && (
            <div data-testid="analysis-explain">
              <ExplainView reply={analysis.explain} />
            </div>
          )}
        </div>
      )}
    </Dialog>
  );
}

function Section({ children }: { children: React.ReactNode }) {
  return <div className="mb-1 text-[11px] font-semibold uppercase tracking-wider text-muted">{children}</div>;
}

function Metric({ label, value, danger }: { label: string; value: string; danger?: boolean }) {
  return (
    <div className="rounded-md border border-border bg-panel p-3">
      <div className="text-[10.5px] uppercase tracking-wider text-muted">{label}</div>
      <div className={cx("text-[20px] font-semibold", danger && "text-danger")} data-testid="metric-value">{value}</div>
    </div>
  );
}
