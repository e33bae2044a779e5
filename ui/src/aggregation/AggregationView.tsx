import { memo, useEffect, useMemo, useRef, useState } from "react";
import { useStore } from "zustand";
import { useVirtualizer } from "@tanstack/react-virtual";
import {
  ArrowDown,
  ArrowUp,
  ChevronDown,
  ChevronRight,
  Copy,
  FolderOpen,
  Layers,
  Plus,
  Save,
  Trash2,
} from "lucide-react";
import type { CollectionTarget } from "../frame/client";
import { commonDictionary, useTranslator } from "../frame/i18n";
import { Button, Dialog, EmptyState, ErrorBox, Field, IconButton, OnEscape, Spinner } from "../frame/kit";
import { copyText } from "../frame/kit/clipboard";
import { cx } from "../frame/kit/cx";
import { isComposing } from "../frame/kit/focus";
import { showToast } from "../frame/store/appStore";
import { errorText } from "../frame/store/errorText";
import { formatMs, formatNumber } from "../frame/store/format";
import { ExplainDialog } from "../indexes/ExplainDialog";
import { QueryEditor } from "../query";
import { aggregationDictionary } from "./aggregationDictionary";
import { usePublishViewPart } from "../copilot/viewContext";
import { builderContext, createBuilderStore, PREVIEW_DELAY_MS, RUN_LIMIT, SAMPLE_SIZES, TEXT_COUNT_DELAY_MS, type BuilderStore } from "./builderStore";
import { prettyPrint } from "../documents/ejson";
import { readSaved, removeSaved, STAGE_OPERATORS, type SavedPipeline, type Stage } from "./stages";

export interface AggregationViewProps {
  /** The collection tab's id, under which the view context is published. */
  tabId?: string;
  connId: string;
  db: string;
  coll: string;
  readOnly?: boolean;
  /** Opens the export dialog for the pipeline's full result; never called with a writing pipeline. */
  onExportFull?: (target: CollectionTarget, pipeline: string) => void;
}

/** A preview's documents, printed once per preview (a keystroke in another stage prints nothing). */
const DocStrip = memo(function DocStrip({ docs }: { docs: readonly unknown[] }) {
  const texts = useMemo(() => docs.map((d) => prettyPrint(d)), [docs]);
  return (
    <div className="flex max-h-[380px] gap-2 overflow-auto" data-testid="doc-strip">
      {texts.map((text, i) => (
        <pre
          key={i}
          className="selectable m-0 w-[18rem] shrink-0 overflow-auto rounded border border-border bg-panel2 p-2 font-mono text-[11.5px]"
        >
          {text}
        </pre>
      ))}
    </div>
  );
});

