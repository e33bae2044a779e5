import { formatAppError, isAppError } from "../errors";

/** Any failure as display text. */
export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (isAppError(e)) return formatAppError(e);
  if (e instanceof Error) return e.message;
  try {
    return JSON.stringify(e) ?? String(e);
  } catch {
    return String(e);
  }
}
