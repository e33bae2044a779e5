// Documents in their stored key order. A JavaScript object lists the keys that are array indices
// ("0", "2024") first, whatever their stored place, so the objects of a find have lost the order
// of such keys. The find gives those documents again as text (`orderedTexts`, only for them);
// they are read here when an edit, a copy or a delete asks, keeping the order, so that the
// editor's text and the _id sent back are the stored ones. Nothing runs for other documents.

import { RawJson } from "../frame/bridge";
import { KEY_ORDER, keysOf } from "./ejson";

type Obj = Record<string, unknown>;

const texts = new WeakMap<object, string>();
const read = new WeakMap<object, unknown>();

/** Keeps the stored texts a find gave for some of its documents (by their index in `docs`). */
export function rememberOrderedTexts(docs: readonly unknown[], ordered: unknown): void {
  if (!Array.isArray(ordered)) return;
  for (const entry of ordered) {
    if (!Array.isArray(entry)) continue;
    const [i, text] = entry as [unknown, unknown];
    const doc = typeof i === "number" ? docs[i] : undefined;
    if (typeof doc === "object" && doc !== null && typeof text === "string") texts.set(doc, text);
  }
}

const notEditable = new WeakSet<object>();

/** Keeps which documents of a find its text does not give whole (`notEditable`: a field name
 * given twice keeps one value): saving such a document as shown would change it. */
export function rememberNotEditable(docs: readonly unknown[], list: unknown): void {
  if (!Array.isArray(list)) return;
  for (const i of list) {
    const doc = typeof i === "number" ? docs[i] : undefined;
    if (typeof doc === "object" && doc !== null) notEditable.add(doc);
  }
}

/** Whether an edit or a clone of the document would save what is stored. */
export function isEditable(doc: unknown): boolean {
  return typeof doc !== "object" || doc === null || !notEditable.has(doc);
}

/** The document with its keys in stored order, for the printers; the document itself when its
 * order is its own. */
export function inStoredOrder(doc: unknown): unknown {
  if (typeof doc !== "object" || doc === null) return doc;
  const text = texts.get(doc);
  if (text === undefined) return doc;
  let v = read.get(doc);
  if (v === undefined) {
    try {
      v = parseKeepingOrder(text);
    } catch {
      v = doc;
    }
    read.set(doc, v);
  }
  return v;
}

/** The document's _id as a call argument: its stored text when the object has lost its order. */
export function idArgument(doc: unknown): unknown {
  const stored = inStoredOrder(doc);
  const id = (stored as Obj | null)?._id;
  return stored !== doc ? new RawJson(orderedJson(id ?? null)) : id;
}

/** JSON text of a value with every object's keys in stored order. */
export function orderedJson(v: unknown): string {
  if (Array.isArray(v)) return `[${v.map(orderedJson).join(",")}]`;
  if (typeof v === "object" && v !== null) {
    const o = v as Obj;
    return `{${keysOf(o)
      .map((k) => `${JSON.stringify(k)}:${orderedJson(o[k])}`)
      .join(",")}}`;
  }
  return JSON.stringify(v) ?? "null";
}

/**
 * A key pattern's JSON text as mongosh code that keeps its order: a Map, where an object would
 * list a key such as "2" first (mongosh's createIndex empties a Map, its runCommand sends one in
 * order); null when an object keeps the order, or the text is not a JSON object.
 */
export function orderedKeyPattern(json: string): string | null {
  let v: unknown;
  try {
    v = parseKeepingOrder(json);
  } catch {
    return null;
  }
  const order = (v as { [KEY_ORDER]?: string[] } | null)?.[KEY_ORDER];
  if (!order) return null;
  const o = v as Obj;
  return `new Map([${order.map((k) => `[${JSON.stringify(k)}, ${orderedJson(o[k])}]`).join(", ")}])`;
}

const LITERAL = /-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?|true|false|null/y;

/**
 * Reads JSON as JSON.parse does (a key given twice keeps its first place and its last value),
 * but each object whose key order differs from the order JavaScript gives its keys carries the
 * stored order under KEY_ORDER. Throws on text that is not JSON.
 */
export function parseKeepingOrder(text: string): unknown {
  let i = 0;
  const space = () => {
    while (i < text.length && (text[i] === " " || text[i] === "\n" || text[i] === "\r" || text[i] === "\t")) i++;
  };
  const fail = (): never => {
    throw new SyntaxError(`JSON text cannot be read at ${i}`);
  };
  const string = (): string => {
    if (text[i] !== '"') fail();
    let end = i + 1;
    while (end < text.length && text[end] !== '"') end += text[end] === "\\" ? 2 : 1;
    if (end >= text.length) fail();
    const s = JSON.parse(text.slice(i, end + 1)) as string;
    i = end + 1;
    return s;
  };
  const value = (): unknown => {
    space();
    const c = text[i];
    if (c === "{") {
      i++;
      const o: Obj = {};
      const keys: string[] = [];
      space();
      if (text[i] === "}") {
        i++;
        return o;
      }
      for (;;) {
        space();
        const k = string();
        space();
        if (text[i++] !== ":") fail();
        const v = value();
        if (!Object.hasOwn(o, k)) keys.push(k);
        // A field named "__proto__" is a field, not the object's prototype.
        Object.defineProperty(o, k, { value: v, enumerable: true, writable: true, configurable: true });
        space();
        if (text[i] === ",") i++;
        else if (text[i++] === "}") break;
        else fail();
      }
      const own = Object.keys(o);
      if (own.some((k, n) => k !== keys[n])) Object.defineProperty(o, KEY_ORDER, { value: keys });
      return o;
    }
    if (c === "[") {
      i++;
      const a: unknown[] = [];
      space();
      if (text[i] === "]") {
        i++;
        return a;
      }
      for (;;) {
        a.push(value());
        space();
        if (text[i] === ",") i++;
        else if (text[i++] === "]") break;
        else fail();
      }
      return a;
    }
    if (c === '"') return string();
    LITERAL.lastIndex = i;
    const m = LITERAL.exec(text);
    if (!m) return fail();
    i += m[0].length;
    return JSON.parse(m[0]);
  };
  const v = value();
  space();
  if (i !== text.length) fail();
  return v;
}
