import { useEffect, useRef, useState } from "react";
import { api, platform, type CollectionTarget } from "../frame/client";
import { commonDictionary, makeTranslator, useTranslator } from "../frame/i18n";
import { Button, Checkbox, Dialog, ErrorBox, Field, JobProgressBar, Spinner, useJobProgress } from "../frame/kit";
import { nameChallenge } from "../frame/kit/challenges";
import { cx } from "../frame/kit/cx";
import { requestConfirm, showToast } from "../frame/store/appStore";
import { errorText } from "../frame/store/errorText";
import { formatNumber } from "../frame/store/format";
import { shortText } from "../documents/ejson";
import { transferDictionary } from "./transferDictionary";
import { COLUMN_TYPES, formatOfPath, valueAt, type Delimiter, type ImportFormat, type ImportPreview, type ImportResult } from "./transferModel";

// Toasts word their texts when shown, in the language current then.
const text = makeTranslator(transferDictionary);

export const PREVIEW_DELAY_MS = 250;
const PREVIEW_LIMIT = 8;

export interface ImportDialogProps {
  target: CollectionTarget;
  onClose: () => void;
  /** After every import that returned a result. */
  onDone?: () => void;
}

/** Previews a JSON or CSV/TSV file with a type per column and imports it into a collection. */
export function ImportDialog({ target, onClose, onDone }: ImportDialogProps) {
  const t = useTranslator(transferDictionary);
  const c = useTranslator(commonDictionary);
  const [jobId] = useState(() => crypto.randomUUID());
  const [path, setPath] = useState<string | null>(null);
  const [format, setFormat] = useState<ImportFormat>("json");
  const [delimiter, setDelimiter] = useState<Delimiter>(",");
  const [ignoreEmpty, setIgnoreEmpty] = useState(true);
  const [stopOnError, setStopOnError] = useState(false);
  const [dropFirst, setDropFirst] = useState(false);
  const [fieldTypes, setFieldTypes] = useState<Record<string, string>>({});
  const [preview, setPreview] = useState<ImportPreview | null>(null);
  const [previewError, setPreviewError] = useState<unknown>(null);
  const [previewing, setPreviewing] = useState(false);
  const [running, setRunning] = useState(false);
  const [result, setResult] = useState<ImportResult | null>(null);
  const [error, setError] = useState<unknown>(null);
  const progress = useJobProgress(jobId);
  // Answers of previews overtaken by a newer request are dropped: only the latest one counts.
  const previewSeq = useRef(0);
  const ns = `${target.db}.${target.coll}`;
  const options = { format, delimiter, fieldTypes, ignoreEmpty };

  useEffect(() => {
    if (!path) return;
    const seq = ++previewSeq.current;
    setPreviewing(true);
    setPreviewError(null);
    const timer = setTimeout(() => {
      api
        .previewImport<ImportPreview>(path, { format, delimiter, fieldTypes, ignoreEmpty }, PREVIEW_LIMIT)
        .then(
          (p) => {
            if (seq === previewSeq.current) setPreview(p);
          },
          (e) => {
            if (seq !== previewSeq.current) return;
            setPreview(null);
            setPreviewError(e);
          },
        )
        .finally(() => {
          if (seq === previewSeq.current) setPreviewing(false);
        });
    }, PREVIEW_DELAY_MS);
    return () => clearTimeout(timer);
  }, [path, format, delimiter, fieldTypes, ignoreEmpty]);

  const choose = async () => {
    const chosen = await platform.openDialog({
      multiple: false,
      filters: [
        { name: "JSON / CSV", extensions: ["json", "jsonl", "ndjson", "csv", "tsv", "txt"] },
        { name: t("ie.import.allFiles"), extensions: ["*"] },
      ],
    });
    if (typeof chosen !== "string") return;
    const by = formatOfPath(chosen);
    setPath(chosen);
    setFormat(by.format);
    if (by.delimiter) setDelimiter(by.delimiter);
    setFieldTypes({});
    setResult(null);
  };

  const run = async () => {
    if (!path) return;
    if (dropFirst) {
      const ok = await requestConfirm({
        title: t("ie.import.dropTitle"),
        message: t("ie.import.dropMessage", { ns }),
        danger: true,
        confirmText: t("ie.import.dropConfirm"),
        challenge: nameChallenge("coll", target.coll),
      });
      if (!ok) return;
    }
    setRunning(true);
    setError(null);
    try {
      const r = await api.importFile<ImportResult>({ ...target, ...options, path, stopOnError, dropFirst, jobId });
      setResult(r);
      onDone?.();
      if (r.failed === 0 && !r.cancelled) showToast("success", () => text("ie.import.done", { n: r.inserted, count: formatNumber(r.inserted) }));
    } catch (e) {
      setError(e);
    } finally {
      setRunning(false);
    }
  };

  const footer = running ? (
    <Button variant="danger" onClick={() => void api.cancelJob(jobId)} data-testid="import-cancel">
      {t("ie.import.cancel")}
    </Button>
  ) : result ? (
    <Button onClick={onClose}>{c("common.close")}</Button>
  ) : (
    <>
      <Button onClick={onClose}>{c("common.cancel")}</Button>
      <Button variant="primary" disabled={!path || !!previewError} onClick={() => void run()} data-testid="import-run">
        {t("ie.import.run")}
      </Button>
    </>
  );

  return (
    <Dialog title={t("ie.import.title", { ns })} onClose={running ? () => {} : onClose} width={860} footer={footer} testId="import-dialog">
      <div className="flex flex-col gap-3">
        <div className="flex min-w-0 items-center gap-2">
          <Button size="sm" disabled={running} onClick={() => void choose()} data-testid="import-pick">
            {t("ie.import.pick")}
          </Button>
          <span className={cx("truncate font-mono text-[12px]", !path && "text-muted")} title={path ?? undefined} data-testid="import-path">
            {path ?? t("ie.import.noFile")}
          </span>
        </div>
        {path && !result && (
          <>
            <div className="flex flex-wrap items-end gap-4">
              <Field label={t("ie.format")}>
                <select className="field h-7 w-auto py-0 text-[12px]" value={format} onChange={(e) => setFormat(e.target.value as ImportFormat)} data-testid="import-format">
                  <option value="json">JSON / JSONL</option>
                  <option value="csv">CSV / TSV</option>
                </select>
              </Field>
              {format === "csv" && (
                <Field label={t("ie.import.delimiter")}>
                  <select className="field h-7 w-auto py-0 text-[12px]" value={delimiter} onChange={(e) => setDelimiter(e.target.value as Delimiter)} data-testid="import-delimiter">
                    <option value=",">{t("ie.import.comma")}</option>
                    <option value=";">{t("ie.import.semicolon")}</option>
                    <option value={"\t"}>{t("ie.import.tab")}</option>
                    <option value="|">{t("ie.import.pipe")}</option>
                  </select>
                </Field>
              )}
              {format === "csv" && <Checkbox checked={ignoreEmpty} onChange={setIgnoreEmpty} label={t("ie.import.ignoreEmpty")} />}
              <Checkbox checked={stopOnError} onChange={setStopOnError} label={t("ie.import.stopOnError")} />
              <Checkbox
                checked={dropFirst}
                onChange={setDropFirst}
                label={<span className={cx(dropFirst && "text-danger")}>{t("ie.import.dropFirst")}</span>}
              />
            </div>
            <div className="flex flex-col gap-2">
              <div className="flex items-center gap-2 text-[12px] font-semibold">
                {t("ie.import.preview")}
                {previewing && <Spinner size={12} />}
              </div>
              <ErrorBox error={previewError} />
              {preview && preview.errors.length > 0 && <ErrorBox error={preview.errors.map(errorText).join("\n")} />}
              {preview && preview.headers.length > 0 && (
                <div className="max-h-72 overflow-auto rounded border border-border" data-testid="import-preview-table">
                  <table className="w-full text-[12px]">
                    <thead className="sticky top-0 bg-panel2">
                      <tr>
                        {preview.headers.map((h, i) => (
                          <th key={`${h}-${i}`} className="border-b border-border px-2 py-1 text-left align-top">
                            <div className="font-mono font-bold">{h}</div>
                            <select
                              className="field mt-1 h-6 w-auto py-0 text-[11.5px]"
                              value={fieldTypes[h] ?? "auto"}
                              aria-label={h}
                              data-testid={`import-type-${h}`}
                              onChange={(e) => setFieldTypes((m) => ({ ...m, [h]: e.target.value }))}
                            >
                              {COLUMN_TYPES.map((ty) => (
                                <option key={ty} value={ty}>
                                  {ty}
                                </option>
                              ))}
                            </select>
                          </th>
                        ))}
                      </tr>
                    </thead>
                    <tbody>
                      {preview.docs.map((d, r) => (
                        <tr key={r} className="border-b border-border/50">
                          {preview.headers.map((h, i) => {
                            const cell = valueAt(d, h);
                            return (
                              <td key={`${h}-${i}`} className="max-w-[240px] truncate px-2 py-0.5 font-mono">
                                {cell.found ? shortText(cell.value) : <span className="text-muted">—</span>}
                              </td>
                            );
                          })}
                        </tr>
                      ))}
                    </tbody>
                  </table>
                </div>
              )}
              {preview && preview.headers.length === 0 && preview.docs.length > 0 && (
                <pre className="max-h-72 overflow-auto rounded border border-border p-2 font-mono text-[12px]" data-testid="import-preview-json">
                  {preview.docs.map((d) => JSON.stringify(d)).join("\n")}
                </pre>
              )}
            </div>
          </>
        )}
        {running && <JobProgressBar progress={progress} label={t("ie.import.progress")} />}
        {result && (
          <div className="flex flex-col gap-2" data-testid="import-summary">
            <div className="text-[13px]">
              <b className="text-accent">{formatNumber(result.inserted)}</b> {t("ie.import.inserted", { n: result.inserted })}
              {result.failed > 0 && (
                <>
                  , <b className="text-danger">{formatNumber(result.failed)}</b> {t("ie.import.failed")}
                </>
              )}
              {result.cancelled && <span className="text-warn">{t("ie.import.cancelled")}</span>}
            </div>
            {result.errors.length > 0 && (
              <pre className="max-h-48 overflow-auto whitespace-pre-wrap font-mono text-[12px] text-danger" data-testid="import-errors">
                {result.errors.map(errorText).join("\n")}
              </pre>
            )}
          </div>
        )}
        <ErrorBox error={error} />
      </div>
    </Dialog>
  );
}
