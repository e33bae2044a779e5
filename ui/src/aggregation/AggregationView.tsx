import { useEffect, useMemo, useRef, useState } from "react";
import { useStore } from "zustand";
import { Copy, FolderOpen, Layers, Plus, Save } from "lucide-react";
import type { CollectionTarget } from "../frame/client";
import { commonDictionary, makeTranslator, useTranslator } from "../frame/i18n";
import { Button, ErrorBox, useFocusKept } from "../frame/kit";
import { showToast } from "../frame/store/appStore";
import { errorText } from "../frame/store/errorText";
import { ExplainDialog } from "../indexes/ExplainDialog";
import { QueryEditor } from "../query";
import { aggregationDictionary } from "./aggregationDictionary";
import { usePublishViewPart } from "../copilot/viewContext";
import { builderContext, createBuilderStore, PREVIEW_DELAY_MS, SAMPLE_SIZES, TEXT_COUNT_DELAY_MS } from "./builderStore";

import { OpenPanel } from "./views/OpenPanel";
import { ResultView } from "./views/ResultView";
import { SaveDialog } from "./views/SaveDialog";
import { StageCard } from "./views/StageCard";
import { DocStrip } from "./views/DocStrip";

// Toasts word their texts when shown, in the language current then.
const text = makeTranslator(aggregationDictionary);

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
  // A removed stage takes its focused Remove button away.
  const stageList = useRef<HTMLDivElement>(null);
  useFocusKept(stageList, '[data-testid="stage-card"]', "button");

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
      showToast("error", () => errorText(e));
      return;
    }
    // The export runs the pipeline without the typed confirmation, so a writing one never goes there.
    if (writes) showToast("error", () => text("agg.exportWrites"));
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
        <div ref={stageList} className="min-h-0 flex-1 overflow-auto p-3">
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
