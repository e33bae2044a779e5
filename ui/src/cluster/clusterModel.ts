import type { DbSize } from "./types";

export type SortKey = "name" | "sizeOnDisk" | "dataSize" | "storageSize" | "indexSize" | "collections" | "objects";
export interface Sort {
  key: SortKey;
  desc: boolean;
}

/** The size a database takes: its size on disk, or storage plus indexes when that is not known. */
export function effectiveSize(d: DbSize): number {
  return d.sizeOnDisk > 0 ? d.sizeOnDisk : (d.storageSize ?? 0) + (d.indexSize ?? 0);
}

export function sortDatabases(list: readonly DbSize[], sort: Sort, locale: string): DbSize[] {
  const byName = (a: DbSize, b: DbSize) => a.name.localeCompare(b.name, locale);
  const copy = [...list];
  if (sort.key === "name") return copy.sort((a, b) => (sort.desc ? -byName(a, b) : byName(a, b)));
  const key = sort.key;
  const value = (d: DbSize): number => (key === "sizeOnDisk" ? effectiveSize(d) : ((d[key] as number | null) ?? -1));
  return copy.sort((a, b) => {
    const diff = value(a) - value(b);
    if (diff !== 0) return sort.desc ? -diff : diff;
    return byName(a, b);
  });
}

/** Clicking a header: the sorted column turns round; another starts descending, the name ascending. */
export function nextSort(sort: Sort, key: SortKey): Sort {
  if (sort.key === key) return { key, desc: !sort.desc };
  return { key, desc: key !== "name" };
}

/**
 * Calls `poll` at once and then `intervalMs` after each call has finished, so one chain never has
 * two calls in flight. The returned stop cancels the wait and drops the answer of a call still
 * running.
 */
export function startPolling<T>(
  poll: () => Promise<T>,
  intervalMs: number,
  onResult: (ok: boolean, value: unknown) => void,
): () => void {
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const run = () => {
    poll().then(
      (v) => !stopped && onResult(true, v),
      (e) => !stopped && onResult(false, e),
    ).finally(() => {
      if (!stopped) timer = setTimeout(run, intervalMs);
    });
  };
  run();
  return () => {
    stopped = true;
    if (timer !== undefined) clearTimeout(timer);
  };
}

/** Lag as shown: under a second is "0s". */
export function lagText(secs: number, duration: (s: number) => string): string {
  return secs < 1 ? "0s" : duration(secs);
}
