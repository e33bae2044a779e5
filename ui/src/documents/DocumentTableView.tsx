import { memo, useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import { commonDictionary, useTranslator, type Translator } from "../frame/i18n";
import { OnEscape } from "../frame/kit/useEscape";
import { cx } from "../frame/kit/cx";
import { ROW_ACTIONS } from "../frame/kit/SortHeader";
import { onDocumentKey, type DocumentActions } from "./actions";
import { DocumentActionButtons } from "./DocumentActionButtons";
import { documentsDictionary } from "./documentsDictionary";
import { isObject, prettyPrint, shortText, typeColor, typeOf } from "./ejson";

const ROW_HEIGHT = 30;
const MAX_COLUMNS = 200;
const NUMBER_WIDTH = 84;
const widthOf = (col: string) => (col === "_id" ? 250 : 200);

/** The union of the page's keys in first-met order, `_id` first, at most 200. */
export function tableColumns(docs: readonly unknown[]): string[] {
  const seen = new Set<string>();
  for (const d of docs) {
    if (typeOf(d) !== "Document") continue;
    for (const k of Object.keys(d as object)) seen.add(k);
  }
  const cols = [...seen];
  const id = cols.indexOf("_id");
  if (id > 0) {
    cols.splice(id, 1);
    cols.unshift("_id");
  }
  return cols.slice(0, MAX_COLUMNS);
}

// The content of one cell. A plain function, not a component: a row has many cells, and each
// component costs the renderer more than the few elements it stands for.
function cellContent(value: unknown, onOpen: () => void, t: Translator) {
  if (value === undefined) return null;
  const type = typeOf(value);
  if (type === "Document" || type === "Array") {
    const n = type === "Array" ? (value as unknown[]).length : Object.keys(value as object).length;
    return (
      <button type="button" className="truncate text-left text-muted hover:text-text" onClick={onOpen}>
        {t(type === "Array" ? "docs.cell.array" : "docs.cell.object", { n })}
      </button>
    );
  }
  const text = shortText(value);
  return (
    <span className={cx("truncate", typeColor(type))} title={text}>
      {text}
    </span>
  );
}

/**
 * One document as a grid row: the tab stop when `focused`; Enter edits, Delete deletes, the arrows
 * walk. Its buttons show only under the pointer and while the keyboard is in the row, so only then
 * (`withButtons`: hovered, or the tab stop) are they built: a new page rebuilds far fewer elements.
 */
const Row = memo(function Row({
  doc,
  index,
  columns,
  actions,
  focused,
  withButtons,
  onOpen,
  onKey,
  onReach,
  t,
  c,
}: {
  doc: unknown;
  index: number;
  columns: string[];
  actions: DocumentActions;
  focused: boolean;
  withButtons: boolean;
  onOpen: (row: number, col: string, value: unknown) => void;
  onKey: (e: KeyboardEvent<HTMLElement>, index: number) => void;
  // The pointer entered the row (hovered) or the focus did (focused).
  onReach: (index: number, how: "hovered" | "focused") => void;
  t: Translator;
  c: Translator;
}) {
  const fields = isObject(doc) ? doc : {};
  return (
    <div
      className="group flex border-b border-border font-mono text-[12px] outline-none hover:bg-hover focus-visible:bg-hover focus-visible:ring-1 focus-visible:ring-inset focus-visible:ring-accent"
      style={{ height: ROW_HEIGHT }}
      role="row"
      aria-rowindex={index + 2}
      aria-label={t("docs.docLabel", { n: index + 1 })}
      tabIndex={focused ? 0 : -1}
      data-testid="table-row"
      data-row={index}
      onDoubleClick={(e) => {
        if (!(e.target as HTMLElement).closest("button")) actions.edit?.(doc);
      }}
      onKeyDown={(e) => {
        onKey(e, index);
        if (!e.defaultPrevented) onDocumentKey(e, doc, actions);
      }}
      onMouseEnter={() => onReach(index, "hovered")}
      onFocus={() => onReach(index, "focused")}
    >
      <div className="relative flex shrink-0 items-center px-2 text-muted" style={{ width: NUMBER_WIDTH }} role="rowheader">
        <span>{index + 1}</span>
        {withButtons && (
          <span className={cx("absolute right-1 flex gap-[2px] rounded bg-panel2", ROW_ACTIONS)}>
            <DocumentActionButtons doc={doc} actions={actions} look="row" t={t} c={c} />
          </span>
        )}
      </div>
      {columns.map((col) => (
        <div key={col} role="gridcell" className="flex min-w-0 shrink-0 items-center border-l border-border px-2" style={{ width: widthOf(col) }}>
          {cellContent(fields[col], () => onOpen(index, col, fields[col]), t)}
        </div>
      ))}
    </div>
  );
});

// Memoised: a change elsewhere in the tab (the count arriving, the busy flag) leaves the rows alone.
export const DocumentTableView = memo(function DocumentTableView({ docs, actions }: { docs: readonly unknown[]; actions: DocumentActions }) {
  const t = useTranslator(documentsDictionary);
  const c = useTranslator(commonDictionary);
  const columns = useMemo(() => tableColumns(docs), [docs]);
  const [opened, setPanel] = useState<{ row: number; col: string; value: unknown; docs: readonly unknown[] } | null>(null);
  // The cell panel belongs to the page it was opened on: another page closes it.
  const panel = opened?.docs === docs ? opened : null;
  const scrollRef = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: docs.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: 3,
  });
  const width = NUMBER_WIDTH + columns.reduce((sum, col) => sum + widthOf(col), 0);
  const onOpen = useMemo(() => (row: number, col: string, value: unknown) => setPanel({ row, col, value, docs }), [docs]);

  // One row holds the tab stop; the arrow keys and the focus move it, and bring the row into sight.
  const [focusRow, setFocusRow] = useState(0);
  const [hovered, setHovered] = useState<number | null>(null);
  const onReach = useCallback((index: number, how: "hovered" | "focused") => (how === "hovered" ? setHovered : setFocusRow)(index), []);
  const moved = useRef(false);
  const stop = Math.min(focusRow, Math.max(0, docs.length - 1));
  const onKey = useCallback(
    (e: KeyboardEvent<HTMLElement>, index: number) => {
      if (e.target !== e.currentTarget) return;
      const last = docs.length - 1;
      const page = Math.max(1, Math.floor((scrollRef.current?.clientHeight ?? 0) / ROW_HEIGHT) - 1);
      const to = { ArrowDown: index + 1, ArrowUp: index - 1, Home: 0, End: last, PageDown: index + page, PageUp: index - page }[e.key];
      if (to === undefined) return;
      e.preventDefault();
      const next = Math.max(0, Math.min(last, to));
      moved.current = true;
      setFocusRow(next);
      virtualizer.scrollToIndex(next);
    },
    [docs.length, virtualizer],
  );
  useEffect(() => {
    if (!moved.current) return;
    moved.current = false;
    scrollRef.current?.querySelector<HTMLElement>(`[data-row="${stop}"]`)?.focus({ preventScroll: true });
  });

  return (
    <div className="flex h-full flex-col" data-testid="table-view">
      <div
        ref={scrollRef}
        className="min-h-0 flex-1 overflow-auto"
        style={{ contain: "strict" }}
        role="grid"
        aria-label={t("docs.view.table")}
        aria-rowcount={docs.length + 1}
        aria-colcount={columns.length + 1}
      >
        <div style={{ width, minWidth: "100%" }} role="rowgroup" onMouseLeave={() => setHovered(null)}>
          <div className="sticky top-0 z-10 flex border-b border-border bg-panel2 text-[12px] font-medium" style={{ height: ROW_HEIGHT }} role="row" aria-rowindex={1}>
            <div className="flex shrink-0 items-center px-2 text-muted" style={{ width: NUMBER_WIDTH }} role="columnheader">
              #
            </div>
            {columns.map((col) => (
              <div key={col} role="columnheader" className="flex shrink-0 items-center truncate border-l border-border px-2 font-mono" style={{ width: widthOf(col) }} title={col}>
                {col}
              </div>
            ))}
          </div>
          <div className="relative" style={{ height: virtualizer.getTotalSize() }}>
            {virtualizer.getVirtualItems().map((item) => (
              <div
                key={item.key}
                className="absolute left-0 top-0 w-full"
                // Each row lays out and paints on its own: a new row leaves the others alone.
                style={{ transform: `translateY(${item.start}px)`, contain: "layout paint style" }}
              >
                <Row
                  doc={docs[item.index]}
                  index={item.index}
                  columns={columns}
                  actions={actions}
                  focused={item.index === stop}
                  withButtons={item.index === stop || item.index === hovered}
                  onOpen={onOpen}
                  onKey={onKey}
                  onReach={onReach}
                  t={t}
                  c={c}
                />
              </div>
            ))}
          </div>
        </div>
      </div>
      {panel && (
        <div className="flex max-h-[40%] shrink-0 flex-col border-t border-border bg-panel" data-testid="cell-panel">
          <OnEscape onClose={() => setPanel(null)} />
          <div className="flex items-center justify-between border-b border-border px-3 py-1 text-[12px] text-muted">
            <span className="font-mono">{t("docs.cell.row", { row: panel.row + 1, col: panel.col })}</span>
            <button type="button" className="hover:text-text" onClick={() => setPanel(null)}>
              {t("docs.cell.close")}
            </button>
          </div>
          <pre className="selectable m-0 min-h-0 flex-1 overflow-auto p-3 font-mono text-[12px]">{prettyPrint(panel.value)}</pre>
        </div>
      )}
    </div>
  );
});
