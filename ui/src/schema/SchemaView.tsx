import { useMemo, useState } from "react";
import { ChevronDown, ChevronRight, ScanSearch, Sparkles } from "lucide-react";
import { usePublishViewPart } from "../copilot/viewContext";
import { api } from "../frame/client";
import { useLatest } from "../frame/latest";
import { isComposing } from "../frame/kit/focus";
import { useTranslator } from "../frame/i18n";
import { Button, EmptyState, ErrorBox } from "../frame/kit";
import { cx } from "../frame/kit/cx";
import { useAppStore } from "../frame/store/appStore";
import { errorText } from "../frame/store/errorText";
import { formatMs, formatNumber } from "../frame/store/format";
import { collectionKey, recordFields } from "../query";
import { inlineText } from "../documents/ejson";
import { schemaDictionary } from "./schemaDictionary";
import { collectPaths, filterForValue, schemaContext, percentText, typeColor, type FieldInfo, type SchemaResult, type TypeInfo } from "./schemaText";

export const SAMPLE_SIZES = [100, 1000, 5000, 10000, 50000];

export interface SchemaViewProps {
  connId: string;
  db: string;
  coll: string;
  readOnly?: boolean;
  /** The collection tab's id: a clicked sample becomes that tab's documents filter. */
  tabId?: string;
  /** Takes the filter text in place of the app store's filter request. */
  onFilter?: (filter: string) => void;
}

function TypeDetails({ field, type, onSample }: { field: FieldInfo; type: TypeInfo; onSample: (v: unknown) => void }) {
  const t = useTranslator(schemaDictionary);
  const hasRange = type.min !== null && type.min !== undefined && type.max !== null && type.max !== undefined;
  return (
    <div className="flex min-w-0 flex-col gap-2">
      <div className="flex flex-wrap gap-x-3 gap-y-1 text-[12px] text-muted" data-testid="type-details">
        <span>
          {t("schema.occurrencesAs", { n: type.count, count: formatNumber(type.count) })}{" "}
          <span style={{ color: typeColor(type.name) }}>{type.name}</span>
        </span>
        {type.distinctCount > 0 && (
          <span>
            {type.distinctOverflow ? "> " : ""}
            {t("schema.distinct", { n: type.distinctCount, count: formatNumber(type.distinctCount) })}
          </span>
        )}
        {hasRange && (
          <span>
            {t("schema.min")} <span className="font-mono">{inlineText(type.min)}</span> · {t("schema.max")}{" "}
            <span className="font-mono">{inlineText(type.max)}</span>
          </span>
        )}
        {type.avgArrayLength !== null && type.avgArrayLength !== undefined && (
          <span>
            {t("schema.avgLength", { avg: formatNumber(type.avgArrayLength, 1) })} · {t("schema.max")}{" "}
            {formatNumber(type.maxArrayLength)}
          </span>
        )}
      </div>
      {type.samples.length > 0 && (
        <div className="flex flex-wrap gap-1">
          {type.samples.map((v, i) => (
            <button
              key={i}
              type="button"
              title={t("schema.filterByValue")}
              data-testid="sample-chip"
              data-path={field.path}
              className="max-w-[16rem] truncate rounded border border-border bg-panel2 px-1 font-mono text-[11.5px] hover:border-accent"
              onClick={() => onSample(v)}
            >
              {inlineText(v)}
            </button>
          ))}
        </div>
      )}
      {type.name === "Document" && <div className="text-[12px] text-muted">{t("schema.subdocument")}</div>}
    </div>
  );
}

