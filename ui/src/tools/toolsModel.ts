// The pure parts of the tools tab.
import type { ToolKind } from "../frame/store/tabs";

export interface Preset {
  db?: string;
  coll?: string;
  tool?: ToolKind;
  nonce: number;
}

/** A preset applies to a panel when it names that tool, or names no tool but a database. */
export const presetApplies = (p: Preset, tool: ToolKind) => (p.tool ? p.tool === tool : !!p.db);

/** A dump filter is sent when it says something: not blank and not "{}". */
export const filterGiven = (text: string) => text.trim() !== "" && text.trim() !== "{}";

/** The output folder's hint path: the folder without trailing separators, the database, a separator. */
export function dumpLayoutPath(folder: string, db: string): string {
  const sep = folder.includes("\\") ? "\\" : "/";
  return `${folder.replace(/[\\/]+$/, "")}${sep}${db}${sep}`;
}

export interface RestoreEntry {
  sourceDb: string;
  sourceColl: string;
  file: string | null;
  metadataFile: string | null;
  size: number;
  gzip: boolean;
  hasMetadata: boolean;
  isView: boolean;
  buckets: boolean;
}

export interface RestoreRow {
  selected: boolean;
  targetDb: string;
  targetColl: string;
}

/** Every row selected and aimed at the preset database (or its own); a preset collection picks the
 *  one non-view entry (the only one, or the first of that name) and restores it under that name. */
export function buildRows(entries: RestoreEntry[], preset: { db?: string; coll?: string }): RestoreRow[] {
  const rows = entries.map((e) => ({ selected: true, targetDb: preset.db || e.sourceDb, targetColl: e.sourceColl }));
  if (!preset.coll) return rows;
  const candidates = entries.map((e, i) => ({ e, i })).filter(({ e }) => !e.isView);
  const picked = candidates.length === 1 ? candidates[0] : candidates.find(({ e }) => e.sourceColl === preset.coll);
  if (!picked) return rows;
  return rows.map((r, i) => (i === picked.i ? { ...r, targetColl: preset.coll! } : { ...r, selected: false }));
}

/** The selected targets grouped by database, in order of first appearance. */
export function dropGroups(items: { targetDb: string; targetColl: string }[]): Map<string, string[]> {
  const groups = new Map<string, string[]>();
  for (const it of items) groups.set(it.targetDb, [...(groups.get(it.targetDb) ?? []), it.targetColl]);
  return groups;
}
