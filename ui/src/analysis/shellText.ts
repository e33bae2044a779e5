// Documents in shell syntax for the monitoring screens: relaxed Extended JSON wrappers become
// their shell constructors and plain keys lose their quotes.
const IDENT = /^[A-Za-z_$][A-Za-z0-9_$]*$/;

function wrapper(o: Record<string, unknown>): string | null {
  const keys = Object.keys(o);
  if (keys.length === 1) {
    const [k] = keys;
    const v = o[k];
    if (k === "$oid" && typeof v === "string") return `ObjectId(${JSON.stringify(v)})`;
    if (k === "$numberLong" && typeof v === "string") return `NumberLong(${JSON.stringify(v)})`;
    if (k === "$numberInt" && typeof v === "string") return `NumberInt(${JSON.stringify(v)})`;
    if (k === "$numberDouble" && typeof v === "string") return v;
    if (k === "$numberDecimal" && typeof v === "string") return `NumberDecimal(${JSON.stringify(v)})`;
    if (k === "$date") {
      if (typeof v === "string") return `ISODate(${JSON.stringify(v)})`;
      if (v && typeof v === "object" && typeof (v as { $numberLong?: unknown }).$numberLong === "string")
        return `new Date(${(v as { $numberLong: string }).$numberLong})`;
    }
    if (k === "$regularExpression" && v && typeof v === "object") {
      const r = v as { pattern?: unknown; options?: unknown };
      if (typeof r.pattern === "string") return `RegExp(${JSON.stringify(r.pattern)}, ${JSON.stringify(String(r.options ?? ""))})`;
    }
  }
  if (keys.length === 2 && typeof o.$regex === "string" && typeof o.$options === "string")
    return `RegExp(${JSON.stringify(o.$regex)}, ${JSON.stringify(o.$options)})`;
  return null;
}

function print(v: unknown, indent: string, step: string): string {
  if (v === null || v === undefined) return "null";
  if (typeof v === "string") return JSON.stringify(v);
  if (typeof v === "number" || typeof v === "boolean") return String(v);
  if (Array.isArray(v)) {
    if (v.length === 0) return "[]";
    if (!step) return `[${v.map((x) => print(x, "", "")).join(", ")}]`;
    const inner = indent + step;
    return `[\n${v.map((x) => inner + print(x, inner, step)).join(",\n")}\n${indent}]`;
  }
  if (typeof v === "object") {
    const o = v as Record<string, unknown>;
    const w = wrapper(o);
    if (w !== null) return w;
    const keys = Object.keys(o);
    if (keys.length === 0) return "{}";
    const key = (k: string) => (IDENT.test(k) ? k : JSON.stringify(k));
    if (!step) return `{ ${keys.map((k) => `${key(k)}: ${print(o[k], "", "")}`).join(", ")} }`;
    const inner = indent + step;
    return `{\n${keys.map((k) => `${inner}${key(k)}: ${print(o[k], inner, step)}`).join(",\n")}\n${indent}}`;
  }
  return String(v);
}

/** Pretty shell text with two-space indentation. */
export function formatShell(value: unknown): string {
  return print(value, "", "  ");
}

/** One-line shell text. */
export function formatShellInline(value: unknown): string {
  return print(value, "", "");
}
