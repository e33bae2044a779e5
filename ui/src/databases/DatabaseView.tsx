import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { LayoutGrid, Plus, RefreshCw, Rows3 } from "lucide-react";
import { usePublishViewPart } from "../copilot/viewContext";
import { api } from "../frame/client";
import { useLatest } from "../frame/latest";
import { commonDictionary, getLocale, useLanguage, useTranslator } from "../frame/i18n";
import { Button, EmptyState, ErrorBox, IconButton, SortHeader, Spinner, nameChallenge, useFocusKept } from "../frame/kit";
import { cx } from "../frame/kit/cx";
import { requestConfirm, showToast, useAppStore } from "../frame/store/appStore";
import { errorText } from "../frame/store/errorText";
import { formatBytes, formatNumber } from "../frame/store/format";
import { readText, writeText } from "../frame/store/storage";
import { CreateDialog } from "./CollectionDialogs";
import {
  STAT_KEYS,
  nextSort,
  sortCollections,
  type CollectionStats,
  type ListedCollection,
  type Sort,
  type StatsEntry,
} from "./collectionSort";
import { dbviewDictionary } from "./dbviewDictionary";
import { CollectionCard } from "./dbview/CollectionCard";
import { CollectionRow } from "./dbview/CollectionRow";
import { STAT_LABELS } from "./dbview/statCells";
import { sidebarDictionary } from "./sidebarDictionary";

interface DatabaseStats {
  collections?: number;
  objects?: number;
  dataSize?: number;
  storageSize?: number;
  indexSize?: number;
}

const BATCH = 8;
const LAYOUT_KEY = "qndx.dbview.layout";
type Layout = "grid" | "cards";

/** What the database view tells the assistant it shows. */
function databaseContext(dbStats: DatabaseStats | null, list: ListedCollection[] | null, stats: Record<string, StatsEntry>) {
  return {
    ...(dbStats && { stats: dbStats }),
    ...(list && {
      collections: list.map((x) => {
        const st = stats[x.name];
        const figures = st && st !== "error" ? { documents: st.count, sizeBytes: st.size, indexes: st.nIndexes } : {};
        return { name: x.name, kind: x.kind, ...figures };
      }),
    }),
  };
}

