import { Clock, Eye, Table } from "lucide-react";
import { Spinner } from "../../frame/kit";
import { formatBytes, formatNumber } from "../../frame/store/format";
import type { ListedCollection, StatKey, StatsEntry } from "../collectionSort";

export const STAT_LABELS: Record<StatKey, string> = {
  count: "dbview.statDocuments",
  avgObjSize: "dbview.statAvgSize",
  size: "dbview.statData",
  storageSize: "dbview.statStorage",
  nIndexes: "dbview.statIndexes",
  totalIndexSize: "dbview.statIndexSize",
};
const isCount = (k: StatKey) => k === "count" || k === "nIndexes";
export const formatStat = (k: StatKey, v: number) => (isCount(k) ? formatNumber(v) : formatBytes(v));

export const isCapped = (st: StatsEntry | undefined) => !!st && st !== "error" && st.capped;

export function KindIcon({ kind }: { kind: string }) {
  const Icon = kind === "view" ? Eye : kind === "timeseries" ? Clock : Table;
  return <Icon size={13} className="shrink-0 text-muted" />;
}

/** One figure of a collection: a dash for views, "?" when its statistics failed, a spinner for the count while they load. */
export function StatValue({ x, st, k, unavailable }: { x: ListedCollection; st: StatsEntry | undefined; k: StatKey; unavailable: string }) {
  if (x.kind === "view") return <>—</>;
  if (st === "error") return <span title={unavailable}>?</span>;
  if (!st) return k === "count" ? <Spinner size={11} /> : null;
  return <>{formatStat(k, st[k])}</>;
}
