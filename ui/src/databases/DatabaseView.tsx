import { useEffect, useMemo, useState } from "react";
import { ArrowDown, ArrowUp, Clock, Eye, LayoutGrid, Plus, RefreshCw, Rows3, Table, Trash2 } from "lucide-react";
import { api } from "../frame/client";
import { commonDictionary, getLocale, useLanguage, useTranslator } from "../frame/i18n";
import { Badge, Button, EmptyState, ErrorBox, IconButton, Spinner, nameChallenge } from "../frame/kit";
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
  type StatKey,
  type StatsEntry,
} from "./collectionSort";
import { dbviewDictionary } from "./dbviewDictionary";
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

const STAT_LABELS: Record<StatKey, string> = {
  count: "dbview.statDocuments",
  avgObjSize: "dbview.statAvgSize",
  size: "dbview.statData",
  storageSize: "dbview.statStorage",
  nIndexes: "dbview.statIndexes",
  totalIndexSize: "dbview.statIndexSize",
};
const isCount = (k: StatKey) => k === "count" || k === "nIndexes";
const formatStat = (k: StatKey, v: number) => (isCount(k) ? formatNumber(v) : formatBytes(v));

function KindIcon({ kind }: { kind: string }) {
  const Icon = kind === "view" ? Eye : kind === "timeseries" ? Clock : Table;
  return <Icon size={13} className="shrink-0 text-muted" />;
}

