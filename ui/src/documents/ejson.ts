// The one shell printer of every screen. Extended JSON (canonical, or relaxed for values that are
// only read) as the screens show it: the value's type, its short and plain texts, and the shell
// text the query parser reads back as the same value: indented (`prettyPrint`) or on one line
// (`inlineText`).

import { makeTranslator } from "../frame/i18n";
import { ejsonDictionary } from "./ejsonDictionary";

export type TypeName =
  | "Null"
  | "String"
  | "Boolean"
  | "Int32"
  | "Int64"
  | "Double"
  | "Decimal128"
  | "Array"
  | "Document"
  | "ObjectId"
  | "Date"
  | "UUID"
  | "Binary"
  | "RegExp"
  | "Timestamp"
  | "MinKey"
  | "MaxKey"
  | "Undefined"
  | "Symbol"
  | "JavaScript";

type Obj = Record<string, unknown>;

// Looked up when a text is made, in the language of that moment.
const words = makeTranslator(ejsonDictionary);

const WRAPPERS: Record<string, TypeName> = {
  $oid: "ObjectId",
  $date: "Date",
  $numberInt: "Int32",
  $numberLong: "Int64",
  $numberDouble: "Double",
  $numberDecimal: "Decimal128",
  $uuid: "UUID",
  $regularExpression: "RegExp",
  $timestamp: "Timestamp",
  $minKey: "MinKey",
  $maxKey: "MaxKey",
  $undefined: "Undefined",
  $symbol: "Symbol",
  $code: "JavaScript",
};

/**
 * The stored order of an object's keys, where it differs from the object's own: JavaScript lists
 * keys that are array indices ("0", "2024") first. Set only by the order-keeping reader
 * (`storedOrder.ts`); the printers follow it.
 */
export const KEY_ORDER: unique symbol = Symbol("keyOrder");

/** The object's keys in stored order. */
export function keysOf(o: object): string[] {
  return (o as { [KEY_ORDER]?: string[] })[KEY_ORDER] ?? Object.keys(o);
}

