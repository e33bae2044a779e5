import { useEffect, useState } from "react";
import { api, dumpClient, platform } from "../frame/client";
import { makeTranslator, useTranslator } from "../frame/i18n";
import { Badge, Button, Checkbox, ErrorBox, Field, JobProgressBar, SegmentedControl, useJobProgress } from "../frame/kit";
import { showToast } from "../frame/store/appStore";
import { formatBytes, formatNumber } from "../frame/store/format";
import { storage } from "../frame/store/storage";
import { QueryEditor } from "../query";
import { CollectionSelect, DatabaseSelect } from "./Selects";
import { toolsDictionary } from "./toolsDictionary";
import { dumpLayoutPath, filterGiven, presetApplies, type Preset } from "./toolsModel";

// Toasts word their texts when shown, in the language current then.
const text = makeTranslator(toolsDictionary);

interface DumpResult {
  path: string;
  collections: { name: string; kind: string; count: number; bytes: number }[];
  totalDocs: number;
}

export function DumpPanel({ connId, preset }: { connId: string; preset: Preset }) {
  const t = useTranslator(toolsDictionary);
  const [jobId] = useState(() => crypto.randomUUID());
  const [scope, setScope] = useState<"db" | "coll">("db");
  const [db, setDb] = useState("");
  const [coll, setColl] = useState("");
  const [filter, setFilter] = useState("{}");
  const [gzip, setGzip] = useState(() => storage.get("qndx.tools.gzip", false));
  const [outDir, setOutDir] = useState(() => storage.get("qndx.tools.dumpDir", ""));
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const [result, setResult] = useState<DumpResult | null>(null);
  const progress = useJobProgress(jobId);

  useEffect(() => {
    if (running || !presetApplies(preset, "dump")) return;
    if (preset.db) setDb(preset.db);
    setColl(preset.coll ?? "");
    setScope(preset.coll ? "coll" : "db");
    setFilter("{}");
    setResult(null);
    setError(null);
    // Only a new opening (nonce) applies a preset.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [preset.nonce]);

  const ready = !!db && !!outDir && (scope === "db" || !!coll);
  const run = async () => {
    if (running || !ready) return;
    setRunning(true);
    setError(null);
    setResult(null);
    try {
      const request: Record<string, unknown> = { connId, db, outDir, gzip, jobId };
      if (scope === "coll") {
        request.coll = coll;
        if (filterGiven(filter)) request.filter = filter;
      }
      const r = await dumpClient.dumpStart<DumpResult>(request);
      setResult(r);
      showToast("success", () => text("tools.dump.done", { n: r.totalDocs, count: formatNumber(r.totalDocs), path: r.path }));
    } catch (e) {
      setError(e);
    } finally {
      setRunning(false);
    }
  };

  const chooseFolder = async () => {
    const chosen = await platform.openDialog({ directory: true, defaultPath: outDir || undefined });
    if (typeof chosen !== "string") return;
    setOutDir(chosen);
    storage.set("qndx.tools.dumpDir", chosen);
  };

  return (
    <div className="flex max-w-[760px] flex-col gap-3" data-testid="dump-panel">
      <Field label={t("tools.scope")}>
        <SegmentedControl
          value={scope}
          onChange={setScope}
          options={[
            { value: "db", label: t("tools.scope.db") },
            { value: "coll", label: t("tools.scope.coll") },
          ]}
        />
      </Field>
      <Field label={t("tools.database")}>
        <DatabaseSelect
          connId={connId}
          value={db}
          testId="dump-db"
          onChange={(v) => {
            setDb(v);
            setColl("");
          }}
        />
      </Field>
      {scope === "coll" && (
        <>
          <Field label={t("tools.collection")}>
            <CollectionSelect connId={connId} db={db} value={coll} onChange={setColl} testId="dump-coll" />
          </Field>
          <Field label={t("tools.filter")} hint={t("tools.filterHint")}>
            <QueryEditor value={filter} onChange={setFilter} onRun={() => void run()} lineNumbers={false} minHeight={60} maxHeight={200} />
          </Field>
        </>
      )}
      <Field label={t("tools.outDir")} hint={outDir && db ? t("tools.dump.layout", { path: dumpLayoutPath(outDir, db) }) : undefined}>
        <div className="flex min-w-0 items-center gap-2">
          <span className="min-w-0 flex-1 truncate rounded border border-border px-2 py-1 font-mono text-[12px]" title={outDir} data-testid="dump-outdir">
            {outDir || <span className="text-muted">{t("tools.noFolder")}</span>}
          </span>
          <Button size="sm" disabled={running} onClick={() => void chooseFolder()} data-testid="dump-pick-folder">
            {t("tools.pickFolder")}
          </Button>
        </div>
      </Field>
      <Checkbox
        checked={gzip}
        onChange={(v) => {
          setGzip(v);
          storage.set("qndx.tools.gzip", v);
        }}
        label={t("tools.gzip")}
      />
      <div className="text-[12px] text-muted">{t("tools.dump.viewsNote")}</div>
      <div className="flex flex-col gap-2">
        {running ? (
          <>
            <div>
              <Button variant="danger" onClick={() => void api.cancelJob(jobId)} data-testid="dump-cancel">
                {t("tools.dump.cancel")}
              </Button>
            </div>
            <JobProgressBar progress={progress} label={t("tools.dump.progress")} />
          </>
        ) : (
          <div>
            <Button variant="primary" disabled={!ready} onClick={() => void run()} data-testid="dump-run">
              {t("tools.dump.run")}
            </Button>
          </div>
        )}
      </div>
      <ErrorBox error={error} />
      {result && (
        <div className="flex flex-col gap-1" data-testid="dump-result">
          <div className="truncate font-mono text-[12px] text-muted" title={result.path}>
            {result.path}
          </div>
          <table className="w-full text-[12.5px]">
            <thead className="text-left text-[11px] uppercase text-muted">
              <tr>
                <th className="py-1">{t("tools.col.collection")}</th>
                <th>{t("tools.col.kind")}</th>
                <th className="text-right">{t("tools.col.docs")}</th>
                <th className="text-right">{t("tools.col.size")}</th>
              </tr>
            </thead>
            <tbody>
              {result.collections.map((c) => {
                const view = c.kind === "view";
                return (
                  <tr key={c.name} className="border-t border-border/50">
                    <td className="py-0.5 font-mono">{c.name}</td>
                    <td>{c.kind === "collection" ? c.kind : <Badge tone="info">{c.kind}</Badge>}</td>
                    <td className="text-right tabular-nums">{view ? "—" : formatNumber(c.count)}</td>
                    <td className="text-right tabular-nums">{view ? "—" : formatBytes(c.bytes)}</td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
      )}
    </div>
  );
}
