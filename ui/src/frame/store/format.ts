import { getLocale } from "../i18n/languages";

const DASH = "—";
const finite = (v: number | null | undefined): v is number => typeof v === "number" && Number.isFinite(v);

export function formatBytes(bytes: number | null | undefined): string {
  if (!finite(bytes)) return DASH;
  const units = ["B", "KB", "MB", "GB", "TB"];
  let v = bytes;
  let u = 0;
  while (Math.abs(v) >= 1024 && u < units.length - 1) {
    v /= 1024;
    u++;
  }
  const digits = u === 0 || Math.abs(v) >= 100 ? 0 : 1;
  return `${fixed(v, digits)} ${units[u]}`;
}

// Building a number format is costly; live screens format many numbers on every tick.
const numberFormats = new Map<string, Intl.NumberFormat>();

function numberFormat(style: "decimal" | "percent", minFraction: number, maxFraction: number): Intl.NumberFormat {
  const locale = getLocale();
  const key = `${locale}/${style}/${minFraction}/${maxFraction}`;
  let f = numberFormats.get(key);
  if (!f)
    numberFormats.set(key, (f = new Intl.NumberFormat(locale, { style, minimumFractionDigits: minFraction, maximumFractionDigits: maxFraction })));
  return f;
}

/** A count or figure in the interface language, with at most `maxFractionDigits` decimals. */
export function formatNumber(n: number | null | undefined, maxFractionDigits = 0): string {
  if (!finite(n)) return DASH;
  return numberFormat("decimal", 0, maxFractionDigits).format(n);
}

/** Exactly `digits` decimals, in the interface language. */
const fixed = (n: number, digits: number) => numberFormat("decimal", digits, digits).format(n);

/** A share from 0 to 1 as a percentage in the interface language. */
export function formatPercent(ratio: number | null | undefined, digits = 0): string {
  if (!finite(ratio)) return DASH;
  return numberFormat("percent", digits, digits).format(ratio);
}

export function formatMs(ms: number | null | undefined): string {
  if (!finite(ms)) return DASH;
  if (ms < 1) return `${fixed(ms, 2)} ms`;
  if (ms < 1000) return `${fixed(ms, 0)} ms`;
  return `${fixed(ms / 1000, 2)} s`;
}

const unitFormats = new Map<string, Intl.NumberFormat>();

/** A whole number of a unit, abbreviated in the interface language ("5s", "5 s", "5秒"). */
function unit(n: number, name: "second" | "minute" | "hour" | "day"): string {
  const locale = getLocale();
  const key = `${locale}/${name}`;
  let f = unitFormats.get(key);
  if (!f) unitFormats.set(key, (f = new Intl.NumberFormat(locale, { style: "unit", unit: name, unitDisplay: "narrow" })));
  return f.format(n);
}

/** A duration in its two largest units, in the interface language. */
export function formatDuration(seconds: number): string {
  if (seconds < 60) return unit(Math.round(seconds), "second");
  if (seconds < 3600) return `${unit(Math.floor(seconds / 60), "minute")} ${unit(Math.round(seconds % 60), "second")}`;
  const h = Math.floor(seconds / 3600);
  if (h < 48) return `${unit(h, "hour")} ${unit(Math.floor((seconds % 3600) / 60), "minute")}`;
  return `${unit(Math.floor(h / 24), "day")} ${unit(h % 24, "hour")}`;
}
