import { useCallback, useEffect, useMemo, useState } from "react";
import { Eye } from "lucide-react";
import { AggregationView } from "../aggregation/AggregationView";
import { api, type CollectionTarget } from "../frame/client";
import { useTranslator } from "../frame/i18n";
import { Badge } from "../frame/kit";
import { cx } from "../frame/kit/cx";
import { useLatest } from "../frame/latest";
import { useAppStore } from "../frame/store/appStore";
import { formatBytes, formatNumber } from "../frame/store/format";
import type { SubTab, Tab } from "../frame/store/tabs";
import { IndexesView } from "../indexes/IndexesView";
import { collectionKey, setActiveCollection } from "../query";
import { SchemaView } from "../schema/SchemaView";
import { ExportDialog } from "../tools/ExportDialog";
import { DocumentsTab } from "./DocumentsTab";
import { documentsDictionary } from "./documentsDictionary";

interface CollectionStats {
  count: number;
  size: number;
  avgObjSize: number;
  totalIndexSize: number;
  nIndexes: number;
  capped: boolean;
}
interface CollectionInfo {
  name: string;
  kind: string;
  readOnly: boolean;
}

const SUB_TABS: SubTab[] = ["documents", "aggregations", "schema", "indexes"];

function Stat({ label, value }: { label: string; value: string }) {
  return (
    <div className="flex flex-col items-end">
      <span className="text-[10px] uppercase text-muted">{label}</span>
      <span className="tabular-nums text-[12.5px]">{value}</span>
    </div>
  );
}

export function CollectionTab({ tab, active }: { tab: Tab; active: boolean }) {
  const t = useTranslator(documentsDictionary);
  const { connId } = tab;
  const db = tab.db ?? "";
  const coll = tab.coll ?? "";
  const target: CollectionTarget = useMemo(() => ({ connId, db, coll }), [connId, db, coll]);
  const subTab = tab.subTab ?? "documents";
  const connName = useAppStore((s) => s.connections.find((c) => c.connId === connId)?.name ?? "");
  const updateTab = useAppStore((s) => s.updateTab);
  const [stats, setStats] = useState<CollectionStats | null>(null);
  // undefined while the listing is out; null when it failed or does not name the collection.
  const [info, setInfo] = useState<CollectionInfo | null | undefined>(undefined);
  const [statsRequests] = useLatest();
  const [infoRequests] = useLatest();
  // Sub-tabs are built on their first visit and then kept, so their state survives switching.
  const [shown, setShown] = useState<Set<SubTab>>(() => new Set([subTab]));
  // The aggregation builder's "Export full result": its pipeline, in the export dialog.
  const [exportPipeline, setExportPipeline] = useState<string | null>(null);

  const loadStats = useCallback(() => {
    void statsRequests.run(
      () => api.collectionStats<CollectionStats>(target),
      setStats,
      () => setStats(null),
    );
  }, [target, statsRequests]);

  useEffect(() => {
    loadStats();
    setInfo(undefined);
    void infoRequests.run(
      () => api.listCollections<CollectionInfo[]>(connId, db),
      (list) => setInfo(list.find((c) => c.name === coll) ?? null),
      // Without the listing the collection counts as writable and has no kind badge.
      () => setInfo(null),
    );
  }, [target, loadStats, infoRequests, connId, db, coll]);

  useEffect(() => {
    setShown((s) => (s.has(subTab) ? s : new Set([...s, subTab])));
  }, [subTab]);

  useEffect(() => {
    if (active) setActiveCollection(collectionKey(db, coll));
  }, [active, db, coll]);

  // Nothing is writable before the listing says so: a view is never briefly editable.
  const readOnly = info === undefined || info?.kind === "view" || info?.readOnly === true;

  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="collection-tab">
      <div className="flex items-end gap-4 border-b border-border px-3 pt-2">
        <div className="min-w-0 pb-2">
          <div className="truncate text-[11.5px] text-muted">
            {connName} › {db}
          </div>
          <div className="flex items-center gap-2">
            <span className="truncate text-[15px] font-semibold" data-testid="collection-name">
              {coll}
            </span>
            {info?.kind === "view" && (
              <Badge tone="info">
                <Eye size={11} className="mr-1 inline" />
                {t("coll.view")}
              </Badge>
            )}
            {info?.kind === "timeseries" && <Badge tone="info">{t("coll.timeseries")}</Badge>}
            {stats?.capped && <Badge tone="warn">{t("coll.capped")}</Badge>}
          </div>
        </div>
        <div className="flex self-stretch" role="tablist">
          {SUB_TABS.map((s) => (
            <button
              key={s}
              type="button"
              role="tab"
              aria-selected={s === subTab}
              data-testid={`subtab-${s}`}
              className={cx(
                "border-b-2 px-3 text-[12.5px]",
                s === subTab ? "border-accent text-text" : "border-transparent text-muted hover:text-text",
              )}
              onClick={() => updateTab(tab.id, { subTab: s })}
            >
              {t(`coll.tab.${s}`)}
            </button>
          ))}
        </div>
        {stats && (
          <div className="ml-auto flex gap-4 pb-2" data-testid="collection-stats">
            <Stat label={t("coll.stat.documents")} value={formatNumber(stats.count)} />
            <Stat label={t("coll.stat.size")} value={formatBytes(stats.size)} />
            <Stat label={t("coll.stat.avg")} value={formatBytes(stats.avgObjSize)} />
            <Stat label={t("coll.stat.indexes")} value={`${formatNumber(stats.nIndexes)} · ${formatBytes(stats.totalIndexSize)}`} />
          </div>
        )}
      </div>
      <div className="relative min-h-0 flex-1">
        {shown.has("documents") && (
          <div className={cx("absolute inset-0", subTab !== "documents" && "hidden")}>
            <DocumentsTab tabId={tab.id} target={target} readOnly={readOnly} onChanged={loadStats} />
          </div>
        )}
        {shown.has("aggregations") && (
          <div className={cx("absolute inset-0", subTab !== "aggregations" && "hidden")}>
            <AggregationView
              tabId={tab.id}
              connId={connId}
              db={db}
              coll={coll}
              readOnly={readOnly}
              onExportFull={(_target, pipeline) => setExportPipeline(pipeline)}
            />
          </div>
        )}
        {shown.has("schema") && (
          <div className={cx("absolute inset-0", subTab !== "schema" && "hidden")}>
            <SchemaView connId={connId} db={db} coll={coll} readOnly={readOnly} tabId={tab.id} />
          </div>
        )}
        {shown.has("indexes") && (
          <div className={cx("absolute inset-0", subTab !== "indexes" && "hidden")}>
            <IndexesView tabId={tab.id} connId={connId} db={db} coll={coll} readOnly={readOnly} onChanged={loadStats} />
          </div>
        )}
      </div>
      {exportPipeline !== null && <ExportDialog target={target} pipeline={exportPipeline} onClose={() => setExportPipeline(null)} />}
    </div>
  );
}
