import { useEffect, useMemo, useState } from "react";
import { api, platform, type CollectionTarget } from "../frame/client";
import { commonDictionary, makeTranslator, useTranslator } from "../frame/i18n";
import { Button, Checkbox, Dialog, ErrorBox, Field, JobProgressBar, SegmentedControl, Spinner, useJobProgress } from "../frame/kit";
import { showToast } from "../frame/store/appStore";
import { formatNumber } from "../frame/store/format";
import type { FindQuery } from "../documents/queryModel";
import { transferDictionary } from "./transferDictionary";
import { columnsOf, initialScope, queryHasValue, type ExportFormat, type ExportScope, type FieldInfo } from "./transferModel";

// Toasts word their texts when shown, in the language current then.
const text = makeTranslator(transferDictionary);

export interface ExportDialogProps {
  target: CollectionTarget;
  query?: FindQuery;
  pipeline?: string;
  onClose: () => void;
}

/** Writes a collection, the current query's result or a pipeline's result to a JSON, JSON lines or CSV file. */
export function ExportDialog({ target, query, pipeline, onClose }: ExportDialogProps) {
  const t = useTranslator(transferDictionary);
  const c = useTranslator(commonDictionary);
  const [jobId] = useState(() => crypto.randomUUID());
  const [scope, setScope] = useState<ExportScope>(() => initialScope(query, pipeline));
  const [format, setFormat] = useState<ExportFormat>("json");
  const [ejson, setEjson] = useState<"relaxed" | "canonical">("relaxed");
  // The sampled columns and the scope they were sampled for.
  const [columns, setColumns] = useState<{ scope: ExportScope; list: string[] } | null>(null);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [loadingColumns, setLoadingColumns] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const [running, setRunning] = useState(false);
  const progress = useJobProgress(jobId);
  const ns = `${target.db}.${target.coll}`;

  // CSV columns come from a sample of what is exported: the query's documents, or the collection;
  // another scope samples again. A pipeline's output has fields of its own, so its columns are
  // left to the back end, which takes them from the pipeline's first documents.
  useEffect(() => {
    if (format !== "csv" || loadingColumns || scope === "pipeline") return;
    if (columns && columns.scope === scope) return;
    const sampled = scope;
    setLoadingColumns(true);
    api
      .analyzeSchema<{ fields: FieldInfo[] }>(target, sampled === "query" ? query?.filter : undefined, 500)
      .then((r) => {
        const list = columnsOf(r.fields);
        setColumns({ scope: sampled, list });
        setSelected(new Set(list));
      })
      .catch(() => setColumns({ scope: sampled, list: [] }))
      .finally(() => setLoadingColumns(false));
  }, [format, columns, loadingColumns, scope, target, query]);

  const pipelineColumnsPending = format === "csv" && scope === "pipeline";
  const scopeColumns = columns && columns.scope === scope ? columns.list : null;
  const shownColumns = pipelineColumnsPending ? [] : scopeColumns;
  // Until the chosen scope's columns are known, an export would take another scope's.
  const disabled =
    (format === "csv" && !!shownColumns && shownColumns.length > 0 && selected.size === 0) ||
    (format === "csv" && !pipelineColumnsPending && shownColumns === null);

  const run = async () => {
    const path = await platform.saveDialog({
      defaultPath: `${target.db}.${target.coll}.${format}`,
      filters: [{ name: format.toUpperCase(), extensions: [format] }],
    });
    if (!path) return;
    setRunning(true);
    setError(null);
    try {
      const request: Record<string, unknown> = { ...target, path, format, ejson, jobId };
      if (scope === "query") request.query = query;
      if (scope === "pipeline") request.pipeline = pipeline;
      if (format === "csv" && shownColumns && shownColumns.length > 0) request.fields = shownColumns.filter((p) => selected.has(p));
      const r = await api.exportCollection<{ count: number; path: string }>(request);
      showToast("success", () => text("ie.export.done", { n: r.count, count: formatNumber(r.count), path: r.path }));
      onClose();
    } catch (e) {
      setError(e);
    } finally {
      setRunning(false);
    }
  };

  const scopes = useMemo(() => {
    const list: { value: ExportScope; label: string; detail?: string }[] = [];
    if (pipeline !== undefined) list.push({ value: "pipeline", label: t("ie.export.scopePipeline") });
    if (queryHasValue(query)) list.push({ value: "query", label: t("ie.export.scopeQuery"), detail: query?.filter });
    list.push({ value: "all", label: t("ie.export.scopeAll") });
    return list;
  }, [pipeline, query, t]);

  const footer = running ? (
    <Button variant="danger" onClick={() => void api.cancelJob(jobId)} data-testid="export-cancel">
      {t("ie.export.cancel")}
    </Button>
  ) : (
    <>
      <Button onClick={onClose}>{c("common.close")}</Button>
      <Button variant="primary" disabled={disabled} onClick={() => void run()} data-testid="export-run">
        {t("ie.export.run")}
      </Button>
    </>
  );

  return (
    <Dialog title={t("ie.export.title", { ns })} onClose={running ? () => {} : onClose} width={620} footer={footer} testId="export-dialog">
      <div className="flex flex-col gap-3">
        <Field label={t("ie.export.what")}>
          <div className="flex flex-col gap-1" role="radiogroup">
            {scopes.map((s) => (
              <label key={s.value} className="flex min-w-0 items-center gap-2 text-[12.5px]">
                <input type="radio" name="export-scope" checked={scope === s.value} onChange={() => setScope(s.value)} data-testid={`export-scope-${s.value}`} />
                <span className="shrink-0">{s.label}</span>
                {s.detail && <span className="truncate font-mono text-[11px] text-muted">{s.detail}</span>}
              </label>
            ))}
          </div>
        </Field>
        <Field label={t("ie.format")}>
          <SegmentedControl
            value={format}
            onChange={setFormat}
            options={[
              { value: "json", label: "JSON (array)" },
              { value: "jsonl", label: "JSON Lines" },
              { value: "csv", label: "CSV" },
            ]}
          />
        </Field>
        {format !== "csv" && (
          <Field label="Extended JSON" hint={t("ie.export.ejsonHint")}>
            <SegmentedControl
              value={ejson}
              onChange={setEjson}
              options={[
                { value: "relaxed", label: "Relaxed" },
                { value: "canonical", label: "Canonical" },
              ]}
            />
          </Field>
        )}
        {format === "csv" && (
          <Field label={t("ie.export.columns")}>
            {!pipelineColumnsPending && (loadingColumns || shownColumns === null) ? (
              <Spinner />
            ) : shownColumns && shownColumns.length > 0 ? (
              <div className="flex flex-col gap-1">
                <div className="flex gap-2">
                  <Button size="sm" variant="ghost" onClick={() => setSelected(new Set(shownColumns))}>
                    {c("common.all")}
                  </Button>
                  <Button size="sm" variant="ghost" onClick={() => setSelected(new Set())}>
                    {c("common.noneLower")}
                  </Button>
                </div>
                <div className="grid max-h-48 grid-cols-2 gap-1 overflow-auto font-mono text-[12px]" data-testid="export-columns">
                  {shownColumns.map((p) => (
                    <Checkbox
                      key={p}
                      checked={selected.has(p)}
                      label={p}
                      onChange={(on) =>
                        setSelected((s) => {
                          const next = new Set(s);
                          if (on) next.add(p);
                          else next.delete(p);
                          return next;
                        })
                      }
                    />
                  ))}
                </div>
              </div>
            ) : (
              <div className="text-[12px] text-muted">{t("ie.export.columnsAuto")}</div>
            )}
          </Field>
        )}
        {running && <JobProgressBar progress={progress} label={t("ie.export.progress")} />}
        <ErrorBox error={error} />
      </div>
    </Dialog>
  );
}