function FieldCard({ field, level, label, onSample }: { field: FieldInfo; level: number; label: string; onSample: (path: string, v: unknown) => void }) {
  const t = useTranslator(schemaDictionary);
  const [expanded, setExpanded] = useState(false);
  const [chosen, setChosen] = useState(0);
  const elements = field.arrayElements;
  const expandable = field.children.length > 0 || (elements?.children.length ?? 0) > 0;
  const type = field.types[chosen] ?? field.types[0];
  return (
    <>
      <div
        className="mb-2 grid rounded border border-border bg-panel"
        style={{ marginLeft: 20 * level, gridTemplateColumns: "260px 1fr" }}
        data-testid="field-card"
        data-path={field.path}
      >
        <div className="flex min-w-0 flex-col gap-1 border-r border-border p-2">
          <div className="flex min-w-0 items-center gap-1">
            {expandable ? (
              <button type="button" aria-label={field.path} aria-expanded={expanded} onClick={() => setExpanded((e) => !e)} className="text-muted">
                {expanded ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
              </button>
            ) : (
              <span className="inline-block w-[14px]" />
            )}
            <span className="truncate font-mono font-semibold" style={{ color: "#9cdcfe" }} title={field.path}>
              {label}
            </span>
          </div>
          <div className="text-[11.5px] text-muted">
            {t("schema.presentIn")} {percentText(field.probability)} ({formatNumber(field.count)})
          </div>
          <div className="flex h-2 overflow-hidden rounded-full bg-bg">
            {field.types.map((ty) => (
              <div
                key={ty.name}
                title={`${ty.name} ${percentText(ty.probability)}`}
                style={{ width: `${ty.probability * 100}%`, background: typeColor(ty.name) }}
              />
            ))}
          </div>
          <div className="flex flex-wrap gap-1">
            {field.types.map((ty, i) => (
              <button
                key={ty.name}
                type="button"
                aria-pressed={ty === type}
                onClick={() => setChosen(i)}
                className={cx("inline-flex items-center gap-1 rounded px-1 text-[11.5px]", ty === type ? "bg-hover" : "")}
              >
                <span className="inline-block h-2 w-2 rounded-full" style={{ background: typeColor(ty.name) }} />
                {ty.name} <span className="text-muted">{percentText(ty.probability)}</span>
              </button>
            ))}
          </div>
        </div>
        <div className="min-w-0 p-2">{type && <TypeDetails field={field} type={type} onSample={(v) => onSample(field.path, v)} />}</div>
      </div>
      {expanded && (
        <>
          {field.children.map((f) => (
            <FieldCard key={f.path} field={f} level={level + 1} label={f.name} onSample={onSample} />
          ))}
          {elements?.children.map((f) => (
            <FieldCard key={`[]${f.path}`} field={f} level={level + 1} label={`[].${f.name}`} onSample={onSample} />
          ))}
        </>
      )}
    </>
  );
}

/** Samples the collection and shows its fields with their types and example values. */
export function SchemaView({ connId, db, coll, tabId, onFilter }: SchemaViewProps) {
  const t = useTranslator(schemaDictionary);
  const target = useMemo(() => ({ connId, db, coll }), [connId, db, coll]);
  const [filter, setFilter] = useState("");
  const [sampleSize, setSampleSize] = useState(1000);
  const [result, setResult] = useState<SchemaResult | null>(null);
  const [requests, analysing] = useLatest();
  const [error, setError] = useState<unknown>(null);
  usePublishViewPart(tabId, "schema", useMemo(() => schemaContext(filter, sampleSize, result, error === null ? null : errorText(error)), [filter, sampleSize, result, error]));

  const analyse = () => {
    setError(null);
    void requests.run(
      () => api.analyzeSchema<SchemaResult>(target, filter === "" ? undefined : filter, sampleSize),
      (r) => {
        setResult(r);
        const paths = Object.fromEntries(collectPaths(r.fields).map((p) => [p, null]));
        recordFields(collectionKey(db, coll), [paths]);
      },
      (e) => setError(e),
    );
  };

  const sample = (path: string, value: unknown) => {
    const text = filterForValue(path, value);
    if (onFilter) onFilter(text);
    else if (tabId) useAppStore.getState().requestFilter(tabId, text);
  };

  return (
    <div className="flex h-full flex-col" data-testid="schema-view">
      <div className="flex items-center gap-2 border-b border-border px-3 py-2">
        <input
          className="h-8 min-w-0 flex-1 rounded border border-border bg-bg px-2 font-mono text-[12.5px]"
          placeholder={t("schema.filterPlaceholder")}
          aria-label={t("schema.filterPlaceholder")}
          value={filter}
          onChange={(e) => setFilter(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !isComposing(e)) analyse();
          }}
        />
        <select
          aria-label={t("schema.sampleSize")}
          className="h-8 rounded border border-border bg-bg px-1 text-[12.5px]"
          value={sampleSize}
          onChange={(e) => setSampleSize(Number(e.target.value))}
        >
          {SAMPLE_SIZES.map((n) => (
            <option key={n} value={n}>
              {t("schema.sampleOf", { count: formatNumber(n) })}
            </option>
          ))}
        </select>
        <Button variant="primary" loading={analysing} icon={<ScanSearch size={14} />} onClick={analyse} data-testid="schema-analyze">
          {t("schema.analyze")}
        </Button>
      </div>
      <div className="min-h-0 flex-1 overflow-auto p-3">
        <ErrorBox error={error} className="mb-3" />
        {!result && !analysing && !error && (
          <EmptyState icon={<Sparkles size={28} />} title={t("schema.emptyTitle")}>
            {t("schema.emptyBody")}
          </EmptyState>
        )}
        {result && (
          <>
            <div className="mb-3 text-[12.5px] text-muted" data-testid="schema-summary">
              {t(result.sampleMethod === "first" ? "schema.firstDocs" : "schema.sampledDocs", { n: result.sampleCount, count: formatNumber(result.sampleCount) })} ·{" "}
              {t("schema.topFields", { n: result.fields.length })} · {formatMs(result.elapsedMs)}
            </div>
            {result.fields.map((f) => (
              <FieldCard key={f.path} field={f} level={0} label={f.name} onSample={sample} />
            ))}
          </>
        )}
      </div>
    </div>
  );
}
