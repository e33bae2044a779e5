import { formatAppError, isAppError } from "../errors";

/**
 * Any failure as display text, in the current language. A function stands for a text worded
 * when read, so state can keep the failure and word it at render time.
 */
export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (typeof e === "function") return String((e as () => unknown)());
  if (isAppError(e)) return formatAppError(e);
  if (e instanceof Error) return e.message;
  try {
    return JSON.stringify(e) ?? String(e);
  } catch {
    return String(e);
  }
}
