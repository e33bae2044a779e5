import { useEffect, useState } from "react";
import { api, dumpClient, platform } from "../frame/client";
import { makeTranslator, useTranslator } from "../frame/i18n";
import { Badge, Button, Checkbox, ErrorBox, Field, JobProgressBar, Spinner, useJobProgress } from "../frame/kit";
import { nameChallenge } from "../frame/kit/challenges";
import { cx } from "../frame/kit/cx";
import { requestConfirm, showToast, useAppStore } from "../frame/store/appStore";
import { useLatest } from "../frame/latest";
import { errorText } from "../frame/store/errorText";
import { formatBytes, formatNumber } from "../frame/store/format";
import { storage } from "../frame/store/storage";
import { useDatabaseNames } from "./Selects";
import { toolsDictionary } from "./toolsDictionary";
import { buildRows, dropGroups, presetApplies, type Preset, type RestoreEntry, type RestoreRow } from "./toolsModel";

// Texts kept for later (toasts, errors) are worded when shown, in the language current then.
const text = makeTranslator(toolsDictionary);

interface RestoreResult {
  inserted: number;
  failed: number;
  errors: unknown[];
  cancelled: boolean;
  collections: { targetDb: string; targetColl: string; inserted: number; failed: number; indexes: number; isView: boolean }[];
}

const parentOf = (path: string) => path.replace(/[\\/][^\\/]*$/, "");

