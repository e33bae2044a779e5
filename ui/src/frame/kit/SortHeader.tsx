import type { ReactNode } from "react";
import { ArrowDown, ArrowUp } from "lucide-react";
import { cx } from "./cx";

/** Row actions that show on hover and whenever the keyboard is inside the row, without moving anything. */
export const ROW_ACTIONS = "opacity-0 group-hover:opacity-100 group-focus-within:opacity-100 focus-within:opacity-100";

/** A column header that sorts: a button for the keyboard, `aria-sort` for screen readers. */
export function SortHeader({
  label,
  sorted,
  desc,
  onSort,
  align = "left",
  className,
}: {
  label: ReactNode;
  /** Whether the table is sorted by this column. */
  sorted: boolean;
  desc: boolean;
  onSort: () => void;
  align?: "left" | "right";
  /** Replaces the default padding and weight. */
  className?: string;
}) {
  return (
    <th aria-sort={sorted ? (desc ? "descending" : "ascending") : "none"} className={cx(className ?? "px-3 py-2 font-medium", align === "right" && "text-right")}>
      <button type="button" className="inline-flex items-center gap-1 hover:text-text" onClick={onSort}>
        {label}
        {sorted && (desc ? <ArrowDown size={11} /> : <ArrowUp size={11} />)}
      </button>
    </th>
  );
}
