import type { ReactNode } from "react";
import { cx } from "../frame/kit/cx";

/** One of the performance tab's sub-tabs, with the count of what it lists. */
export function SubTab({ on, onClick, badge, warn, children }: { on: boolean; onClick: () => void; badge?: number; warn?: boolean; children: ReactNode }) {
  return (
    <button type="button" role="tab" aria-selected={on} onClick={onClick}
      className={cx("flex items-center gap-1 border-b-2 px-3 py-2 text-[12.5px]", on ? "border-accent text-text" : "border-transparent text-muted hover:text-text")}>
      {children}
      {badge !== undefined && badge > 0 && (
        <span className={cx("rounded px-1 text-[10.5px]", warn ? "bg-warn/15 text-warn" : "bg-hover text-text")}>{badge}</span>
      )}
    </button>
  );
}
