// Stage cards as data: templates, the pipeline texts built from them, and the
// saved pipelines of a collection.
import { newId } from "../frame/store/newId";
import { storage } from "../frame/store/storage";
import { AGGREGATION_STAGES } from "../query/words";
import { prettyPrint } from "../documents/ejson";
import { inStoredOrder, rememberOrderedTexts } from "../documents/storedOrder";

export interface Stage {
  id: string;
  operator: string;
  body: string;
  enabled: boolean;
  collapsed: boolean;
}

export interface SavedPipeline {
  name: string;
  stages: Stage[];
  savedAt: number;
}

/** Looks up the template words ("agg.tpl.*") in the interface language. */
export type Words = (key: string) => string;

export const STAGE_OPERATORS: readonly string[] = AGGREGATION_STAGES;
export const WRITE_OPERATORS = ["$out", "$merge"];

// A document template: the opening brace alone, one top-level field a line.
const doc = (fields: [string, string][]) => `{\n${fields.map(([k, v]) => `  ${k}: ${v}`).join(",\n")}\n}`;
const q = (s: string) => JSON.stringify(s);

export function stageTemplate(operator: string, w: Words): string | undefined {
  const f = w("agg.tpl.field");
  const ref = q(`$${f}`);
  switch (operator) {
    case "$match": return doc([[f, q(w("agg.tpl.value"))]]);
    case "$project": return doc([[f, "1"], ["_id", "0"]]);
    case "$group": return doc([["_id", ref], [w("agg.tpl.total"), "{ $sum: 1 }"]]);
    case "$sort": return doc([[f, "-1"]]);
    case "$limit": return "10";
    case "$skip": return "0";
    case "$unwind": return doc([["path", ref], ["preserveNullAndEmptyArrays", "false"]]);
    case "$lookup":
      return doc([
        ["from", q(w("agg.tpl.otherCollection"))],
        ["localField", q(w("agg.tpl.localField"))],
        ["foreignField", q(w("agg.tpl.foreignField"))],
        ["as", q(w("agg.tpl.result"))],
      ]);
    case "$addFields":
    case "$set": return doc([[w("agg.tpl.newField"), ref]]);
    case "$unset": return q(f);
    case "$count": return q(w("agg.tpl.total"));
    case "$facet": return doc([[w("agg.tpl.facet"), "[ { $match: {} } ]"]]);
    case "$bucket": return doc([["groupBy", ref], ["boundaries", "[0, 10, 100]"], ["default", q(w("agg.tpl.other"))]]);
    case "$bucketAuto": return doc([["groupBy", ref], ["buckets", "5"]]);
    case "$sortByCount": return ref;
    case "$replaceRoot": return doc([["newRoot", ref]]);
    case "$replaceWith": return ref;
    case "$sample": return doc([["size", "10"]]);
    case "$out": return q(w("agg.tpl.newCollection"));
    case "$merge": return doc([["into", q("collection")], ["whenMatched", q("merge")], ["whenNotMatched", q("insert")]]);
    case "$unionWith": return doc([["coll", q(w("agg.tpl.otherCollection"))], ["pipeline", "[]"]]);
    case "$graphLookup":
      return doc([
        ["from", q("collection")],
        ["startWith", ref],
        ["connectFromField", q(f)],
        ["connectToField", q("_id")],
        ["as", q(w("agg.tpl.hierarchy"))],
      ]);
    case "$geoNear":
      return doc([
        ["near", '{ type: "Point", coordinates: [0, 0] }'],
        ["distanceField", q(w("agg.tpl.distance"))],
        ["spherical", "true"],
      ]);
    case "$setWindowFields": {
      const d = w("agg.tpl.date");
      const inner = `${w("agg.tpl.cumulative")}: { $sum: ${q(`$${w("agg.tpl.value")}`)}, window: { documents: ["unbounded", "current"] } }`;
      return doc([["partitionBy", ref], ["sortBy", `{ ${d}: 1 }`], ["output", `{\n    ${inner}\n  }`]]);
    }
    case "$densify": return doc([["field", q(w("agg.tpl.date"))], ["range", '{ step: 1, unit: "day", bounds: "full" }']]);
    case "$fill": return doc([["output", `{ ${f}: { method: "linear" } }`], ["sortBy", `{ ${w("agg.tpl.date")}: 1 }`]]);
    case "$redact": return doc([["$cond", '{ if: {}, then: "$$DESCEND", else: "$$PRUNE" }']]);
    case "$documents": return "[\n  { a: 1 }\n]";
    case "$collStats": return doc([["storageStats", "{}"]]);
    case "$indexStats": return "{}";
    default: return undefined;
  }
}

export function newStage(w: Words, operator = "$match"): Stage {
  return { id: newId(), operator, body: stageTemplate(operator, w) ?? "{}", enabled: true, collapsed: false };
}

/** A new operator takes its template only while the body is still the old operator's untouched template. */
export function changeOperator(stage: Stage, operator: string, w: Words): Stage {
  const untouched = stage.body === (stageTemplate(stage.operator, w) ?? "{}");
  return { ...stage, operator, body: untouched ? (stageTemplate(operator, w) ?? "{}") : stage.body };
}

export function stageText(s: Pick<Stage, "operator" | "body">): string {
  // A line comment on the body's last line would swallow a brace written after it.
  const last = s.body.slice(s.body.lastIndexOf("\n") + 1);
  return last.includes("//") ? `{ ${s.operator}: ${s.body}\n}` : `{ ${s.operator}: ${s.body} }`;
}