/** One stage; it renders again only when its own stage, place or preview changes. */
const StageCard = memo(function StageCard({ store, stage, index, count }: { store: BuilderStore; stage: Stage; index: number; count: number }) {
  const t = useTranslator(aggregationDictionary);
  const preview = useStore(store, (s) => s.previews[stage.id]);
  const previewing = useStore(store, (s) => s.previewing);
  const { updateStage, setOperator, moveStage, removeStage, run } = store.getState();
  const operators = STAGE_OPERATORS.includes(stage.operator) ? STAGE_OPERATORS : [stage.operator, ...STAGE_OPERATORS];
  const shown = preview && !preview.error && !preview.skipped;

  let right;
  if (!stage.enabled) right = <div className="text-[12px] text-muted">{t("agg.stageDisabled")}</div>;
  else if (preview?.error) right = <ErrorBox error={errorText(preview.error)} />;
  else if (preview && preview.docs.length === 0) right = <div className="text-[12px] text-muted">{t("agg.noDocsAfter")}</div>;
  else if (preview) right = <DocStrip docs={preview.docs} />;
  else right = previewing ? <Spinner /> : <div className="text-[12px] text-muted">{t("agg.noPreview")}</div>;

  return (
    <div
      data-testid="stage-card"
      className={cx("rounded border bg-panel", stage.enabled ? "border-border" : "border-dashed border-border opacity-60")}
    >
      <div className="flex items-center gap-2 border-b border-border px-2 py-1">
        <IconButton title={stage.operator} onClick={() => updateStage(stage.id, { collapsed: !stage.collapsed })}>
          {stage.collapsed ? <ChevronRight size={14} /> : <ChevronDown size={14} />}
        </IconButton>
        <span className="text-[12px] text-muted">{index + 1}</span>
        <select
          aria-label={t("agg.a11y.operator", { n: index + 1 })}
          className="rounded border border-border bg-bg px-1 font-mono text-[12.5px] text-accent"
          value={stage.operator}
          onChange={(e) => setOperator(stage.id, e.target.value)}
        >
          {operators.map((op) => (
            <option key={op} value={op}>
              {op}
            </option>
          ))}
        </select>
        <label className="inline-flex items-center gap-1 text-[12px]">
          <input
            type="checkbox"
            checked={stage.enabled}
            onChange={(e) => updateStage(stage.id, { enabled: e.target.checked })}
          />
          {t("agg.enabled")}
        </label>
        <span className="flex-1" />
        {stage.enabled && shown && (
          <span className="text-[11.5px] text-muted" data-testid="preview-count">
            {t("agg.previewCount", { n: preview.docs.length })} · {formatMs(preview.elapsedMs)}
          </span>
        )}
        <IconButton title={t("agg.moveUp")} disabled={index === 0} onClick={() => moveStage(stage.id, -1)}>
          <ArrowUp size={14} />
        </IconButton>
        <IconButton title={t("agg.moveDown")} disabled={index === count - 1} onClick={() => moveStage(stage.id, 1)}>
          <ArrowDown size={14} />
        </IconButton>
        <IconButton title={t("agg.removeStage")} danger onClick={() => removeStage(stage.id)}>
          <Trash2 size={14} />
        </IconButton>
      </div>
      {!stage.collapsed && (
        <div className="grid gap-2 p-2" style={{ gridTemplateColumns: "1fr 1.2fr" }}>
          <QueryEditor
            value={stage.body}
            onChange={(body) => updateStage(stage.id, { body })}
            onRun={() => void run()}
            minHeight={90}
            maxHeight={360}
            ariaLabel={t("agg.a11y.stage", { n: index + 1 })}
          />
          <div className="min-w-0" data-testid="stage-preview">
            {right}
          </div>
        </div>
      )}
    </div>
  );
});

function SaveDialog({ onSave, onClose }: { onSave: (name: string) => void; onClose: () => void }) {
  const t = useTranslator(aggregationDictionary);
  const c = useTranslator(commonDictionary);
  const [name, setName] = useState("");
  const ok = name.trim() !== "";
  return (
    <Dialog
      title={t("agg.saveTitle")}
      onClose={onClose}
      width={420}
      footer={
        <>
          <Button onClick={onClose}>{c("common.cancel")}</Button>
          <Button variant="primary" disabled={!ok} onClick={() => onSave(name.trim())}>
            {c("common.save")}
          </Button>
        </>
      }
    >
      <Field label={t("agg.name")}>
        <input
          autoFocus
          className="h-8 rounded border border-border bg-bg px-2"
          value={name}
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && ok && !isComposing(e)) onSave(name.trim());
          }}
        />
      </Field>
    </Dialog>
  );
}

function OpenPanel({ db, coll, onLoad, onClose }: { db: string; coll: string; onLoad: (p: SavedPipeline) => void; onClose: () => void }) {
  const t = useTranslator(aggregationDictionary);
  const c = useTranslator(commonDictionary);
  const list = readSaved(db, coll);
  return (
    <div
      className="absolute right-0 top-full z-20 mt-1 w-[18rem] rounded border border-border bg-panel p-1 shadow-xl"
      onMouseLeave={onClose}
      data-testid="saved-panel"
    >
      <OnEscape onClose={onClose} />
      {list.length === 0 && <div className="p-2 text-[12px] text-muted">{t("agg.noSaved")}</div>}
      {list.map((p) => (
        <div key={p.name} className="group flex items-center gap-2 rounded px-2 py-1 hover:bg-hover">
          <button type="button" className="flex min-w-0 flex-1 flex-col items-start text-left" onClick={() => onLoad(p)}>
            <span className="truncate text-[12.5px]">{p.name}</span>
            <span className="text-[11px] text-muted">{t("agg.savedStages", { n: p.stages.length })}</span>
          </button>
          <IconButton
            title={c("common.remove")}
            danger
            className="opacity-0 group-hover:opacity-100 focus:opacity-100"
            onClick={() => {
              removeSaved(db, coll, p.name);
              onClose();
            }}
          >
            <Trash2 size={13} />
          </IconButton>
        </div>
      ))}
    </div>
  );
}