export function DatabaseView({ connId, db }: { tabId: string; connId: string; db: string }) {
  const t = useTranslator(dbviewDictionary);
  const c = useTranslator(commonDictionary);
  const s = useTranslator(sidebarDictionary);
  const lang = useLanguage();
  const refreshKey = useAppStore((st) => st.refreshKeys[connId] ?? 0);
  const [list, setList] = useState<ListedCollection[] | null>(null);
  const [stats, setStats] = useState<Record<string, StatsEntry>>({});
  const [dbStats, setDbStats] = useState<DatabaseStats | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [sort, setSort] = useState<Sort>({ key: "name", desc: false });
  const [filter, setFilter] = useState("");
  const [layout, setLayout] = useState<Layout>(() => (readText(LAYOUT_KEY) === "cards" ? "cards" : "grid"));
  const [creating, setCreating] = useState(false);

  useEffect(() => {
    let live = true;
    setError(null);
    api.databaseStats<DatabaseStats>(connId, db).then(
      (r) => live && setDbStats(r),
      () => live && setDbStats(null),
    );
    api.listCollections<ListedCollection[]>(connId, db).then(
      async (collections) => {
        if (!live) return;
        setList(collections);
        // Eight at a time, one batch after the other, so a large database does not flood the server.
        for (let i = 0; i < collections.length && live; i += BATCH) {
          const batch = collections.slice(i, i + BATCH).filter((x) => x.kind !== "view");
          const results = await Promise.all(
            batch.map((x) =>
              api.collectionStats<CollectionStats>({ connId, db, coll: x.name }).then(
                (r): [string, StatsEntry] => [x.name, r],
                (): [string, StatsEntry] => [x.name, "error"],
              ),
            ),
          );
          if (!live) return;
          setStats((prev) => ({ ...prev, ...Object.fromEntries(results) }));
        }
      },
      (e) => live && setError(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, [connId, db, refreshKey]);

  const shown = useMemo(
    () => (list ? sortCollections(list, stats, sort, filter, getLocale()) : []),
    // The language decides the name order.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [list, stats, sort, filter, lang],
  );

  const open = (coll: string) => useAppStore.getState().openTab({ kind: "collection", connId, db, coll });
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
      showToast("error", errorText(e));
    }
  };
  const chooseLayout = (l: Layout) => {
    setLayout(l);
    writeText(LAYOUT_KEY, l);
  };

  const statCell = (x: ListedCollection, k: StatKey) => {
    if (x.kind === "view") return "—";
    const st = stats[x.name];
    if (st === "error") return <span title={t("dbview.statsUnavailable")}>?</span>;
    if (!st) return k === "count" ? <Spinner size={11} /> : null;
    return formatStat(k, st[k]);
  };
  const capped = (x: ListedCollection) => {
    const st = stats[x.name];
    return st && st !== "error" && st.capped;
  };
  const arrow = (k: string) => (sort.key === k ? sort.desc ? <ArrowDown size={11} className="inline" /> : <ArrowUp size={11} className="inline" /> : null);

  let body: JSX.Element | null = null;
  if (list === null && !error) body = <Spinner className="m-4" />;
  else if (list && list.length === 0) body = <EmptyState title={t("dbview.empty")} />;
  else if (list && shown.length === 0) body = <EmptyState title={t("dbview.noMatch")} />;
  else if (list && layout === "grid") {
    body = (
      <table className="w-full border-collapse text-[12.5px]" data-testid="dbview-grid">
        <thead className="sticky top-0 z-10 bg-panel2">
          <tr className="text-left text-[11.5px] text-muted">
            <th className="cursor-pointer px-3 py-2 font-medium" onClick={() => setSort(nextSort(sort, "name"))}>
              {t("dbview.colName")} {arrow("name")}
            </th>
            <th className="cursor-pointer px-3 py-2 font-medium" onClick={() => setSort(nextSort(sort, "kind"))}>
              {t("dbview.colKind")} {arrow("kind")}
            </th>
            {STAT_KEYS.map((k) => (
              <th key={k} className="cursor-pointer px-3 py-2 text-right font-medium" onClick={() => setSort(nextSort(sort, k))}>
                {t(STAT_LABELS[k])} {arrow(k)}
              </th>
            ))}
            <th className="w-10" />
          </tr>
        </thead>
        <tbody>
          {shown.map((x) => (
            <tr key={x.name} className="group cursor-pointer border-b border-border hover:bg-hover" onClick={() => open(x.name)} data-testid="dbview-row" data-name={x.name}>
              <td className="px-3 py-[6px]">
                <span className="flex items-center gap-2">
                  <KindIcon kind={x.kind} />
                  <span className="truncate">{x.name}</span>
                  {capped(x) && <Badge tone="warn">{t("dbview.capped")}</Badge>}
                </span>
              </td>
              <td className="px-3 text-muted">{x.kind}</td>
              {STAT_KEYS.map((k) => (
                <td key={k} className={cx("px-3 text-right tabular-nums", sort.key === k && "font-medium")}>
                  {statCell(x, k)}
                </td>
              ))}
              <td className="px-2" onClick={(e) => e.stopPropagation()}>
                <span className="invisible group-hover:visible">
                  <IconButton title={c("common.delete")} danger onClick={() => drop(x.name)}>
                    <Trash2 size={13} />
                  </IconButton>
                </span>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    );
  } else if (list) {
    body = (
      <div className="p-3">
        <div className="mb-3 flex items-center gap-2 text-[12px] text-muted">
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
          <Button size="sm" variant="ghost" onClick={() => setSort({ ...sort, desc: !sort.desc })}>
            {t("dbview.sortDir")}
          </Button>
        </div>
        <div className="grid gap-3" style={{ gridTemplateColumns: "repeat(auto-fill, minmax(280px, 1fr))" }}>
          {shown.map((x) => {
            const st = stats[x.name];
            return (
              <div key={x.name} className="group cursor-pointer rounded border border-border bg-panel p-3 hover:border-[#34475a]" onClick={() => open(x.name)} data-testid="dbview-card">
                <div className="flex items-center gap-2">
                  <KindIcon kind={x.kind} />
                  <span className="min-w-0 flex-1 truncate font-medium">{x.name}</span>
                  {x.kind !== "collection" && <Badge tone="info">{x.kind}</Badge>}
                  {capped(x) && <Badge tone="warn">{t("dbview.capped")}</Badge>}
                  <span className="invisible group-hover:visible" onClick={(e) => e.stopPropagation()}>
                    <IconButton title={c("common.delete")} danger onClick={() => drop(x.name)}>
                      <Trash2 size={13} />
                    </IconButton>
                  </span>
                </div>
                <div className="mt-2 text-[12px]">
                  {x.kind === "view" ? (
                    <span className="text-muted">{t("dbview.viewOn", { source: String(x.options?.viewOn ?? "?") })}</span>
                  ) : st === "error" ? (
                    <span className="text-muted">{t("dbview.statsUnavailable")}</span>
                  ) : st ? (
                    <div className="grid grid-cols-3 gap-2">
                      {STAT_KEYS.map((k) => (
                        <div key={k}>
                          <div className="text-[10.5px] uppercase text-muted">{t(STAT_LABELS[k])}</div>
                          <div className="tabular-nums">{formatStat(k, st[k])}</div>
                        </div>
                      ))}
                    </div>
                  ) : (
                    <Spinner size={12} />
                  )}
                </div>
              </div>
            );
          })}
        </div>
      </div>
    );
  }

  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="database-view">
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
          <input className="field h-7 w-56 text-[12.5px]" placeholder={t("dbview.filter")} value={filter} onChange={(e) => setFilter(e.target.value)} />
          <IconButton title={t("dbview.layoutGrid")} className={cx(layout === "grid" && "bg-hover text-text")} onClick={() => chooseLayout("grid")}>
            <Rows3 size={14} />
          </IconButton>
          <IconButton title={t("dbview.layoutCards")} className={cx(layout === "cards" && "bg-hover text-text")} onClick={() => chooseLayout("cards")}>
            <LayoutGrid size={14} />
          </IconButton>
          <IconButton title={c("common.refresh")} onClick={() => useAppStore.getState().refresh(connId)}>
            <RefreshCw size={14} />
          </IconButton>
          <Button size="sm" variant="primary" icon={<Plus size={14} />} onClick={() => setCreating(true)}>
            {s("sidebar.createCollection")}
          </Button>
        </div>
      </div>
      <div className="min-h-0 flex-1 overflow-auto">
        {error && <ErrorBox error={error} className="m-3" />}
        {body}
      </div>
      {creating && <CreateDialog connId={connId} db={db} onClose={() => setCreating(false)} />}
    </div>
  );
}
