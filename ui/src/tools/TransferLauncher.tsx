import { useEffect, useState } from "react";
import { useTranslator } from "../frame/i18n";
import { Button, Field } from "../frame/kit";
import { useAppStore } from "../frame/store/appStore";
import { QueryEditor } from "../query";
import { ExportDialog } from "./ExportDialog";
import { ImportDialog } from "./ImportDialog";
import { CollectionSelect, DatabaseSelect, useCollections } from "./Selects";
import { toolsDictionary } from "./toolsDictionary";
import { filterGiven, presetApplies, type Preset } from "./toolsModel";

/** Picks a collection (and, for export, a filter) and opens the export or import dialog on it. */
export function TransferLauncher({ connId, preset, mode }: { connId: string; preset: Preset; mode: "export" | "import" }) {
  const t = useTranslator(toolsDictionary);
  const [db, setDb] = useState("");
  const [coll, setColl] = useState("");
  const [filter, setFilter] = useState("{}");
  const [open, setOpen] = useState(false);
  const refresh = useAppStore((s) => s.refresh);
  const existing = useCollections(connId, mode === "import" ? db : "").filter((c) => c.kind === "collection");

  useEffect(() => {
    if (open || !presetApplies(preset, mode)) return;
    if (preset.db) setDb(preset.db);
    setColl(preset.coll ?? "");
    setFilter("{}");
    // Only a new opening (nonce) applies a preset.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [preset.nonce]);

  const ready = !!db && coll.trim() !== "";
  const target = { connId, db, coll: coll.trim() };
  return (
    <div className="flex max-w-[760px] flex-col gap-3" data-testid={`${mode}-launcher`}>
      <Field label={t("tools.database")}>
        <DatabaseSelect
          connId={connId}
          value={db}
          testId={`${mode}-db`}
          onChange={(v) => {
            setDb(v);
            setColl("");
          }}
        />
      </Field>
      {mode === "export" ? (
        <>
          <Field label={t("tools.collection")}>
            <CollectionSelect connId={connId} db={db} value={coll} onChange={setColl} testId="export-coll" />
          </Field>
          <Field label={t("tools.filter")} hint={t("tools.filterHint")}>
            <QueryEditor value={filter} onChange={setFilter} onRun={() => ready && setOpen(true)} lineNumbers={false} minHeight={60} maxHeight={200} />
          </Field>
        </>
      ) : (
        <Field label={t("tools.import.newColl")}>
          <>
            <input className="field h-8" list={`import-colls-${connId}`} disabled={!db} value={coll} onChange={(e) => setColl(e.target.value)} data-testid="import-coll" />
            <datalist id={`import-colls-${connId}`}>
              {existing.map((c) => (
                <option key={c.name} value={c.name} />
              ))}
            </datalist>
          </>
        </Field>
      )}
      <div className="text-[12px] text-muted">{t(mode === "export" ? "tools.export.hint" : "tools.import.hint")}</div>
      <div>
        <Button variant="primary" disabled={!ready} onClick={() => setOpen(true)} data-testid={`${mode}-open`}>
          {t(mode === "export" ? "tools.export.open" : "tools.import.open")}
        </Button>
      </div>
      {open && mode === "export" && (
        <ExportDialog target={target} query={filterGiven(filter) ? { filter } : undefined} onClose={() => setOpen(false)} />
      )}
      {open && mode === "import" && <ImportDialog target={target} onClose={() => setOpen(false)} onDone={() => refresh(connId)} />}
    </div>
  );
}
