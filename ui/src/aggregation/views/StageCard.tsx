import { memo } from "react";
import { useStore } from "zustand";
import { ArrowDown, ArrowUp, ChevronDown, ChevronRight, Trash2 } from "lucide-react";
import { useTranslator } from "../../frame/i18n";
import { ErrorBox, IconButton, Spinner } from "../../frame/kit";
import { cx } from "../../frame/kit/cx";
import { errorText } from "../../frame/store/errorText";
import { formatMs } from "../../frame/store/format";
import { QueryEditor } from "../../query";
import { aggregationDictionary } from "../aggregationDictionary";
import { type BuilderStore } from "../builderStore";
import { STAGE_OPERATORS, type Stage } from "../stages";

import { DocStrip } from "./DocStrip";

/** One stage; it renders again only when its own stage, place or preview changes. */
export const StageCard = memo(function StageCard({ store, stage, index, count }: { store: BuilderStore; stage: Stage; index: number; count: number }) {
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
