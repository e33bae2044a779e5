import { CircleX } from "lucide-react";
import { cx } from "./cx";

export function ErrorBox({ error, className }: { error?: string | null; className?: string }) {
  if (!error) return null;
  return (
    <div role="alert" className={cx("flex gap-2 rounded border border-danger/40 bg-danger/10 p-2", className)}>
      <CircleX size={14} className="mt-[2px] shrink-0 text-danger" />
      <div className="selectable min-w-0 whitespace-pre-wrap break-words font-mono text-[12px] text-danger">{error}</div>
    </div>
  );
}
