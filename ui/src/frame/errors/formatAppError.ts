import { getLanguage, makeTranslator } from "../i18n";
import type { AppError } from "./isAppError";
import { errorDictionaries, errorDictionary } from "./errorDictionaries";

const present = (v: unknown) => v !== undefined && v !== null && String(v) !== "";
const own = (o: object, k: string) => Object.prototype.hasOwnProperty.call(o, k);

/** The error's text in the current language, with function name, position and detail. */
export function formatAppError(e: AppError): string {
  const detail = typeof e.detail === "string" ? e.detail : "";
  const params: Record<string, string> = { ...e.params, detail };
  const dict = errorDictionaries.find((d) => own(d.pt, e.code));
  let text = dict ? makeTranslator(dict)(e.code, params) : e.code;

  const zh = getLanguage() === "zh";
  const sep = zh ? "：" : ": ";
  const joiner = zh ? "" : " ";
  const at = makeTranslator(errorDictionary);

  if (present(params.func)) text = `${params.func}()${sep}${text}`;
  if (e.code.startsWith("parse.") && present(params.line)) text = `${text}${joiner}${at("parse.at", params)}`;
  if (e.code.startsWith("import.") && present(params.line) && present(params.column))
    text = `${at("import.at", params)}${sep}${text}`;
  const holdsDetail = dict ? dict.pt[e.code].includes("{detail}") : false;
  if (detail !== "" && !holdsDetail) text = `${text}${sep}${detail}`;
  return text;
}
