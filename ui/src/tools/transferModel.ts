// The pure parts of the import and export dialogs.
import type { FindQuery } from "../documents/queryModel";

export type ExportScope = "pipeline" | "query" | "all";
export type ExportFormat = "json" | "jsonl" | "csv";
export type ImportFormat = "json" | "csv";
export type Delimiter = "," | ";" | "\t" | "|";

export const COLUMN_TYPES = ["auto", "string", "int", "long", "double", "decimal", "boolean", "date", "objectId", "json", "null", "ignore"] as const;

/** A query has a value when a field holds something other than "" or "{}" (numbers always count). */
export function queryHasValue(q: FindQuery | undefined): boolean {
  if (!q) return false;
  return Object.values(q).some((v) => (typeof v === "number" ? true : typeof v === "string" && v !== "" && v !== "{}"));
}

export function initialScope(query: FindQuery | undefined, pipeline: string | undefined): ExportScope {
  if (pipeline !== undefined) return "pipeline";
  return queryHasValue(query) ? "query" : "all";
}

export interface FieldInfo {
  path: string;
  types: { name: string }[];
  children?: FieldInfo[];
}

/** CSV columns from a schema sample: depth first, a field whenever it has a type other than Document. */
export function columnsOf(fields: FieldInfo[]): string[] {
  const out: string[] = [];
  const walk = (list: FieldInfo[]) => {
    for (const f of list) {
      if (f.types.some((t) => t.name !== "Document")) out.push(f.path);
      if (f.children) walk(f.children);
    }
  };
  walk(fields);
  return out;
}

/** What a chosen file's extension sets: the format, and for ".tsv" the tab delimiter. */
export function formatOfPath(path: string): { format: ImportFormat; delimiter?: Delimiter } {
  const dot = path.lastIndexOf(".");
  const ext = dot < 0 ? "" : path.slice(dot + 1).toLowerCase();
  if (ext === "tsv") return { format: "csv", delimiter: "\t" };
  if (ext === "csv" || ext === "txt") return { format: "csv" };
  return { format: "json" };
}

/** The value at a dotted column name, stepping only into objects that are not arrays. */
export function valueAt(doc: unknown, name: string): { found: boolean; value?: unknown } {
  let v: unknown = doc;
  for (const part of name.split(".")) {
    if (v === null || typeof v !== "object" || Array.isArray(v) || !(part in (v as object))) return { found: false };
    v = (v as Record<string, unknown>)[part];
  }
  return { found: true, value: v };
}

export interface ImportResult {
  inserted: number;
  failed: number;
  errors: unknown[];
  cancelled: boolean;
}

export interface ImportPreview {
  headers: string[];
  docs: unknown[];
  errors: unknown[];
}
