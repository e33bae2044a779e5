import { memo, useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import { commonDictionary, useTranslator, type Translator } from "../frame/i18n";
import { OnEscape } from "../frame/kit/useEscape";
import { cx } from "../frame/kit/cx";
import { ROW_ACTIONS } from "../frame/kit/SortHeader";
import { onDocumentKey, type DocumentActions } from "./actions";
import { useFocusKept } from "./keepFocus";
import { DocumentActionButtons } from "./DocumentActionButtons";
import { documentsDictionary } from "./documentsDictionary";
import { isObject, keysOf, prettyPrint, shortText, typeColor, typeOf } from "./ejson";
import { inStoredOrder } from "./storedOrder";

const ROW_HEIGHT = 30;
const MAX_COLUMNS = 200;
const NUMBER_WIDTH = 84;
const widthOf = (col: string) => (col === "_id" ? 250 : 200);

/** A column built in the rows: its name and its place among all the columns. */
type ShownColumn = { name: string; at: number };

/** The union of the page's keys in first-met stored order, `_id` first, at most 200. */
export function tableColumns(docs: readonly unknown[]): string[] {
  const seen = new Set<string>();
  for (const d of docs) {
    if (typeOf(d) !== "Document") continue;
    for (const k of keysOf(inStoredOrder(d) as object)) seen.add(k);
  }
  const cols = [...seen];
  const id = cols.indexOf("_id");
  if (id > 0) {
    cols.splice(id, 1);
    cols.unshift("_id");
  }
  return cols.slice(0, MAX_COLUMNS);
}

// One cell: a single element that clips its own text, so a row paints few boxes. A plain
// function, not a component: a row has many cells, and each component costs the renderer more
// than the element it stands for. A cell reaches down over its row's bottom border (drawn in
// the same colour), so the cells of a column touch: WebKit's CPU drawing then takes a column of
// changed values as one strip, where 1 px gaps made it one area per row and, past ten areas,
// repaint the whole bounding box, tab bar included.
const CELL = "-mb-px min-w-0 shrink-0 truncate border-l border-border px-2";

function cell(col: string, at: number, value: unknown, onOpen: () => void, t: Translator) {
  const style = { width: widthOf(col) };
  const colIndex = at + 2;
  const type = value === undefined ? null : typeOf(value);
  if (type === "Document" || type === "Array") {
    const n = type === "Array" ? (value as unknown[]).length : Object.keys(value as object).length;
    return (
      <div key={col} role="gridcell" aria-colindex={colIndex} className={CELL} style={style}>
        <button type="button" className="text-muted hover:text-text" onClick={onOpen}>
          {t(type === "Array" ? "docs.cell.array" : "docs.cell.object", { n })}
        </button>
      </div>
    );
  }
  if (type === null) return <div key={col} role="gridcell" aria-colindex={colIndex} className={CELL} style={style} />;
  const text = shortText(value);
  return (
    <div key={col} role="gridcell" aria-colindex={colIndex} className={cx(CELL, typeColor(type))} style={style} title={text}>
      {text}
    </div>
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
  skipped,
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
  columns: readonly ShownColumn[];
  // The width of the columns left of the shown ones.
  skipped: number;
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
      className="group flex border-b border-border font-mono text-[12px] leading-[29px] outline-none hover:bg-hover focus-visible:bg-hover focus-visible:ring-1 focus-visible:ring-inset focus-visible:ring-accent"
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
      {skipped > 0 && <div className="shrink-0" style={{ width: skipped }} />}
      {columns.map(({ name, at }) => {
        // Own fields only: a missing "constructor" or "toString" is no value of the document.
        const value = Object.hasOwn(fields, name) ? fields[name] : undefined;
        // The panel prints the value in stored order, read only when it opens.
        return cell(name, at, value, () => onOpen(index, name, (inStoredOrder(fields) as Record<string, unknown>)[name]), t);
      })}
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
  // The rows build only the columns in the horizontal view; the header keeps them all.
  // Keyed by name, so that a page with other columns is measured anew.
  const columnKey = useCallback((i: number) => columns[i], [columns]);
  const across = useVirtualizer({
    horizontal: true,
    count: columns.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: (i) => widthOf(columns[i]),
    getItemKey: columnKey,
    paddingStart: NUMBER_WIDTH,
    overscan: 1,
  });
  const acrossItems = across.getVirtualItems();
  // Until the grid has a width (before layout, or with no layout at all), every column.
  const measured = (across.scrollRect?.width ?? 0) > 0;
  const shown = useMemo(
    () => (measured ? acrossItems.map((c) => ({ name: columns[c.index], at: c.index })) : columns.map((name, at) => ({ name, at }))),
    // The items change on every horizontal scroll: the range is what matters.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [columns, measured, acrossItems[0]?.index, acrossItems[acrossItems.length - 1]?.index],
  );
  const skipped = measured && acrossItems.length > 0 ? acrossItems[0].start - NUMBER_WIDTH : 0;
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

  useFocusKept(scrollRef, docs, "data-row", (i) => `[data-row="${i}"]`);

  const items = virtualizer.getVirtualItems();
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
          {/* The rows in sight, in flow after a spacer: no row is a layer of its own to paint. */}
          <div style={{ height: virtualizer.getTotalSize(), paddingTop: items[0]?.start ?? 0 }}>
            {items.map((item) => (
              <Row
                key={item.key}
                doc={docs[item.index]}
                index={item.index}
                columns={shown}
                skipped={skipped}
                actions={actions}
                focused={item.index === stop}
                withButtons={item.index === stop || item.index === hovered}
                onOpen={onOpen}
                onKey={onKey}
                onReach={onReach}
                t={t}
                c={c}
              />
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