const SPECIAL = /["'/]/g;

/**
 * The text with `pad` after each of its line breaks, except those inside a quoted string: the
 * parser takes a raw line break there as part of the value. Comments and regular expressions are
 * stepped over as the parser reads them, so a quote inside one opens no string.
 */
function indentLines(text: string, pad: string): string {
  let out = "";
  let i = 0;
  const copyUntil = (end: number) => {
    out += text.slice(i, end).replace(/\n/g, `\n${pad}`);
    i = end;
  };
  while (i < text.length) {
    const c = text[i];
    if (c === '"' || c === "'") {
      let j = i + 1;
      while (j < text.length && text[j] !== c) j += text[j] === "\\" ? 2 : 1;
      out += text.slice(i, j + 1);
      i = Math.min(j + 1, text.length);
    } else if (c === "/" && text[i + 1] === "/") {
      const end = text.indexOf("\n", i);
      copyUntil(end < 0 ? text.length : end);
    } else if (c === "/" && text[i + 1] === "*") {
      const end = text.indexOf("*/", i + 2);
      copyUntil(end < 0 ? text.length : end + 2);
    } else if (c === "/") {
      // A regular expression ends at a slash outside a character class, or at the line's end.
      let j = i + 1;
      let inClass = false;
      for (; j < text.length && text[j] !== "\n"; j++) {
        if (text[j] === "\\") j++;
        else if (text[j] === "[") inClass = true;
        else if (text[j] === "]") inClass = false;
        else if (text[j] === "/" && !inClass) break;
      }
      copyUntil(Math.min(j + 1, text.length));
    } else {
      SPECIAL.lastIndex = i + 1;
      copyUntil(SPECIAL.test(text) ? SPECIAL.lastIndex - 1 : text.length);
    }
  }
  return out;
}

export function pipelineText(stages: readonly Stage[]): string {
  if (stages.length === 0) return "[]";
  return `[\n${stages.map((s) => `  ${indentLines(stageText(s), "  ")}`).join(",\n")}\n]`;
}

/** What runs, copies, explains and exports: the enabled stages only. */
export const runPipelineText = (stages: readonly Stage[]) => pipelineText(stages.filter((s) => s.enabled));

export const stagesWrite = (stages: readonly Stage[]) =>
  stages.some((s) => s.enabled && WRITE_OPERATORS.includes(s.operator));

/** Whether a parsed pipeline (one object a stage) holds a write stage. */
export const parsedWrites = (parsed: readonly unknown[]) =>
  parsed.some((s) => typeof s === "object" && s !== null && Object.keys(s).some((k) => WRITE_OPERATORS.includes(k)));

/** What parse_pipeline_stages answers: the stages, and again as text those an object reorders. */
export interface ParsedStages {
  stages: unknown[];
  orderedTexts?: [number, string][];
}

/** The parsed stages with their keys in the order typed: {$sort: {b: 1, "1": -1}} sorts by b first. */
export function typedOrder(parsed: ParsedStages): unknown[] {
  rememberOrderedTexts(parsed.stages, parsed.orderedTexts);
  return parsed.orderedTexts ? parsed.stages.map(inStoredOrder) : parsed.stages;
}

export class OneOperatorError extends Error {}

/** Stages read back from the parsed text: one operator each, bodies reprinted in the shell syntax. */
export function stagesFromParsed(parsed: readonly unknown[], w: Words): Stage[] {
  const stages = parsed.map((s) => {
    const keys = typeof s === "object" && s !== null && !Array.isArray(s) ? Object.keys(s) : [];
    if (keys.length !== 1) throw new OneOperatorError();
    const operator = keys[0];
    return {
      id: newId(),
      operator,
      body: prettyPrint((s as Record<string, unknown>)[operator]),
      enabled: true,
      collapsed: false,
    };
  });
  return stages.length > 0 ? stages : [newStage(w)];
}

// ---- saved pipelines, newest first, one list per collection

export const savedKey = (db: string, coll: string) => `qndx.pipelines.${db}.${coll}`;

const isStage = (s: unknown): s is Stage =>
  typeof s === "object" &&
  s !== null &&
  typeof (s as Stage).operator === "string" &&
  typeof (s as Stage).body === "string";

export function readSaved(db: string, coll: string): SavedPipeline[] {
  const list = storage.get<unknown>(savedKey(db, coll), []);
  if (!Array.isArray(list)) return [];
  return list.filter(
    (p): p is SavedPipeline => typeof p?.name === "string" && Array.isArray(p.stages) && p.stages.every(isStage),
  );
}

/** False when the storage refused it (full or unavailable). */
export function savePipeline(db: string, coll: string, name: string, stages: readonly Stage[], now = Date.now()) {
  const list = readSaved(db, coll).filter((p) => p.name !== name);
  return storage.set(savedKey(db, coll), [{ name, stages: [...stages], savedAt: now }, ...list]);
}

export function removeSaved(db: string, coll: string, name: string) {
  storage.set(savedKey(db, coll), readSaved(db, coll).filter((p) => p.name !== name));
}

/** A renamed collection's saved pipelines, merged with any left under the new name (the newer of two of one name wins); the old key goes only once the new one is written. */
export function moveSaved(db: string, from: string, to: string) {
  const moved = readSaved(db, from);
  if (moved.length === 0) return;
  const byName = new Map<string, SavedPipeline>();
  for (const p of [...moved, ...readSaved(db, to)]) {
    const had = byName.get(p.name);
    if (!had || p.savedAt > had.savedAt) byName.set(p.name, p);
  }
  const next = [...byName.values()].sort((a, b) => b.savedAt - a.savedAt);
  if (storage.set(savedKey(db, to), next)) storage.remove(savedKey(db, from));
}

/** A saved pipeline's stages as new cards. */
export const loadStages = (p: SavedPipeline): Stage[] =>
  p.stages.map((s) => ({ id: newId(), operator: s.operator, body: s.body, enabled: s.enabled !== false, collapsed: !!s.collapsed }));
