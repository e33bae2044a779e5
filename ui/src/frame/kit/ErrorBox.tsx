import { CircleX } from "lucide-react";
import { useLanguage } from "../i18n";
import { errorText } from "../store/errorText";
import { cx } from "./cx";

/**
 * Shows a failure: a text, a function that words one, or a raw error value. It is worded here,
 * at render time, so the box follows a change of language.
 */
export function ErrorBox({ error, className }: { error?: unknown; className?: string }) {
  useLanguage();
  if (error === null || error === undefined || error === "") return null;
  return (
    <div role="alert" className={cx("flex gap-2 rounded border border-danger/40 bg-danger/10 p-2", className)}>
      <CircleX size={14} className="mt-[2px] shrink-0 text-danger" />
      <div className="selectable min-w-0 whitespace-pre-wrap break-words font-mono text-[12px] text-danger">{errorText(error)}</div>
    </div>
  );
}
