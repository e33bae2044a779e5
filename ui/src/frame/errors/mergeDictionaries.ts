import type { Dictionary } from "../i18n";

/** Joins partial tables into one dictionary; each area contributes its own codes. */
export function mergeDictionaries(parts: Dictionary[]): Dictionary {
  const out = { en: {}, es: {}, pt: {}, zh: {} } as Record<keyof Dictionary, Record<string, string>>;
  for (const p of parts) {
    for (const lang of Object.keys(out) as (keyof Dictionary)[]) Object.assign(out[lang], p[lang]);
  }
  return out;
}