export function RestorePanel({ connId, preset }: { connId: string; preset: Preset }) {
  const t = useTranslator(toolsDictionary);
  const [jobId] = useState(() => crypto.randomUUID());
  const [target, setTarget] = useState<{ db?: string; coll?: string }>({});
  const [source, setSource] = useState<string | null>(null);
  const [inspections, inspecting] = useLatest();
  const [entries, setEntries] = useState<RestoreEntry[] | null>(null);
  const [rows, setRows] = useState<RestoreRow[]>([]);
  const [allDb, setAllDb] = useState("");
  const [dropFirst, setDropFirst] = useState(false);
  const [indexes, setIndexes] = useState(true);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const [result, setResult] = useState<RestoreResult | null>(null);
  const progress = useJobProgress(jobId);
  const databases = useDatabaseNames(connId);
  const refresh = useAppStore((s) => s.refresh);

  useEffect(() => {
    if (running || !presetApplies(preset, "restore")) return;
    const next = { db: preset.db, coll: preset.coll };
    setTarget(next);
    setAllDb(preset.db ?? "");
    setResult(null);
    setError(null);
    if (entries) setRows(buildRows(entries, next));
    // Only a new opening (nonce) applies a preset.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [preset.nonce]);

  // Only the newest source's listing counts: an older one answering later is dropped.
  const inspect = async (path: string) => {
    setSource(path);
    setError(null);
    setResult(null);
    setEntries(null);
    await inspections.run(
      () => dumpClient.restoreInspect<RestoreEntry[]>(path),
      (list) => {
        setEntries(list);
        setRows(buildRows(list, target));
      },
      (e) => setError(e),
    );
  };

  const choose = async (directory: boolean) => {
    const start = storage.get<string>("qndx.tools.restoreDir", "") || storage.get<string>("qndx.tools.dumpDir", "");
    const chosen = await platform.openDialog({
      directory,
      multiple: false,
      defaultPath: start || undefined,
      filters: directory ? undefined : [{ name: "BSON", extensions: ["bson", "gz"] }],
    });
    if (typeof chosen !== "string") return;
    storage.set("qndx.tools.restoreDir", directory ? chosen : parentOf(chosen));
    await inspect(chosen);
  };

  const setRow = (i: number, change: Partial<RestoreRow>) => setRows((rs) => rs.map((r, k) => (k === i ? { ...r, ...change } : r)));
  const selectedCount = rows.filter((r) => r.selected).length;

  const run = async () => {
    if (!entries) return;
    const items = entries
      .map((e, i) => ({ ...e, targetDb: rows[i].targetDb.trim(), targetColl: rows[i].targetColl.trim(), selected: rows[i].selected }))
      .filter((it) => it.selected)
      .map(({ selected: _, ...it }) => it);
    if (items.some((it) => !it.targetDb || !it.targetColl)) {
      // The outer function is React's updater: the state keeps a text worded when shown.
      setError(() => () => text("tools.restore.missingTarget"));
      return;
    }
    if (dropFirst) {
      for (const [db, colls] of dropGroups(items)) {
        const ok = await requestConfirm({
          title: t("tools.restore.dropTitle"),
          message: t("tools.restore.dropMessage", { list: colls.map((c) => `• ${db}.${c}`).join("\n") }),
          danger: true,
          confirmText: t("tools.restore.dropConfirm"),
          challenge: items.length === 1 ? nameChallenge("coll", items[0].targetColl) : nameChallenge("db", db),
        });
        if (!ok) return;
      }
    }
    setRunning(true);
    setError(null);
    setResult(null);
    try {
      const r = await dumpClient.restoreStart<RestoreResult>({ connId, items, dropFirst, restoreIndexes: indexes, jobId });
      setResult(r);
      const params = { n: r.inserted, count: formatNumber(r.inserted), failed: formatNumber(r.failed) };
      if (r.cancelled) showToast("info", () => text("tools.restore.cancelled", params));
      else if (r.failed > 0 || r.errors.length > 0) showToast("error", () => text("tools.restore.doneWithErrors", params));
      else showToast("success", () => text("tools.restore.done", params));
    } catch (e) {
      setError(e);
    } finally {
      setRunning(false);
      refresh(connId);
    }
  };

  return (
    <div className="flex max-w-[960px] flex-col gap-3" data-testid="restore-panel">
      <datalist id={`restore-dbs-${jobId}`}>
        {databases.map((d) => (
          <option key={d} value={d} />
        ))}
      </datalist>
      <Field label={t("tools.restore.source")} hint={t("tools.restore.sourceHint")}>
        <div className="flex min-w-0 items-center gap-2">
          <span className="min-w-0 flex-1 truncate rounded border border-border px-2 py-1 font-mono text-[12px]" title={source ?? undefined} data-testid="restore-source">
            {source ?? <span className="text-muted">{t("tools.restore.noSource")}</span>}
          </span>
          <Button size="sm" disabled={running} onClick={() => void choose(true)} data-testid="restore-pick-folder">
            {t("tools.pickFolder")}
          </Button>
          <Button size="sm" disabled={running} onClick={() => void choose(false)} data-testid="restore-pick-file">
            {t("tools.pickFile")}
          </Button>
        </div>
      </Field>
      {inspecting && (
        <div className="flex items-center gap-2 text-[12.5px] text-muted">
          <Spinner size={14} />
          {t("tools.restore.inspecting")}
        </div>
      )}
      {entries && (
        <>
          <Field label={t("tools.restore.targetDb")} hint={t("tools.restore.targetDbHint")}>
            <div className="flex gap-2">
              <input className="field h-8 flex-1" list={`restore-dbs-${jobId}`} value={allDb} onChange={(e) => setAllDb(e.target.value)} data-testid="restore-all-db" />
              <Button
                size="sm"
                disabled={running}
                data-testid="restore-apply-all"
                onClick={() => setRows((rs) => rs.map((r, i) => ({ ...r, targetDb: allDb.trim() || entries[i].sourceDb })))}
              >
                {t("tools.restore.applyAll")}
              </Button>
            </div>
          </Field>
          <div className="flex items-center justify-between">
            <Checkbox
              checked={rows.length > 0 && selectedCount === rows.length}
              onChange={(on) => setRows((rs) => rs.map((r) => ({ ...r, selected: on })))}
              label={t("tools.restore.entries")}
            />
            <span className="text-[12px] text-muted">{t("tools.restore.selected", { n: selectedCount, total: entries.length })}</span>
          </div>
          {entries.length === 0 ? (
            <div className="text-[12.5px] text-muted">{t("tools.restore.noEntries")}</div>
          ) : (
            <div className="max-h-80 overflow-auto rounded border border-border">
              <table className="w-full text-[12.5px]" data-testid="restore-entries">
                <thead className="sticky top-0 bg-panel2 text-left text-[11px] uppercase text-muted">
                  <tr>
                    <th className="w-8" />
                    <th className="py-1">{t("tools.restore.from")}</th>
                    <th className="text-right">{t("tools.col.size")}</th>
                    <th className="pl-3">{t("tools.restore.to")}</th>
                  </tr>
                </thead>
                <tbody>
                  {entries.map((e, i) => (
                    <tr key={`${e.sourceDb}.${e.sourceColl}.${i}`} className={cx("border-t border-border/50", !rows[i]?.selected && "opacity-50")}>
                      <td className="px-2">
                        <input type="checkbox" checked={rows[i]?.selected ?? false} onChange={(ev) => setRow(i, { selected: ev.target.checked })} aria-label={`${e.sourceDb}.${e.sourceColl}`} />
                      </td>
                      <td className="py-0.5">
                        <span className="font-mono">
                          {e.sourceDb}.{e.sourceColl}
                        </span>{" "}
                        {e.isView && <Badge tone="info">{t("tools.badge.view")}</Badge>} {e.buckets && <Badge tone="info">{t("tools.badge.timeseries")}</Badge>}{" "}
                        {e.gzip && <Badge>gzip</Badge>} {!e.hasMetadata && <Badge tone="warn">{t("tools.badge.noMeta")}</Badge>}
                      </td>
                      <td className="text-right tabular-nums">{e.file ? formatBytes(e.size) : "—"}</td>
                      <td className="pl-3">
                        <div className="flex items-center gap-1">
                          <input
                            className="field h-7 w-40"
                            list={`restore-dbs-${jobId}`}
                            disabled={!rows[i]?.selected}
                            value={rows[i]?.targetDb ?? ""}
                            onChange={(ev) => setRow(i, { targetDb: ev.target.value })}
                            data-testid={`restore-target-db-${i}`}
                          />
                          .
                          <input
                            className="field h-7 w-48"
                            disabled={!rows[i]?.selected}
                            value={rows[i]?.targetColl ?? ""}
                            onChange={(ev) => setRow(i, { targetColl: ev.target.value })}
                            data-testid={`restore-target-coll-${i}`}
                          />
                        </div>
                      </td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </div>
          )}
          <div className="flex flex-wrap gap-4">
            <Checkbox checked={dropFirst} onChange={setDropFirst} label={<span className={cx(dropFirst && "text-danger")}>{t("tools.restore.drop")}</span>} />
            <Checkbox checked={indexes} onChange={setIndexes} label={t("tools.restore.indexes")} />
          </div>
          {running ? (
            <div className="flex flex-col gap-2">
              <div>
                <Button variant="danger" onClick={() => void api.cancelJob(jobId)} data-testid="restore-cancel">
                  {t("tools.restore.cancel")}
                </Button>
              </div>
              <JobProgressBar progress={progress} label={t("tools.restore.progress")} />
            </div>
          ) : (
            <div>
              <Button variant={dropFirst ? "danger" : "primary"} disabled={selectedCount === 0} onClick={() => void run()} data-testid="restore-run">
                {t("tools.restore.run", { n: selectedCount })}
              </Button>
            </div>
          )}
        </>
      )}
      <ErrorBox error={error} />
      {result && (
        <div className="flex flex-col gap-2" data-testid="restore-result">
          <table className="w-full text-[12.5px]">
            <thead className="text-left text-[11px] uppercase text-muted">
              <tr>
                <th className="py-1">{t("tools.col.collection")}</th>
                <th className="text-right">{t("tools.col.docs")}</th>
                <th className="text-right">{t("tools.col.failed")}</th>
                <th className="text-right">{t("tools.col.indexes")}</th>
              </tr>
            </thead>
            <tbody>
              {result.collections.map((c, i) => (
                <tr key={i} className="border-t border-border/50">
                  <td className="py-0.5 font-mono">
                    {c.targetDb}.{c.targetColl} {c.isView && <Badge tone="info">{t("tools.badge.view")}</Badge>}
                  </td>
                  <td className="text-right tabular-nums">{c.isView ? "—" : formatNumber(c.inserted)}</td>
                  <td className={cx("text-right tabular-nums", !c.isView && c.failed > 0 && "text-danger")}>{c.isView ? "—" : formatNumber(c.failed)}</td>
                  <td className="text-right tabular-nums">{c.isView ? "—" : formatNumber(c.indexes)}</td>
                </tr>
              ))}
            </tbody>
          </table>
          {result.errors.length > 0 && (
            <Field label={`${t("tools.restore.errors")} (${formatNumber(result.errors.length)})`}>
              <div className="flex max-h-48 flex-col gap-1 overflow-auto" data-testid="restore-errors">
                {result.errors.map((e, i) => (
                  <ErrorBox key={i} error={errorText(e)} />
                ))}
              </div>
            </Field>
          )}
        </div>
      )}
    </div>
  );
}
