import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { cx } from "./cx";
import { ROW_ACTIONS, SortHeader } from "./SortHeader";

export interface DataColumn<Row> {
  key: string;
  label: ReactNode;
  /** The cell of one row. */
  cell: (row: Row) => ReactNode;
  align?: "left" | "right";
  /** Offered to `onSort` when the header is pressed. */
  sortable?: boolean;
  className?: string;
}

export interface DataTableProps<Row> {
  /** What a screen reader calls the table. */
  label: string;
  columns: DataColumn<Row>[];
  rows: readonly Row[];
  rowKey: (row: Row, index: number) => string;
  /** The column the rows are sorted by, shown with `aria-sort`. */
  sort?: { key: string; desc: boolean };
  onSort?: (key: string) => void;
  /** Enter or a click on a row. */
  onOpen?: (row: Row) => void;
  /** Buttons at the end of a row: shown on hover and whenever the keyboard is in the row. */
  actions?: (row: Row) => ReactNode;
  testId?: string;
  rowTestId?: string;
}

const HEAD = "whitespace-nowrap px-2 py-1 text-[11px] font-medium uppercase tracking-wider text-muted";

/**
 * A table whose rows are walked by keyboard: one row holds the tab stop, the arrow keys, Home and
 * End move it, Enter opens the row and Tab reaches its buttons; sortable headers are buttons.
 */
export function DataTable<Row>({ label, columns, rows, rowKey, sort, onSort, onOpen, actions, testId, rowTestId }: DataTableProps<Row>) {
  const body = useRef<HTMLTableSectionElement>(null);
  const [stop, setStop] = useState(0);
  const moved = useRef(false);
  const at = Math.min(stop, Math.max(0, rows.length - 1));

  useEffect(() => {
    if (!moved.current) return;
    moved.current = false;
    body.current?.querySelector<HTMLElement>(`tr[data-row="${at}"]`)?.focus({ focusVisible: true } as FocusOptions);
  });

  const onKey = (e: KeyboardEvent<HTMLTableRowElement>, index: number, row: Row) => {
    if (e.target !== e.currentTarget || e.altKey || e.ctrlKey || e.metaKey) return;
    const to = { ArrowDown: index + 1, ArrowUp: index - 1, Home: 0, End: rows.length - 1 }[e.key];
    if (to !== undefined) {
      moved.current = true;
      setStop(Math.max(0, Math.min(rows.length - 1, to)));
    } else if (e.key === "Enter" && onOpen) onOpen(row);
    else return;
    e.preventDefault();
  };

  return (
    <table className="w-full text-[12px]" aria-label={label} data-testid={testId}>
      <thead>
        <tr>
          {columns.map((c) =>
            c.sortable && onSort ? (
              <SortHeader
                key={c.key}
                label={c.label}
                sorted={sort?.key === c.key}
                desc={!!sort?.desc}
                align={c.align}
                onSort={() => onSort(c.key)}
                className={HEAD}
              />
            ) : (
              <th key={c.key} className={cx(HEAD, c.align === "right" ? "text-right" : "text-left")}>
                {c.label}
              </th>
            ),
          )}
          {actions && <th className={HEAD} />}
        </tr>
      </thead>
      <tbody ref={body}>
        {rows.map((row, i) => (
          <tr
            key={rowKey(row, i)}
            data-row={i}
            data-testid={rowTestId}
            tabIndex={i === at ? 0 : -1}
            className={cx("group border-t border-border outline-none focus-visible:bg-hover", onOpen && "cursor-pointer hover:bg-hover")}
            onClick={onOpen && (() => onOpen(row))}
            onFocus={(e) => e.target === e.currentTarget && setStop(i)}
            onKeyDown={(e) => onKey(e, i, row)}
          >
            {columns.map((c) => (
              <td key={c.key} className={cx("px-2 py-1 align-top", c.align === "right" && "text-right", c.className)}>
                {c.cell(row)}
              </td>
            ))}
            {actions && (
              <td className="w-8 px-2 py-1" onClick={(e) => e.stopPropagation()}>
                <span className={cx("flex gap-1", ROW_ACTIONS)}>{actions(row)}</span>
              </td>
            )}
          </tr>
        ))}
      </tbody>
    </table>
  );
}
