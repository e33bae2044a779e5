// The create dialog's options text, built from its form. Pure.

export interface CreateForm {
  capped: boolean;
  size: string;
  max: string;
  timeseries?: boolean;
  timeField?: string;
  metaField?: string;
  granularity?: string;
  view?: boolean;
  viewSource?: string;
  pipeline?: string;
  extra: string;
}

export const DEFAULT_CAPPED_SIZE = "1048576";

/** A positive whole number, or null; blank counts as absent (undefined). */
export function positiveInteger(text: string): number | undefined | null {
  const t = text.trim();
  if (t === "") return undefined;
  if (!/^\d+$/.test(t)) return null;
  const n = Number(t);
  return Number.isSafeInteger(n) && n > 0 ? n : null;
}

/** The fields that hold no usable number; the dialog will not create while any is listed. */
export function badCreateFields(form: CreateForm): ("size" | "max")[] {
  if (!form.capped) return [];
  const bad: ("size" | "max")[] = [];
  if (positiveInteger(form.size) === null) bad.push("size");
  if (positiveInteger(form.max) === null) bad.push("max");
  return bad;
}

/** A typed text as it goes inside a larger one: a line comment on its last line must not swallow what follows. */
const embedded = (typed: string) => (typed.slice(typed.lastIndexOf("\n") + 1).includes("//") ? `${typed}\n` : typed);

export function createOptions(form: CreateForm): string | undefined {
  const parts: string[] = [];
  if (form.capped) {
    const size = positiveInteger(form.size) ?? Number(DEFAULT_CAPPED_SIZE);
    parts.push(`capped: true, size: ${size}`);
    const max = positiveInteger(form.max);
    if (typeof max === "number") parts.push(`max: ${max}`);
  }
  if (form.timeseries) {
    const inner = [`timeField: ${JSON.stringify(form.timeField ?? "")}`];
    if (form.metaField) inner.push(`metaField: ${JSON.stringify(form.metaField)}`);
    if (form.granularity) inner.push(`granularity: ${JSON.stringify(form.granularity)}`);
    parts.push(`timeseries: { ${inner.join(", ")} }`);
  }
  if (form.view) parts.push(`viewOn: ${JSON.stringify(form.viewSource ?? "")}, pipeline: ${embedded(form.pipeline ?? "[]")}`);
  let extra = form.extra.trim();
  // The outer braces are optional; without them the last "}" closes an option's own value.
  if (extra.startsWith("{")) {
    extra = extra.slice(1);
    if (extra.endsWith("}")) extra = extra.slice(0, -1);
  }
  extra = extra.trim();
  if (extra !== "") parts.push(embedded(extra));
  return parts.length === 0 ? undefined : `{ ${parts.join(", ")} }`;
}