function ResultDoc({ doc }: { doc: unknown }) {
  const c = useTranslator(commonDictionary);
  const text = useMemo(() => prettyPrint(doc), [doc]);
  return (
    <div className="group relative rounded border border-border bg-panel2">
      <IconButton
        title={c("common.copy")}
        className="absolute right-1 top-1 opacity-0 group-hover:opacity-100 focus:opacity-100"
        onClick={() => copyText(text).catch(() => {})}
      >
        <Copy size={13} />
      </IconButton>
      <pre className="selectable m-0 overflow-auto p-2 font-mono text-[12px]">{text}</pre>
    </div>
  );
}

// Up to 1000 documents: only those in view are printed and laid out.
function ResultList({ docs }: { docs: readonly unknown[] }) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const rows = useVirtualizer({
    count: docs.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => 120,
    overscan: 6,
  });
  return (
    <div ref={scrollRef} className="min-h-0 flex-1 overflow-auto p-3" data-testid="result-docs">
      <div className="relative w-full" style={{ height: rows.getTotalSize() }}>
        {rows.getVirtualItems().map((row) => (
          <div
            key={row.key}
            ref={rows.measureElement}
            data-index={row.index}
            className="absolute left-0 top-0 w-full pb-2"
            style={{ transform: `translateY(${row.start}px)` }}
          >
            <ResultDoc doc={docs[row.index]} />
          </div>
        ))}
      </div>
    </div>
  );
}

function ResultView({ store, onExport }: { store: BuilderStore; onExport?: () => void }) {
  const t = useTranslator(aggregationDictionary);
  const result = useStore(store, (s) => s.result);
  const runError = useStore(store, (s) => s.runError);
  return (
    <div className="flex h-full flex-col">
      <div className="flex items-center gap-3 border-b border-border px-3 py-2">
        <Button size="sm" onClick={store.getState().backToPipeline} data-testid="agg-back">
          {t("agg.backToPipeline")}
        </Button>
        {result && (
          <span className="text-[12.5px]" data-testid="result-count">
            {t("agg.resultCount", { n: result.docs.length, count: formatNumber(result.docs.length) })}
            {result.capped && t("agg.resultCapped", { count: formatNumber(RUN_LIMIT) })}
            {" · "}
            {formatMs(result.elapsedMs)}
          </span>
        )}
        <span className="flex-1" />
        <Button size="sm" disabled={!onExport} onClick={onExport}>
          {t("agg.exportFull")}
        </Button>
      </div>
      {(runError || result?.docs.length === 0) && (
        <div className="p-3">
          <ErrorBox error={runError} />
          {result && result.docs.length === 0 && <EmptyState title={t("agg.emptyResult")} />}
        </div>
      )}
      {result && result.docs.length > 0 && <ResultList docs={result.docs} />}
    </div>
  );
}

