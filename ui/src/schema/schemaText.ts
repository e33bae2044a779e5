// Pure helpers of the schema view: shares as text, type colours, the filter a
// sample value becomes, and the paths recorded for completion.
import { prettyPrint } from "../documents/ejson";
import { formatPercent } from "../frame/store/format";

export interface TypeInfo {
  name: string;
  count: number;
  probability: number;
  samples: unknown[];
  distinctCount: number;
  distinctOverflow: boolean;
  min: unknown;
  max: unknown;
  avgArrayLength: number | null;
  maxArrayLength: number | null;
}

export interface FieldInfo {
  name: string;
  path: string;
  count: number;
  probability: number;
  types: TypeInfo[];
  children: FieldInfo[];
  arrayElements: FieldInfo | null;
}

export interface SchemaResult {
  sampleCount: number;
  /** "first" where the server has no $sample: the first documents in natural order. */
  sampleMethod?: "random" | "first";
  fields: FieldInfo[];
  elapsedMs: number;
}

export function percentText(p: number): string {
  return formatPercent(p, p >= 0.995 || p === 0 ? 0 : 1);
}

const TYPE_COLORS: Record<string, string> = {
  String: "#a5d6a7",
  Int32: "#ffab70",
  Int64: "#ff9e64",
  Double: "#ffc857",
  Decimal128: "#f9e2af",
  ObjectId: "#c792ea",
  Date: "#82aaff",
  Boolean: "#f78c6c",
  Null: "#5c6b7a",
  Document: "#4cc3ff",
  Array: "#89ddff",
  Binary: "#bb9af7",
  Timestamp: "#7dcfff",
  RegExp: "#f07178",
};

export const typeColor = (name: string) => TYPE_COLORS[name] ?? "#9aa5b1";

/** The documents tab's filter for one sample value of the field at `path`. */
export function filterForValue(path: string, value: unknown): string {
  const key = /^[A-Za-z_$][\w$]*$/.test(path) ? path : JSON.stringify(path);
  return `{ ${key}: ${prettyPrint(value)} }`;
}

/** Every field path, depth first through the children (array elements left out). */
export function collectPaths(fields: readonly FieldInfo[], into: string[] = []): string[] {
  for (const f of fields) {
    into.push(f.path);
    collectPaths(f.children ?? [], into);
  }
  return into;
}

/** What the schema view tells the assistant it shows: the first 80 fields, depth first. */
export function schemaContext(filter: string, sampleSize: number, result: SchemaResult | null, error: string | null) {
  const flat: FieldInfo[] = [];
  const walk = (fields: readonly FieldInfo[]) => {
    for (const f of fields) {
      if (flat.length >= 80) return;
      flat.push(f);
      walk(f.children ?? []);
    }
  };
  if (result) walk(result.fields);
  return {
    ...(filter !== "" && { filter }),
    sampleSize,
    analyzed: result
      ? {
          sampleCount: result.sampleCount,
          ...(result.sampleMethod === "first" && { sampledFrom: "the first documents in natural order, not a random sample" }),
          fields: flat.map((f) => ({
            path: f.path,
            presence: percentText(f.probability),
            types: f.types.map((t) => `${t.name} ${percentText(t.probability)}`).join(", "),
          })),
        }
      : "not analyzed yet",
    ...(error && { error }),
  };
}
