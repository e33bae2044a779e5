export type TextParams = Record<string, string | number>;

const PLACEHOLDER = /\{(\w+)\}/g;

/** Chooses the singular or plural half by `n` and fills `{name}` placeholders. */
export function formatText(text: string, params?: TextParams): string {
  if (!params) return text;
  let out = text;
  if (Object.prototype.hasOwnProperty.call(params, "n") && out.includes("|")) {
    const [singular, plural = ""] = out.split("|");
    out = Number(params.n) === 1 ? singular : plural;
  }
  return out.replace(PLACEHOLDER, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(params, name) ? String(params[name]) : whole,
  );
}