export function isObject(v: unknown): v is Obj {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

export function typeOf(v: unknown): TypeName {
  if (v === null || v === undefined) return "Null";
  if (typeof v === "string") return "String";
  if (typeof v === "boolean") return "Boolean";
  if (typeof v === "number") return Number.isInteger(v) ? "Int32" : "Double";
  if (Array.isArray(v)) return "Array";
  if (!isObject(v)) return "Document";
  return objectType(v, Object.keys(v));
}

const isText = (x: unknown) => typeof x === "string";
const isNumber = (x: unknown) => typeof x === "number";

/** Whether `x` is an object with exactly these keys, each value passing its check. */
function hasShape(x: unknown, shape: Record<string, (y: unknown) => boolean>): boolean {
  if (!isObject(x)) return false;
  const keys = Object.keys(x);
  return keys.length === Object.keys(shape).length && keys.every((k) => shape[k]?.(x[k]) === true);
}

// What each wrapper holds, canonical or relaxed. A stored document may have a field with a
// wrapper's name (its value a document, or a second field beside it): it stays a document, so
// that an edit writes it back as one.
const isInteger = (x: unknown) => typeof x === "string" && /^-?\d+$/.test(x);
const WRAPPED: Record<string, (x: unknown) => boolean> = {
  $oid: (x) => typeof x === "string" && /^[0-9a-fA-F]{24}$/.test(x),
  $date: (x) => (isText(x) && !Number.isNaN(Date.parse(x as string))) || isNumber(x) || hasShape(x, { $numberLong: isInteger }),
  $numberInt: isInteger,
  $numberLong: isInteger,
  $numberDouble: isText,
  $numberDecimal: isText,
  $uuid: isText,
  $binary: (x) => hasShape(x, { base64: isText, subType: isText }),
  $regularExpression: (x) => hasShape(x, { pattern: isText, options: isText }),
  $timestamp: (x) => hasShape(x, { t: isNumber, i: isNumber }),
  $minKey: (x) => x === 1,
  $maxKey: (x) => x === 1,
  $undefined: (x) => x === true,
  $symbol: isText,
  $code: isText,
};

/** The type of an object whose own keys are `keys`: a wrapper of one value, or a document. */
function objectType(v: Obj, keys: string[]): TypeName {
  if (keys.length < 1 || keys.length > 2 || !keys[0].startsWith("$")) return "Document";
  const k = keys[0];
  if (!WRAPPED[k]?.(v[k])) return "Document";
  // Only code carries a second key: its scope.
  if (keys.length === 2 && (k !== "$code" || keys[1] !== "$scope" || !isObject(v.$scope))) return "Document";
  if (k === "$binary") return (v.$binary as Obj).subType === "04" ? "UUID" : "Binary";
  return WRAPPERS[k] ?? "Document";
}

export const isContainer = (v: unknown) => {
  const t = typeOf(v);
  return t === "Document" || t === "Array";
};

// Dates the shell's ISODate text can carry: years 0 to 9999.
const MIN_ISO_MS = -62167219200000;
const MAX_ISO_MS = 253402300799999;

/** The date's milliseconds, or NaN when the value cannot be read. */
export function dateMillis(v: unknown): number {
  const d = isObject(v) ? v.$date : undefined;
  if (typeof d === "string") return Date.parse(d);
  if (typeof d === "number") return d;
  if (isObject(d) && typeof d.$numberLong === "string") return Number(d.$numberLong);
  return NaN;
}

/** The exact millisecond digits of a date, for dates beyond what a double holds exactly. */
function dateDigits(v: unknown): string {
  const d = isObject(v) ? v.$date : undefined;
  if (isObject(d) && typeof d.$numberLong === "string") return d.$numberLong;
  const ms = dateMillis(v);
  return Number.isFinite(ms) ? String(Math.trunc(ms)) : "0";
}

export function dateText(v: unknown): string {
  const ms = dateMillis(v);
  if (!Number.isFinite(ms) || Math.abs(ms) > 8.64e15) return Number.isNaN(ms) ? String(ms) : dateDigits(v);
  return new Date(ms).toISOString();
}

function isoDateFits(v: unknown): boolean {
  const ms = dateMillis(v);
  return Number.isFinite(ms) && ms >= MIN_ISO_MS && ms <= MAX_ISO_MS;
}

function base64Bytes(b64: string): Uint8Array {
  try {
    const bin = atob(b64);
    const out = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out;
  } catch {
    return new Uint8Array();
  }
}

export function uuidText(v: Obj): string {
  if (typeof v.$uuid === "string") return v.$uuid;
  const b = v.$binary as Obj;
  const hex = Array.from(base64Bytes(String(b?.base64 ?? "")), (x) => x.toString(16).padStart(2, "0")).join("");
  return [hex.slice(0, 8), hex.slice(8, 12), hex.slice(12, 16), hex.slice(16, 20), hex.slice(20)].join("-");
}

function uuidBytesOk(v: Obj): boolean {
  if (typeof v.$uuid === "string") return true;
  return base64Bytes(String((v.$binary as Obj)?.base64 ?? "")).length === 16;
}

function numberText(v: unknown, key: string): string {
  if (typeof v === "number") return String(v);
  return String((v as Obj)[key]);
}

function doubleText(v: unknown): string {
  if (typeof v === "number") return Object.is(v, -0) ? "-0.0" : String(v);
  return String((v as Obj).$numberDouble);
}

export function plainText(v: unknown): string {
  const t = typeOf(v);
  const o = v as Obj;
  switch (t) {
    case "Null":
      return "null";
    case "String":
      return v as string;
    case "Boolean":
      return String(v);
    case "Int32":
      return numberText(v, "$numberInt");
    case "Int64":
      return String(o.$numberLong);
    case "Double":
      return doubleText(v);
    case "Decimal128":
      return String(o.$numberDecimal);
    case "ObjectId":
      return String(o.$oid);
    case "Date":
      return dateText(v);
    case "UUID":
      return uuidText(o);
    case "Binary": {
      const b = o.$binary as Obj;
      const b64 = String(isObject(b) ? b.base64 : "");
      const sub = String(isObject(b) ? b.subType : "00");
      return `Binary(${sub}, ${b64.length > 24 ? `${b64.slice(0, 24)}…` : b64})`;
    }
    case "RegExp": {
      const r = o.$regularExpression as Obj;
      return `/${r?.pattern ?? ""}/${r?.options ?? ""}`;
    }
    case "Timestamp": {
      const ts = o.$timestamp as Obj;
      return `Timestamp(${ts?.t}, ${ts?.i})`;
    }
    case "MinKey":
      return "MinKey";
    case "MaxKey":
      return "MaxKey";
    case "Undefined":
      return "undefined";
    case "Symbol":
      return String(o.$symbol);
    case "JavaScript":
      return String(o.$code);
    case "Array":
      return `Array(${(v as unknown[]).length})`;
    case "Document":
      return words("ejson.fields", { n: Object.keys(o).length });
  }
}

export function shortText(v: unknown): string {
  switch (typeOf(v)) {
    case "ObjectId":
      return `ObjectId('${(v as Obj).$oid}')`;
    case "String":
      return JSON.stringify(v);
    case "UUID":
      return `UUID('${uuidText(v as Obj)}')`;
    default:
      return plainText(v);
  }
}

// The slash form holds a pattern only when the parser reads it back unchanged: not empty (that
// is a comment), not starting with "*" (a block comment), no line break, every slash escaped, no
// "[" left open (the parser would read the closing slash as part of a character class), and
// options of ASCII letters only (the parser stops the options at anything else).
function slashFormFits(pattern: string, options: string): boolean {
  if (pattern === "" || pattern.startsWith("*") || !/^[A-Za-z]*$/.test(options)) return false;
  let inClass = false;
  for (let i = 0; i < pattern.length; i++) {
    const c = pattern[i];
    if (c === "\\") {
      if (i + 1 >= pattern.length) return false;
      const next = pattern[i + 1];
      if (next === "\n" || next === "\r" || next === "\u2028" || next === "\u2029") return false;
      i++;
    } else if (c === "/" || c === "\n" || c === "\r" || c === "\u2028" || c === "\u2029") {
      return false;
    } else if (c === "[") {
      inClass = true;
    } else if (c === "]") {
      inClass = false;
    }
  }
  return !inClass;
}

/** What the pretty-printer writes for a value that is not a container. */
export function shellLiteral(v: unknown, indent = 2, level = 0): string {
  const o = v as Obj;
  switch (typeOf(v)) {
    case "ObjectId":
      return `ObjectId(${JSON.stringify(String(o.$oid))})`;
    case "Date":
      // ISODate text exists only for years 0 to 9999; other dates go as their milliseconds.
      return isoDateFits(v) ? `ISODate(${JSON.stringify(dateText(v))})` : `Date(NumberLong(${JSON.stringify(dateDigits(v))}))`;
    case "Int32":
      return numberText(v, "$numberInt");
    case "Int64":
      return `NumberLong(${JSON.stringify(String(o.$numberLong))})`;
    case "Double": {
      const text = doubleText(v);
      if (text === "Infinity" || text === "-Infinity" || text === "NaN") return text;
      return /[.eE]/.test(text) ? text : `${text}.0`;
    }
    case "Decimal128":
      return `NumberDecimal(${JSON.stringify(String(o.$numberDecimal))})`;
    case "String":
      return JSON.stringify(v);
    case "Boolean":
      return String(v);
    case "Null":
      return "null";
    case "Undefined":
      // The shell has no literal for undefined; null would change the stored type.
      return "{ $undefined: true }";
    case "UUID":
      if (uuidBytesOk(o)) return `UUID(${JSON.stringify(uuidText(o))})`;
      return `BinData(4, ${JSON.stringify(String((o.$binary as Obj).base64))})`;
    case "Binary": {
      const b = o.$binary as Obj;
      return `BinData(${parseInt(String(b.subType), 16)}, ${JSON.stringify(String(b.base64))})`;
    }
    case "RegExp": {
      const r = o.$regularExpression as Obj;
      const pattern = String(r?.pattern ?? "");
      const options = String(r?.options ?? "");
      return slashFormFits(pattern, options) ? `/${pattern}/${options}` : `RegExp(${JSON.stringify(pattern)}, ${JSON.stringify(options)})`;
    }
    case "Timestamp": {
      const ts = o.$timestamp as Obj;
      return `Timestamp(${ts.t}, ${ts.i})`;
    }
    case "MinKey":
      return "MinKey()";
    case "MaxKey":
      return "MaxKey()";
    case "Symbol":
      return `{ $symbol: ${JSON.stringify(String(o.$symbol))} }`;
    case "JavaScript":
      if ("$scope" in o) return `{ $code: ${JSON.stringify(String(o.$code))}, $scope: ${prettyPrint(o.$scope, indent, level)} }`;
      return `{ $code: ${JSON.stringify(String(o.$code))} }`;
    case "Array":
    case "Document":
      return prettyPrint(v, indent, level);
  }
}

const BARE_KEY = /^[A-Za-z_$][A-Za-z0-9_$]*$/;
const ONE_LINE_MAX = 72;

/** Whether `count` plain values printed in `printedChars` characters fit on one line, with the
 * brackets and a ", " between each two. The printer and the line count share this rule. */
function fitsOneLine(count: number, printedChars: number): boolean {
  return printedChars + 2 * count <= ONE_LINE_MAX;
}

/** The array on one line, when it prints so: no containers among its elements and short enough. */
function oneLineArray(items: unknown[], printed: string[]): string | null {
  if (items.some(isContainer)) return null;
  const chars = printed.reduce((n, p) => n + p.length, 0);
  return fitsOneLine(items.length, chars) ? `[${printed.join(", ")}]` : null;
}

export function prettyPrint(v: unknown, indent = 2, level = 0): string {
  const t = typeOf(v);
  if (t === "Array") {
    const items = v as unknown[];
    if (items.length === 0) return "[]";
    const printed = items.map((x) => prettyPrint(x, indent, level + 1));
    const oneLine = oneLineArray(items, printed);
    if (oneLine !== null) return oneLine;
    const pad = " ".repeat(indent * (level + 1));
    return `[\n${printed.map((p) => pad + p).join(",\n")}\n${" ".repeat(indent * level)}]`;
  }
  if (t === "Document") {
    const o = v as Obj;
    const keys = keysOf(o);
    if (keys.length === 0) return "{}";
    const pad = " ".repeat(indent * (level + 1));
    const fields = keys.map((k) => `${pad}${keyText(k)}: ${prettyPrint(o[k], indent, level + 1)}`);
    return `{\n${fields.join(",\n")}\n${" ".repeat(indent * level)}}`;
  }
  return shellLiteral(v, indent, level);
}

/**
 * The number of lines `prettyPrint(v, 2, level)` writes, without writing them: a view can place
 * every document of a page and print only those on screen.
 */
export function printedLineCount(v: unknown, level = 0): number {
  // Runs over every value of a page before the JSON view's first paint: each object's keys are
  // read once, and an array of plain values is measured without joining its printed values.
  if (typeof v !== "object" || v === null) return 1;
  if (Array.isArray(v)) {
    if (v.length === 0) return 1;
    if (!v.some(isContainer)) {
      // Values that are not containers are short to print, and the one-line choice needs their
      // printed width.
      let chars = 0;
      let breaks = 0;
      for (const x of v) {
        const printed = prettyPrint(x, 2, level + 1);
        chars += printed.length;
        breaks += lineBreaks(printed);
      }
      return fitsOneLine(v.length, chars) ? 1 + breaks : 2 + v.length + breaks;
    }
    let n = 2;
    for (const x of v) n += printedLineCount(x, level + 1);
    return n;
  }
  const o = v as Obj;
  const keys = Object.keys(o);
  const t = objectType(o, keys);
  if (t === "Document") {
    let n = 2;
    for (const k of keys) n += printedLineCount(o[k], level + 1);
    return n === 2 ? 1 : n;
  }
  // Code with a scope prints the scope as a document.
  if (t === "JavaScript" && "$scope" in o) return printedLineCount(o.$scope, level);
  return 1;
}

function lineBreaks(s: string): number {
  let n = 0;
  for (let i = s.indexOf("\n"); i !== -1; i = s.indexOf("\n", i + 1)) n++;
  return n;
}

const keyText = (k: string) => (BARE_KEY.test(k) ? k : JSON.stringify(k));

/** The value on one line, in the same shell text as `prettyPrint` (key patterns, commands, chips). */
export function inlineText(v: unknown): string {
  const t = typeOf(v);
  if (t === "Array") return `[${(v as unknown[]).map(inlineText).join(", ")}]`;
  if (t === "Document") {
    const o = v as Obj;
    const keys = keysOf(o);
    return keys.length === 0 ? "{}" : `{ ${keys.map((k) => `${keyText(k)}: ${inlineText(o[k])}`).join(", ")} }`;
  }
  return shellLiteral(v);
}

export function printDocuments(docs: readonly unknown[]): string {
  if (docs.length === 0) return "[]";
  return `[\n${docs.map((d) => `  ${prettyPrint(d, 2, 1)}`).join(",\n")}\n]`;
}

/** A plain JSON value for the view context; 64-bit integers beyond 2^53 keep every digit as text. */
export function reduceForContext(v: unknown): unknown {
  const t = typeOf(v);
  if (t === "Array") return (v as unknown[]).map(reduceForContext);
  if (t === "Document") {
    // Built from entries: an assignment to "__proto__" would set the prototype, not a field.
    return Object.fromEntries(Object.entries(v as Obj).map(([k, x]) => [k, reduceForContext(x)]));
  }
  if (t === "Int32" || t === "Double" || t === "Int64") {
    const text = plainText(v);
    const n = Number(text);
    if (Number.isFinite(n) && (!Number.isInteger(n) || Math.abs(n) <= Number.MAX_SAFE_INTEGER)) return n;
    return text;
  }
  if (t === "String" || t === "Boolean") return v;
  if (t === "Null") return null;
  return shortText(v);
}

export function typeColor(t: TypeName): string {
  switch (t) {
    case "String":
      return "text-t-string";
    case "Int32":
    case "Int64":
    case "Double":
    case "Decimal128":
      return "text-t-number";
    case "ObjectId":
    case "UUID":
    case "Binary":
      return "text-t-oid";
    case "Date":
    case "Timestamp":
      return "text-t-date";
    case "Boolean":
      return "text-t-bool";
    case "Null":
    case "Undefined":
      return "text-t-null";
    default:
      return "text-text";
  }
}

export function withoutId(v: unknown): unknown {
  if (typeOf(v) !== "Document") return v;
  const { _id: _dropped, ...rest } = v as Obj;
  const order = (v as { [KEY_ORDER]?: string[] })[KEY_ORDER];
  if (order) Object.defineProperty(rest, KEY_ORDER, { value: order.filter((k) => k !== "_id") });
  return rest;
}
