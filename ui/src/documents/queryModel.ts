// The query bar's form, what it sends, paging and the per-collection history. Pure.
import { storage } from "../frame/store/storage";
import { reduceForContext } from "./ejson";

export interface QueryForm {
  filter: string;
  projection: string;
  sort: string;
  collation: string;
  hint: string;
  skip: string;
  limit: string;
  maxTimeMs: string;
}

export const EMPTY_FORM: QueryForm = {
  filter: "",
  projection: "",
  sort: "",
  collation: "",
  hint: "",
  skip: "",
  limit: "",
  maxTimeMs: "",
};

export const FORM_KEYS = Object.keys(EMPTY_FORM) as (keyof QueryForm)[];
export const NUMBER_KEYS = ["skip", "limit", "maxTimeMs"] as const;
export type NumberKey = (typeof NUMBER_KEYS)[number];

export interface FindQuery {
  filter?: string;
  projection?: string;
  sort?: string;
  collation?: string;
  hint?: string;
  skip?: number;
  limit?: number;
  maxTimeMs?: number;
}

/**
 * A count field's value: undefined when blank, the number when the text is a whole number from 0
 * to 2^53 - 1 (decimal, exponent or hexadecimal), else null: the back end refuses fractions and
 * negatives with a bare decoding error, so they are stopped here.
 */
export function wholeNumber(text: string): number | undefined | null {
  const t = text.trim();
  if (t === "") return undefined;
  // Number("") and Number(" ") are 0, and Number accepts "0b"/"0o" too; keep to the three notations.
  if (!/^(0[xX][0-9a-fA-F]+|(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?)$/.test(t)) return null;
  const n = Number(t);
  return Number.isSafeInteger(n) && n >= 0 ? n : null;
}

/** The fields whose text is not a whole number, in form order. */
export function badNumbers(form: QueryForm): NumberKey[] {
  return NUMBER_KEYS.filter((k) => wholeNumber(form[k]) === null);
}

export function toFindQuery(form: QueryForm): FindQuery {
  const q: FindQuery = {};
  for (const k of ["filter", "projection", "sort", "collation", "hint"] as const) if (form[k] !== "") q[k] = form[k];
  for (const k of NUMBER_KEYS) {
    const n = wholeNumber(form[k]);
    if (typeof n === "number") q[k] = n;
  }
  return q;
}

export function isEmptyQuery(form: QueryForm): boolean {
  return FORM_KEYS.every((k) => {
    const t = (form[k] ?? "").trim();
    return t === "" || t === "{}";
  });
}

/** Whether the form's projection keeps only part of each document. */
export function isProjected(form: QueryForm): boolean {
  return !["", "{}"].includes(form.projection.trim());
}

/** Skip and limit of page p (0-based) at page size n. */
export function pageWindow(q: FindQuery, p: number, n: number): { skip: number; limit: number } {
  const baseSkip = q.skip ?? 0;
  const userLimit = q.limit ?? 0;
  const limit = userLimit > 0 ? Math.max(1, Math.min(n, userLimit - p * n)) : n;
  return { skip: baseSkip + p * n, limit };
}

export interface Paging {
  total: number | undefined;
  from: number;
  to: number;
  hasNext: boolean;
}

export function paging(q: FindQuery, p: number, n: number, shown: number, count: number | undefined): Paging {
  let total: number | undefined;
  if (count !== undefined) {
    total = Math.max(0, count - (q.skip ?? 0));
    if (q.limit && q.limit > 0) total = Math.min(total, q.limit);
  }
  const from = shown > 0 ? p * n + 1 : 0;
  const to = p * n + shown;
  // A page past the count: documents came in since it was taken, so it tells nothing.
  if (total !== undefined && to > total) total = undefined;
  // Only a full page may have more behind it: a short one is the end, whatever an older count
  // says. Without a count, never past the query's limit.
  const hasNext = shown >= n && (total === undefined ? !(q.limit && q.limit > 0 && to >= q.limit) : to < total);
  return { total, from, to, hasNext };
}

export const HISTORY_MAX = 25;
export const historyKey = (db: string, coll: string) => `qndx.history.${db}.${coll}`;

function isForm(v: unknown): v is QueryForm {
  return typeof v === "object" && v !== null && FORM_KEYS.every((k) => typeof (v as Record<string, unknown>)[k] === "string");
}

export function readHistory(db: string, coll: string): QueryForm[] {
  const list = storage.get<unknown>(historyKey(db, coll), []);
  return Array.isArray(list) ? list.filter(isForm).slice(0, HISTORY_MAX) : [];
}

/** A renamed collection's history, put ahead of any left under the new name; the old key goes only once the new one is written. */
export function moveHistory(db: string, from: string, to: string) {
  const moved = readHistory(db, from);
  if (moved.length === 0) return;
  const seen = new Set(moved.map(formText));
  const next = [...moved, ...readHistory(db, to).filter((h) => !seen.has(formText(h)))].slice(0, HISTORY_MAX);
  if (storage.set(historyKey(db, to), next)) storage.remove(historyKey(db, from));
}

/** The history after applying `form`: newest first, no duplicates, at most 25; empty queries are not kept. */
export function withEntry(history: readonly QueryForm[], form: QueryForm): QueryForm[] {
  if (isEmptyQuery(form)) return [...history];
  const text = formText(form);
  return [form, ...history.filter((h) => formText(h) !== text)].slice(0, HISTORY_MAX);
}

/** A form as JSON text with its keys in form order, so equal forms compare equal. */
export function formText(form: QueryForm): string {
  return JSON.stringify(FORM_KEYS.map((k) => form[k] ?? ""));
}

export const VIEW_MODES = ["list", "json", "table"] as const;
export type ViewMode = (typeof VIEW_MODES)[number];
export const PAGE_SIZES = [10, 20, 50, 100, 250, 500, 1000] as const;

export function readViewMode(): ViewMode {
  const v = storage.get<unknown>("qndx.viewMode", "list");
  return (VIEW_MODES as readonly unknown[]).includes(v) ? (v as ViewMode) : "list";
}

export function readPageSize(): number {
  const v = storage.get<unknown>("qndx.pageSize", 20);
  return (PAGE_SIZES as readonly unknown[]).includes(v) ? (v as number) : 20;
}

/** The form's fields that hold something, for the view context. */
function filledFields(form: QueryForm): Partial<QueryForm> {
  return Object.fromEntries(FORM_KEYS.filter((k) => form[k].trim() !== "").map((k) => [k, form[k]]));
}

/** What the documents tab tells the assistant it shows. */
export function documentsContext(s: {
  applied: QueryForm;
  typed: QueryForm;
  page: number;
  pageSize: number;
  paging: Paging;
  viewMode: ViewMode;
  elapsedMs: number | undefined;
  error: string | null;
  docs: readonly unknown[];
  readOnly: boolean;
}): Record<string, unknown> {
  const { applied, typed, paging: pg } = s;
  return {
    appliedQuery: filledFields(applied),
    ...(formText(typed) !== formText(applied) ? { typedButNotRun: filledFields(typed) } : {}),
    page: s.page + 1,
    pageSize: s.pageSize,
    showing: s.docs.length > 0 ? `${pg.from}–${pg.to}` : "0",
    ...(pg.total !== undefined ? { total: pg.total } : {}),
    viewMode: s.viewMode,
    ...(s.elapsedMs !== undefined ? { queryTimeMs: Math.round(s.elapsedMs) } : {}),
    ...(s.error ? { error: s.error } : {}),
    visibleDocuments: s.docs.slice(0, 20).map(reduceForContext),
    ...(s.readOnly ? { readOnly: true } : {}),
  };
}