export function DatabaseView({ tabId, connId, db }: { tabId: string; connId: string; db: string }) {
  const t = useTranslator(dbviewDictionary);
  const c = useTranslator(commonDictionary);
  const s = useTranslator(sidebarDictionary);
  const lang = useLanguage();
  const refreshKey = useAppStore((st) => st.refreshKeys[connId] ?? 0);
  const [list, setList] = useState<ListedCollection[] | null>(null);
  const [stats, setStats] = useState<Record<string, StatsEntry>>({});
  const [dbStats, setDbStats] = useState<DatabaseStats | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [sort, setSort] = useState<Sort>({ key: "name", desc: false });
  const [filter, setFilter] = useState("");
  const [layout, setLayout] = useState<Layout>(() => (readText(LAYOUT_KEY) === "cards" ? "cards" : "grid"));
  // Which opening of the create dialog is shown, if any: a dialog closes only itself.
  const [creating, setCreating] = useState<number | null>(null);
  const openings = useRef(0);
  // A drop takes its row or card, and the focused button in it, away.
  const root = useRef<HTMLDivElement>(null);
  useFocusKept(root, '[data-testid="dbview-row"], [data-testid="dbview-card"]', "button");

  const [dbStatsRequests] = useLatest();
  const [listings] = useLatest();
  useEffect(() => {
    setError(null);
    void dbStatsRequests.run(
      () => api.databaseStats<DatabaseStats>(connId, db),
      setDbStats,
      () => setDbStats(null),
    );
    // The listing and the figures that follow it belong to one request: a newer one stops them.
    const request = listings.begin();
    const live = () => listings.isCurrent(request);
    api.listCollections<ListedCollection[]>(connId, db).then(
      async (collections) => {
        if (!live()) return;
        setList(collections);
        // Eight at a time, one batch after the other, so a large database does not flood the server.
        for (let i = 0; i < collections.length && live(); i += BATCH) {
          const batch = collections.slice(i, i + BATCH).filter((x) => x.kind !== "view");
          const results = await Promise.all(
            batch.map((x) =>
              api.collectionStats<CollectionStats>({ connId, db, coll: x.name }).then(
                (r): [string, StatsEntry] => [x.name, r],
                (): [string, StatsEntry] => [x.name, "error"],
              ),
            ),
          );
          if (!live()) return;
          setStats((prev) => ({ ...prev, ...Object.fromEntries(results) }));
        }
      },
      (e) => live() && setError(e),
    ).finally(() => listings.end(request));
  }, [connId, db, refreshKey, dbStatsRequests, listings]);

  usePublishViewPart(tabId, "database", useMemo(() => databaseContext(dbStats, list, stats), [dbStats, list, stats]));

  // A batch of figures re-sorts only when the order depends on them.
  const byFigures = sort.key !== "name" && sort.key !== "kind";
  const orderStats = byFigures ? stats : null;
  const shown = useMemo(
    () => (list ? sortCollections(list, orderStats ?? {}, sort, filter, getLocale()) : []),
    // The language decides the name order.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [list, orderStats, sort, filter, lang],
  );

  const open = useCallback((coll: string) => useAppStore.getState().openTab({ kind: "collection", connId, db, coll }), [connId, db]);
  const dropRef = useRef<(coll: string) => void>(() => {});
  const onDrop = useCallback((coll: string) => dropRef.current(coll), []);
  dropRef.current = (coll) => void drop(coll);
  const drop = async (coll: string) => {
    const ok = await requestConfirm({
      title: s("sidebar.dropColl"),
      message: t("dbview.dropMessage", { ns: `${db}.${coll}` }),
      danger: true,
      confirmText: c("common.delete"),
      challenge: nameChallenge("coll", coll),
    });
    if (!ok) return;
    try {
      await api.dropCollection({ connId, db, coll });
      const store = useAppStore.getState();
      store.closeTabsWhere((x) => x.connId === connId && x.db === db && x.coll === coll);
      store.refresh(connId);
    } catch (e) {
      showToast("error", () => errorText(e));
    }
  };
  const chooseLayout = (l: Layout) => {
    setLayout(l);
    writeText(LAYOUT_KEY, l);
  };

  const header = (k: Sort["key"], label: string, align?: "right") => (
    <SortHeader key={k} label={label} sorted={sort.key === k} desc={sort.desc} align={align} onSort={() => setSort(nextSort(sort, k))} />
  );
  const deleteLabel = c("common.delete");

  let body: JSX.Element | null = null;
  if (list === null && !error) body = <Spinner className="m-4" />;
  else if (list && list.length === 0) body = <EmptyState title={t("dbview.empty")} />;
  else if (list && shown.length === 0) body = <EmptyState title={t("dbview.noMatch")} />;
  else if (list && layout === "grid") {
    body = (
      <table className="w-full border-collapse text-[12.5px]" data-testid="dbview-grid">
        <thead className="sticky top-0 z-10 bg-panel2">
          <tr className="text-left text-[11.5px] text-muted">
            {header("name", t("dbview.colName"))}
            {header("kind", t("dbview.colKind"))}
            {STAT_KEYS.map((k) => header(k, t(STAT_LABELS[k]), "right"))}
            <th className="w-10" />
          </tr>
        </thead>
        <tbody>
          {shown.map((x) => (
            <CollectionRow key={x.name} x={x} st={stats[x.name]} sortKey={sort.key} t={t} deleteLabel={deleteLabel} onOpen={open} onDrop={onDrop} />
          ))}
        </tbody>
      </table>
    );
  } else if (list) {
    body = (
      <div className="p-3">
        <div className="mb-3 flex items-center gap-2 text-[12px] text-muted">
          <label className="flex items-center gap-2">
            {t("dbview.sortBy")}
            <select
              className="field h-7 w-auto py-0 text-[12px]"
              value={sort.key}
              onChange={(e) => setSort(nextSort(sort, e.target.value as Sort["key"]))}
            >
              <option value="name">{t("dbview.colName")}</option>
              <option value="kind">{t("dbview.colKind")}</option>
              {STAT_KEYS.map((k) => (
                <option key={k} value={k}>
                  {t(STAT_LABELS[k])}
                </option>
              ))}
            </select>
          </label>
          <Button size="sm" variant="ghost" aria-pressed={sort.desc} onClick={() => setSort({ ...sort, desc: !sort.desc })}>
            {t("dbview.sortDir")}
          </Button>
        </div>
        <div className="grid gap-3" style={{ gridTemplateColumns: "repeat(auto-fill, minmax(280px, 1fr))" }}>
          {shown.map((x) => (
            <CollectionCard key={x.name} x={x} st={stats[x.name]} t={t} deleteLabel={deleteLabel} onOpen={open} onDrop={onDrop} />
          ))}
        </div>
      </div>
    );
  }

  return (
    <div ref={root} className="flex h-full min-h-0 flex-col" data-testid="database-view">
      <div className="flex flex-wrap items-center gap-3 border-b border-border px-3 py-2">
        <div className="min-w-0">
          <div className="truncate text-[15px] font-semibold">{db}</div>
          {dbStats && (
            <div className="text-[11.5px] text-muted" data-testid="dbview-stats">
              {[
                t("dbview.collections", { n: dbStats.collections ?? 0, count: formatNumber(dbStats.collections ?? 0) }),
                t("dbview.documents", { n: dbStats.objects ?? 0, count: formatNumber(dbStats.objects ?? 0) }),
                t("dbview.data", { size: formatBytes(dbStats.dataSize) }),
                t("dbview.storage", { size: formatBytes(dbStats.storageSize) }),
                t("dbview.indexes", { size: formatBytes(dbStats.indexSize) }),
              ].join(" · ")}
            </div>
          )}
        </div>
        <div className="ml-auto flex items-center gap-2">
          <input
            className="field h-7 w-56 text-[12.5px]"
            placeholder={t("dbview.filter")}
            aria-label={t("dbview.filter")}
            value={filter}
            onChange={(e) => setFilter(e.target.value)}
          />
          <IconButton title={t("dbview.layoutGrid")} className={cx(layout === "grid" && "bg-hover text-text")} onClick={() => chooseLayout("grid")}>
            <Rows3 size={14} />
          </IconButton>
          <IconButton title={t("dbview.layoutCards")} className={cx(layout === "cards" && "bg-hover text-text")} onClick={() => chooseLayout("cards")}>
            <LayoutGrid size={14} />
          </IconButton>
          <IconButton title={c("common.refresh")} onClick={() => useAppStore.getState().refresh(connId)}>
            <RefreshCw size={14} />
          </IconButton>
          <Button size="sm" variant="primary" icon={<Plus size={14} />} onClick={() => setCreating(++openings.current)}>
            {s("sidebar.createCollection")}
          </Button>
        </div>
      </div>
      <div className="min-h-0 flex-1 overflow-auto">
        {error !== null && <ErrorBox error={error} className="m-3" />}
        {body}
      </div>
      {creating !== null && (
        <CreateDialog key={creating} connId={connId} db={db} onClose={() => setCreating((n) => (n === creating ? null : n))} />
      )}
    </div>
  );
}
