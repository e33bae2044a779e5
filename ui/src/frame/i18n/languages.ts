import { readText, writeText } from "../store/storage";

export const languages = [
  { code: "en", label: "English", short: "EN", locale: "en-US" },
  { code: "es", label: "Español", short: "ES", locale: "es-ES" },
  { code: "pt", label: "Português (Brasil)", short: "PT", locale: "pt-BR" },
  { code: "zh", label: "中文（简体）", short: "中文", locale: "zh-CN" },
] as const;

export type LangCode = (typeof languages)[number]["code"];

const LANG_KEY = "qndx.lang";

function rowOf(code: LangCode) {
  return languages.find((l) => l.code === code)!;
}

function isLangCode(v: unknown): v is LangCode {
  return languages.some((l) => l.code === v);
}

/** The stored choice, else the first preferred language of the web view, else English. */
export function detectLanguage(): LangCode {
  const stored = readText(LANG_KEY);
  if (isLangCode(stored)) return stored;
  const nav = typeof navigator !== "undefined" ? navigator : undefined;
  const first = (nav?.languages && nav.languages.length > 0 ? nav.languages[0] : nav?.language) || "en";
  const lower = first.toLowerCase();
  return languages.find((l) => lower.startsWith(l.code))?.code ?? "en";
}

let current: LangCode = "en";
const listeners: Array<() => void> = [];

function applyLangAttribute() {
  if (typeof document !== "undefined") document.documentElement.lang = rowOf(current).locale;
}

/** Settles the language at load; called once before the first render. */
export function initLanguage(): LangCode {
  current = detectLanguage();
  applyLangAttribute();
  return current;
}

export function getLanguage(): LangCode {
  return current;
}

export function getLocale(): string {
  return rowOf(current).locale;
}

export function setLanguage(code: LangCode): void {
  if (code === current || !isLangCode(code)) return;
  current = code;
  writeText(LANG_KEY, code);
  applyLangAttribute();
  for (const l of [...listeners]) l();
}

export function subscribeLanguage(listener: () => void): () => void {
  listeners.push(listener);
  return () => {
    const i = listeners.indexOf(listener);
    if (i >= 0) listeners.splice(i, 1);
  };
}

initLanguage();
