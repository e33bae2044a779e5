import type { PatternServer, QueryPattern } from "./types";

export type KindFilter = "all" | "multi" | "slow" | "fast";

export function keyFigures(patterns: readonly QueryPattern[]) {
  const notOk = patterns.filter((p) => p.kind !== "ok");
  return {
    patterns: notOk.length,
    multiDb: notOk.filter((p) => p.dbCount > 1).length,
    slow: patterns.filter((p) => p.kind === "slow").length,
    fast: patterns.filter((p) => p.kind === "fastImprovable").length,
  };
}

function searchable(p: QueryPattern): string {
  return [p.op, p.coll, p.shape, ...p.apps, ...p.hosts, ...p.databases.flatMap((d) => [d.db, d.server])]
    .join(" ")
    .toLowerCase();
}

export function listedPatterns(patterns: readonly QueryPattern[], kind: KindFilter, search: string, showOk: boolean): QueryPattern[] {
  const q = search.trim().toLowerCase();
  return patterns.filter((p) => {
    if (!showOk && p.kind === "ok") return false;
    if (kind === "multi" && p.dbCount < 2) return false;
    if (kind === "slow" && p.kind !== "slow") return false;
    if (kind === "fast" && p.kind !== "fastImprovable") return false;
    return q === "" || searchable(p).includes(q);
  });
}

/** Seconds left in the own connection's capture, or null when none is shown. */
export function remainingSecs(own: PatternServer | undefined, now: number): number | null {
  const until = own?.captureUntilMs;
  if (until === null || until === undefined || until === 0) return null;
  return Math.max(0, Math.ceil((until - now) / 1000));
}
