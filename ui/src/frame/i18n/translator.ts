import { useMemo, useSyncExternalStore } from "react";
import { getLanguage, subscribeLanguage, type LangCode } from "./languages";
import { formatText, type TextParams } from "./formatText";

export type Table = Readonly<Record<string, string>>;
export type Dictionary = Readonly<Record<LangCode, Table>>;

/** Marks a dictionary; the key sets of the four tables must match. */
export function defineDictionary<K extends string>(d: {
  en: Record<K, string>;
  es: Record<K, string>;
  pt: Record<K, string>;
  zh: Record<K, string>;
}): Dictionary {
  return d;
}

export type Translator = (key: string, params?: TextParams) => string;

const has = (t: Table | undefined, key: string): t is Table =>
  !!t && Object.prototype.hasOwnProperty.call(t, key);

export function makeTranslator(dict: Dictionary): Translator {
  return (key, params) => {
    const table = dict[getLanguage()];
    const text = has(table, key) ? table[key] : has(dict.en, key) ? dict.en[key] : key;
    return formatText(text, params);
  };
}

export function useLanguage(): LangCode {
  return useSyncExternalStore(subscribeLanguage, getLanguage, getLanguage);
}

export function useTranslator(dict: Dictionary): Translator {
  const lang = useLanguage();
  // A new function per language lets memoised children see the change.
  return useMemo(() => makeTranslator(dict), [dict, lang]);
}
