// Extended JSON (canonical or relaxed) to shell text: the one-line short text
// of chips and tooltips, and the indented shell text of editors and copies.
// Wrappers print as the shell constructors the parser reads back, so a value
// keeps its BSON type through a copy or an edit.

type Obj = Record<string, unknown>;

const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const keysAre = (o: Obj, ...keys: string[]) => {
  const k = Object.keys(o);
  return k.length === keys.length && keys.every((x) => k.includes(x));
};

function hexToUuid(b64: string): string {
  let hex = "";
  try {
    for (const c of atob(b64)) hex += c.charCodeAt(0).toString(16).padStart(2, "0");
  } catch {
    return "";
  }
  if (hex.length !== 32) return "";
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

function dateLiteral(v: unknown): string {
  if (typeof v === "string") return `ISODate(${JSON.stringify(v)})`;
  const ms = isObj(v) && typeof v.$numberLong === "string" ? Number(v.$numberLong) : typeof v === "number" ? v : NaN;
  const d = new Date(ms);
  // Years outside 0–9999 have no ISODate text the parser accepts.
  if (Number.isFinite(ms) && d.getUTCFullYear() >= 0 && d.getUTCFullYear() <= 9999)
    return `ISODate(${JSON.stringify(d.toISOString())})`;
  const digits = isObj(v) && typeof v.$numberLong === "string" ? v.$numberLong : String(ms);
  return `Date(NumberLong(${JSON.stringify(digits)}))`;
}

function doubleText(text: string): string {
  if (text === "Infinity" || text === "-Infinity" || text === "NaN") return text;
  return /[.eE]/.test(text) ? text : `${text}.0`;
}

/** The shell literal of a scalar or wrapper, or null for a plain document or array. */
function literal(v: unknown): string | null {
  if (v === null || v === undefined) return "null";
  if (typeof v === "boolean") return String(v);
  if (typeof v === "number") return String(v);
  if (typeof v === "string") return JSON.stringify(v);
  if (!isObj(v)) return null;
  if (keysAre(v, "$oid")) return `ObjectId(${JSON.stringify(v.$oid)})`;
  if (keysAre(v, "$date")) return dateLiteral(v.$date);
  if (keysAre(v, "$numberInt")) return String(v.$numberInt);
  if (keysAre(v, "$numberLong")) return `NumberLong(${JSON.stringify(String(v.$numberLong))})`;
  if (keysAre(v, "$numberDouble")) return doubleText(String(v.$numberDouble));
  if (keysAre(v, "$numberDecimal")) return `NumberDecimal(${JSON.stringify(String(v.$numberDecimal))})`;
  if (keysAre(v, "$binary") && isObj(v.$binary)) {
    const b64 = String(v.$binary.base64 ?? "");
    const sub = String(v.$binary.subType ?? "00");
    const uuid = sub === "04" ? hexToUuid(b64) : "";
    if (uuid) return `UUID(${JSON.stringify(uuid)})`;
    return `BinData(${parseInt(sub, 16) || 0}, ${JSON.stringify(b64)})`;
  }
  if (keysAre(v, "$regularExpression") && isObj(v.$regularExpression)) {
    const { pattern = "", options = "" } = v.$regularExpression as Obj;
    return `RegExp(${JSON.stringify(String(pattern))}, ${JSON.stringify(String(options))})`;
  }
  if (keysAre(v, "$timestamp") && isObj(v.$timestamp)) return `Timestamp(${v.$timestamp.t}, ${v.$timestamp.i})`;
  if (keysAre(v, "$minKey")) return "MinKey()";
  if (keysAre(v, "$maxKey")) return "MaxKey()";
  return null;
}

const KEY = /^[A-Za-z_$][\w$]*$/;
const keyText = (k: string) => (KEY.test(k) ? k : JSON.stringify(k));

/** Indented shell text of a value (indentation 2). */
export function prettyPrint(v: unknown, indent = 2, level = 0): string {
  const lit = literal(v);
  if (lit !== null) return lit;
  const pad = " ".repeat(indent * (level + 1));
  const end = " ".repeat(indent * level);
  if (Array.isArray(v)) {
    if (v.length === 0) return "[]";
    return `[\n${v.map((x) => pad + prettyPrint(x, indent, level + 1)).join(",\n")}\n${end}]`;
  }
  const entries = Object.entries(v as Obj);
  if (entries.length === 0) return "{}";
  return `{\n${entries.map(([k, x]) => `${pad}${keyText(k)}: ${prettyPrint(x, indent, level + 1)}`).join(",\n")}\n${end}}`;
}

/** One-line shell text, as chips and key patterns show it. */
export function shortText(v: unknown): string {
  const lit = literal(v);
  if (lit !== null) return lit.replace(/^ObjectId\("(.*)"\)$/, "ObjectId('$1')").replace(/^UUID\("(.*)"\)$/, "UUID('$1')");
  if (Array.isArray(v)) return `[${v.map(shortText).join(", ")}]`;
  const entries = Object.entries(v as Obj);
  if (entries.length === 0) return "{}";
  return `{ ${entries.map(([k, x]) => `${keyText(k)}: ${shortText(x)}`).join(", ")} }`;
}
