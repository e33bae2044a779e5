import type { JobProgress } from "../frame/client/types";
import type { Translator } from "../frame/i18n";

export type Source = "custom" | "bundled" | "path" | "system";
export interface MongoshInfo {
  path: string;
  version: string;
  source: Source;
}
export type ShellEvent =
  | { kind: "output"; data: string }
  /** Said once in a session, e.g. that the stored password was not typed at the prompt. */
  | { kind: "notice"; error: unknown }
  | { kind: "closed"; code: number | null };

/** MongoDB's public page for installing the shell by hand. */
export const MANUAL_INSTALL_URL = "https://www.mongodb.com/try/download/shell";

export const isWindows = () => navigator.userAgent.includes("Windows");

/** The grey line written when the session ends. */
export function closedLine(code: number | null | undefined, t: Translator): string {
  const text = code !== null && code !== undefined && code !== 0 ? t("shell.closedCode", { code }) : t("shell.closed");
  return `\r\n\x1b[90m${text}\x1b[0m\r\n`;
}

/** A notice from the session, in yellow on a line of its own. */
export function noticeLine(text: string): string {
  return `\r\n\x1b[33m${text}\x1b[0m\r\n`;
}

const MIB = 1048576;
/** Download progress in whole mebibytes, as the setup panel shows it. */
export function inMebibytes(p: JobProgress | null): Pick<JobProgress, "processed" | "total" | "failed"> | null {
  if (!p) return null;
  return {
    processed: Math.round(p.processed / MIB),
    total: p.total === null || p.total === undefined ? null : Math.round(p.total / MIB),
    failed: p.failed,
  };
}
