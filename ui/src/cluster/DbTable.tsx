import { getLocale, type Translator } from "../frame/i18n";
import { SortHeader } from "../frame/kit";
import { cx } from "../frame/kit/cx";
import { errorText, formatBytes, formatNumber } from "../frame/store";
import { formatPercent } from "../frame/store/format";
import { effectiveSize, sortDatabases, type Sort, type SortKey } from "./clusterModel";
import type { ClusterOverview, DbSize } from "./types";

const HEAD = "whitespace-nowrap text-[11px] font-medium uppercase tracking-wider text-muted";

const VALUE_COLUMNS: { key: Exclude<SortKey, "name">; bytes: boolean }[] = [
  { key: "sizeOnDisk", bytes: true },
  { key: "dataSize", bytes: true },
  { key: "storageSize", bytes: true },
  { key: "indexSize", bytes: true },
  { key: "collections", bytes: false },
  { key: "objects", bytes: false },
];

/** The databases by size; a header sorts (a button, with `aria-sort`), a row's name opens the database. */
export function DbTable({ t, o, sort, onSort, onOpen }: { t: Translator; o: ClusterOverview; sort: Sort; onSort: (k: SortKey) => void; onOpen: (db: string) => void }) {
  const rows = sortDatabases(o.databases, sort, getLocale());
  const total = o.totals?.sizeOnDisk ?? 0;
  const head = (k: SortKey, right = true) => (
    <SortHeader
      key={k}
      label={t(k === "name" ? "cluster.db.col.name" : `cluster.db.col.${k}`)}
      sorted={sort.key === k}
      desc={sort.desc}
      align={right ? "right" : "left"}
      onSort={() => onSort(k)}
      className={cx(HEAD, "px-2 py-1")}
    />
  );
  const fmt = (v: number | null | undefined, bytes: boolean) => (bytes ? formatBytes(v) : formatNumber(v));
  const value = (d: DbSize, k: Exclude<SortKey, "name">) => (k === "sizeOnDisk" ? effectiveSize(d) : d[k]);
  return (
    <table className="w-full text-[12px]" data-testid="db-table">
      <thead>
        <tr>
          {head("name", false)}
          <th className={cx(HEAD, "px-2 py-1 text-left")}>{t("cluster.db.col.share")}</th>
          {VALUE_COLUMNS.map((c) => head(c.key))}
        </tr>
      </thead>
      <tbody>
        {rows.map((d) => {
          const share = total > 0 ? effectiveSize(d) / total : 0;
          return (
            <tr key={d.name} className="cursor-pointer border-t border-border hover:bg-hover" data-testid="db-row" onClick={() => onOpen(d.name)}
              title={d.error ? t("cluster.db.statsError", { error: errorText(d.error) }) : t("cluster.db.open", { db: d.name })}>
              <td className={cx("px-2 py-1", sort.key === "name" && "font-medium")}>
                <button type="button" className="font-mono hover:underline" onClick={(e) => (e.stopPropagation(), onOpen(d.name))}>
                  {d.name}
                </button>
                {d.error && <span className="ml-2 text-warn">dbStats ✕</span>}
              </td>
              <td className="px-2 py-1">
                <div className="flex items-center gap-2">
                  <div className="h-[6px] w-24 rounded bg-hover">
                    {share > 0 && <div className="h-full rounded bg-accent" style={{ width: `${Math.max(0.5, share * 100)}%` }} />}
                  </div>
                  {formatPercent(share, 1)}
                </div>
              </td>
              {VALUE_COLUMNS.map((c) => (
                <td key={c.key} className={cx("px-2 py-1 text-right", sort.key === c.key && "font-medium")}>{fmt(value(d, c.key), c.bytes)}</td>
              ))}
            </tr>
          );
        })}
      </tbody>
      {o.totals && (
        <tfoot>
          <tr className="border-t border-border font-medium">
            <td className="px-2 py-1">{t("cluster.db.total")}</td><td />
            {VALUE_COLUMNS.map((c) => <td key={c.key} className="px-2 py-1 text-right">{fmt(o.totals![c.key], c.bytes)}</td>)}
          </tr>
        </tfoot>
      )}
    </table>
  );
}
