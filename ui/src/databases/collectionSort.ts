// Sorting of the database view's collections. Pure.

export const STAT_KEYS = ["count", "avgObjSize", "size", "storageSize", "nIndexes", "totalIndexSize"] as const;
export type StatKey = (typeof STAT_KEYS)[number];
export type SortKey = "name" | "kind" | StatKey;
export interface Sort {
  key: SortKey;
  desc: boolean;
}

export interface CollectionStats extends Record<StatKey, number> {
  capped: boolean;
}
export type StatsEntry = CollectionStats | "error";

export interface ListedCollection {
  name: string;
  kind: string;
  readOnly?: boolean;
  options?: Record<string, unknown> | null;
}

/** Choosing the sorted key flips it; another key starts ascending for name and kind, descending for figures. */
export function nextSort(current: Sort, key: SortKey): Sort {
  if (current.key === key) return { key, desc: !current.desc };
  return { key, desc: key !== "name" && key !== "kind" };
}

export function sortCollections(
  list: readonly ListedCollection[],
  stats: Readonly<Record<string, StatsEntry | undefined>>,
  sort: Sort,
  filter: string,
  locale?: string,
): ListedCollection[] {
  const f = filter.trim().toLowerCase();
  const byName = (a: ListedCollection, b: ListedCollection) => a.name.localeCompare(b.name, locale);
  const shown = list.filter((c) => c.name.toLowerCase().includes(f));
  const dir = sort.desc ? -1 : 1;
  return [...shown].sort((a, b) => {
    if (sort.key === "name") return dir * byName(a, b);
    if (sort.key === "kind") return dir * a.kind.localeCompare(b.kind) || byName(a, b);
    const key = sort.key;
    const value = (c: ListedCollection) => {
      const s = stats[c.name];
      return s && s !== "error" && c.kind !== "view" ? s[key] : undefined;
    };
    const va = value(a);
    const vb = value(b);
    // Collections without a figure come last in both directions.
    if (va === undefined || vb === undefined) {
      if (va === vb) return byName(a, b);
      return va === undefined ? 1 : -1;
    }
    return dir * (va - vb) || byName(a, b);
  });
}