/** The aggregation builder of one collection. */
export function AggregationView({ tabId, connId, db, coll, onExportFull }: AggregationViewProps) {
  const t = useTranslator(aggregationDictionary);
  const c = useTranslator(commonDictionary);
  const target = useMemo(() => ({ connId, db, coll }), [connId, db, coll]);
  const store = useMemo(() => createBuilderStore(target), [target]);
  const s = useStore(store);
  const [saving, setSaving] = useState(false);
  const [opening, setOpening] = useState(false);
  usePublishViewPart(
    tabId,
    "aggregation",
    useMemo(() => builderContext(s), [s.textMode, s.text, s.stages, s.previews, s.result, s.runError]),
  );
  const previewRef = useRef(s.preview);
  previewRef.current = s.preview;

  // In text mode the header counts the stages of the text, read back a moment after typing stops.
  useEffect(() => {
    if (!s.textMode) return;
    const timer = setTimeout(() => void store.getState().countTextStages(), TEXT_COUNT_DELAY_MS);
    return () => clearTimeout(timer);
  }, [s.text, s.textMode, store]);

  // Every change of the stages or the sample size restarts the wait.
  useEffect(() => {
    if (!s.autoPreview || s.textMode) return;
    const timer = setTimeout(() => void previewRef.current(), PREVIEW_DELAY_MS);
    return () => clearTimeout(timer);
  }, [s.stages, s.sampleSize, s.autoPreview, s.textMode]);

  const exportFull = async () => {
    if (!onExportFull) return;
    let writes: boolean;
    try {
      writes = await s.writes();
    } catch (e) {
      showToast("error", errorText(e));
      return;
    }
    // The export runs the pipeline without the typed confirmation, so a writing one never goes there.
    if (writes) showToast("error", t("agg.exportWrites"));
    else onExportFull(target, s.currentPipeline());
  };

  const explain = s.explainPipeline !== null && (
    <ExplainDialog target={target} pipeline={s.explainPipeline} onClose={s.closeExplain} />
  );

  if (s.result || s.runError)
    return (
      <>
        <ResultView store={store} onExport={onExportFull ? () => void exportFull() : undefined} />
        {explain}
      </>
    );

  const active = s.textMode ? (s.textStages ?? 0) : s.stages.filter((x) => x.enabled).length;
  return (
    <div className="flex h-full flex-col" data-testid="aggregation-view">
      <div className="flex items-center gap-2 border-b border-border px-3 py-2">
        <Layers size={15} className="text-accent" />
        <span className="text-[12.5px]">{t("agg.activeStages", { n: active })}</span>
        <span className="flex-1" />
        <label className="inline-flex items-center gap-1 text-[12px]">
          <input type="checkbox" checked={s.autoPreview} onChange={(e) => s.setAutoPreview(e.target.checked)} />
          {t("agg.autoPreview")}
        </label>
        <select
          aria-label={t("agg.a11y.sampleSize")}
          className="h-7 rounded border border-border bg-bg px-1 text-[12px]"
          value={s.sampleSize}
          onChange={(e) => s.setSampleSize(Number(e.target.value))}
        >
          {SAMPLE_SIZES.map((n) => (
            <option key={n} value={n}>
              {t("agg.sampleOption", { n })}
            </option>
          ))}
        </select>
        {!s.autoPreview && (
          <Button size="sm" loading={s.previewing} onClick={() => void s.preview()}>
            {t("agg.refreshPreview")}
          </Button>
        )}
        <Button size="sm" variant="ghost" onClick={() => (s.textMode ? void s.leaveTextMode() : s.enterTextMode())} data-testid="agg-mode">
          {s.textMode ? t("agg.stagesMode") : t("agg.textMode")}
        </Button>
        <Button size="sm" variant="ghost" icon={<Copy size={13} />} onClick={() => void s.copy()}>
          {c("common.copy")}
        </Button>
        <div className="relative">
          <Button size="sm" variant="ghost" icon={<FolderOpen size={13} />} onClick={() => setOpening((o) => !o)}>
            {t("agg.open")}
          </Button>
          {opening && (
            <OpenPanel
              db={db}
              coll={coll}
              onClose={() => setOpening(false)}
              onLoad={(p) => {
                s.loadSaved(p);
                setOpening(false);
              }}
            />
          )}
        </div>
        <Button size="sm" variant="ghost" icon={<Save size={13} />} onClick={() => setSaving(true)}>
          {c("common.save")}
        </Button>
        <Button size="sm" variant="ghost" onClick={s.openExplain}>
          {t("agg.explain")}
        </Button>
        <Button size="sm" variant="primary" loading={s.running} onClick={() => void s.run()} data-testid="agg-run">
          {t("agg.run")}
        </Button>
      </div>

      {s.textMode ? (
        <div className="flex min-h-0 flex-1 flex-col gap-2 p-3" data-testid="agg-text">
          <ErrorBox error={s.textError} />
          <div className="min-h-0 flex-1">
            <QueryEditor value={s.text} onChange={s.setText} onRun={() => void s.run()} height="100%" ariaLabel={t("agg.a11y.pipeline")} />
          </div>
        </div>
      ) : (
        <div className="min-h-0 flex-1 overflow-auto p-3">
          {s.inputDocs && (
            <div className="mb-3 rounded border border-border p-2" data-testid="input-docs">
              <div className="mb-2 text-[12px] text-muted">{t("agg.inputDocs", { n: s.inputDocs.length })}</div>
              <DocStrip docs={s.inputDocs} />
            </div>
          )}
          {s.stages.map((stage, i) => (
            <div key={stage.id}>
              <StageCard store={store} stage={stage} index={i} count={s.stages.length} />
              <div className="my-1 flex justify-center">
                <Button size="sm" variant="ghost" icon={<Plus size={13} />} onClick={() => s.insertAfter(stage.id)} data-testid="add-stage">
                  {t("agg.addStage")}
                </Button>
              </div>
            </div>
          ))}
        </div>
      )}

      {saving && (
        <SaveDialog
          onClose={() => setSaving(false)}
          onSave={(name) => {
            void store
              .getState()
              .save(name)
              .then(() => setSaving(false));
          }}
        />
      )}
      {explain}
    </div>
  );
}
