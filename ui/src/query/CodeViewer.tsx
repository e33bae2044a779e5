import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState, type ClipboardEvent, type KeyboardEvent, type MouseEvent } from "react";
import { ChevronDown, ChevronRight, Copy, TextSelect } from "lucide-react";
import { commonDictionary, useTranslator } from "../frame/i18n";
import { copyText } from "../frame/kit/clipboard";
import { ContextMenu } from "../frame/kit/ContextMenu";
import { cx } from "../frame/kit/cx";
import { highlightLine } from "./highlight";
import { QueryEditor, type Editor } from "./QueryEditor";
import { blockEnd, bracketsOpenAt, indentOf, opensBlock, textBetween, type Lines, type Position } from "./textLines";
import { CODE_FONT_FAMILY, CODE_FONT_SIZE, INDENT_GUIDE_COLOR } from "./theme";

// The editor's line height for its font.
const LINE_HEIGHT = 17;
// Lines built above and below the view, so a short scroll shows built lines.
const OVERSCAN = 10;
// The characters of a line shown at most.
const LONG_LINE = 10_000;
// The gutter's fold marks, built once: the renderer skips an element that is the same object as
// at the last render, and a new page or a scroll keeps most marks where they were.
const FOLDED_MARK = <ChevronRight size={13} />;
const OPEN_MARK = <ChevronDown size={13} />;

/** Folded containers of one text: the opening line and the line that closes it. */
type Folds = { lines: Lines; ends: ReadonlyMap<number, number> };
/** The lines holding the ends of the page's selection, kept built while scrolled away. */
type Pins = { lines: Lines; anchor: number; focus: number };
/** The full editor, brought in for what only it does: where the view stood, what was selected, what to run. */
type Handover = { lines: Lines; top: number; selection: [Position, Position] | null; action: string };

/**
 * Read-only shell text, coloured, that builds only the lines in view and asks its source for no
 * others: a page of documents is tens of thousands of lines, and the full editor takes a quarter
 * of a second to show it. It scrolls, folds from the gutter, selects and copies any range
 * (Ctrl+A, Ctrl+C, the context menu); find (Ctrl+F, F3) and folding from the keyboard
 * (Ctrl+Shift+[ and ]) bring in the full editor at the same place, until the text changes.
 */
export function CodeViewer({ lines, ariaLabel }: { lines: Lines; ariaLabel?: string }) {
  const scroller = useRef<HTMLDivElement>(null);
  const body = useRef<HTMLDivElement>(null);
  const [scroll, setScroll] = useState<{ lines: Lines; top: number } | null>(null);
  const [height, setHeight] = useState(() => window.innerHeight);
  const [folds, setFolds] = useState<Folds | null>(null);
  const [pins, setPins] = useState<Pins | null>(null);
  const [handover, setHandover] = useState<Handover | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number; selection: [Position, Position] | null } | null>(null);
  const t = useTranslator(commonDictionary);
  const selectAll = useRef(false);

  // What belongs to an earlier text counts for nothing.
  const ends = folds?.lines === lines ? folds.ends : null;
  const pinned = pins?.lines === lines ? pins : null;
  const full = handover?.lines === lines ? handover : null;
  const top = scroll?.lines === lines ? scroll.top : 0;

  // The lines shown, in order, when some are folded away; null when every line is shown.
  const rows = useMemo(() => {
    if (!ends || ends.size === 0) return null;
    const out: number[] = [];
    for (let i = 0; i < lines.count; ) {
      out.push(i);
      i = ends.get(i) ?? i + 1;
    }
    return Int32Array.from(out);
  }, [lines, ends]);
  const rowCount = rows ? rows.length : lines.count;
  const lineAt = (row: number) => (rows ? rows[row] : row);
  const rowOf = (line: number) => (rows ? binarySearch(rows, line) : line);

  // A new text starts at its top.
  useLayoutEffect(() => {
    if (scroller.current) scroller.current.scrollTop = 0;
  }, [lines]);

  useEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const observer = new ResizeObserver(() => setHeight(el.clientHeight || window.innerHeight));
    observer.observe(el);
    return () => observer.disconnect();
  }, [full]);

  // The ends of a selection made in the view stay built, so it survives scrolling and copies whole.
  useEffect(() => {
    const onChange = () => {
      const sel = document.getSelection();
      const box = body.current;
      if (!box || !sel || sel.isCollapsed || !box.contains(sel.anchorNode)) {
        setPins((p) => (p ? null : p));
        return;
      }
      const anchor = lineOfNode(sel.anchorNode);
      const focus = box.contains(sel.focusNode) ? lineOfNode(sel.focusNode) : null;
      if (anchor === null) return;
      setPins((p) =>
        p && p.lines === lines && p.anchor === anchor && p.focus === (focus ?? anchor) ? p : { lines, anchor, focus: focus ?? anchor },
      );
    };
    document.addEventListener("selectionchange", onChange);
    return () => document.removeEventListener("selectionchange", onChange);
  }, [lines]);

  // Ctrl+A: the first and last lines are pinned by now; select from one to the other.
  useLayoutEffect(() => {
    const box = body.current;
    if (!selectAll.current || !box) return;
    selectAll.current = false;
    const first = box.firstElementChild;
    const last = box.lastElementChild;
    if (!first || !last) return;
    const range = document.createRange();
    range.setStart(first, 0);
    range.setEnd(last, last.childNodes.length);
    const sel = document.getSelection();
    sel?.removeAllRanges();
    sel?.addRange(range);
  });

  if (full) return <QueryEditor value={lines.text()} readOnly height="100%" ariaLabel={ariaLabel} onEditor={(ed) => takeOver(ed, full)} />;

  const first = Math.max(0, Math.floor(top / LINE_HEIGHT) - OVERSCAN);
  const last = Math.min(rowCount, Math.ceil((top + height) / LINE_HEIGHT) + OVERSCAN);
  const shown: number[] = [];
  const pinRows = pinned ? [...new Set([rowOf(pinned.anchor), rowOf(pinned.focus)])].filter((r) => r >= 0).sort((a, b) => a - b) : [];
  for (const r of pinRows) if (r < first) shown.push(r);
  for (let r = first; r < last; r++) shown.push(r);
  for (const r of pinRows) if (r >= last) shown.push(r);

  const toggleFold = (line: number) => {
    const next = new Map(ends ?? []);
    if (next.has(line)) next.delete(line);
    else {
      const end = blockEnd(lines, line);
      if (end < 0) return;
      next.set(line, end);
    }
    setFolds({ lines, ends: next });
  };

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const mod = e.ctrlKey || e.metaKey;
    const key = e.key.toLowerCase();
    const action =
      (mod && key === "f") || e.key === "F3"
        ? "actions.find"
        : mod && e.shiftKey && (e.code === "BracketLeft" || e.code === "BracketRight")
          ? e.code === "BracketLeft" ? "editor.fold" : "editor.unfold"
          : null;
    if (action) {
      e.preventDefault();
      setHandover({ lines, top: lineAt(Math.floor(top / LINE_HEIGHT)), selection: selectionIn(body.current, lines), action });
    } else if (mod && key === "a") {
      e.preventDefault();
      selectEverything();
    }
  };

  const selectEverything = () => {
    selectAll.current = true;
    setPins({ lines, anchor: 0, focus: lines.count - 1 });
  };

  const onContextMenu = (e: MouseEvent<HTMLDivElement>) => {
    e.preventDefault();
    // From the keyboard the menu opens at the view's corner.
    const r = e.currentTarget.getBoundingClientRect();
    const [x, y] = e.clientX === 0 && e.clientY === 0 ? [r.left, r.top] : [e.clientX, e.clientY];
    setMenu({ x, y, selection: selectionIn(body.current, lines) });
  };

  const onCopy = (e: ClipboardEvent<HTMLDivElement>) => {
    const range = selectionIn(body.current, lines);
    if (!range || !e.clipboardData) return;
    e.preventDefault();
    e.clipboardData.setData("text/plain", textBetween(lines, ...range));
  };

  const digits = String(lines.count).length;
  return (
    <>
      <div
        ref={scroller}
        tabIndex={0}
        role="textbox"
        aria-readonly="true"
        aria-multiline="true"
        aria-label={ariaLabel}
        className="h-full w-full overflow-auto bg-bg text-[#d4d4d4] outline-none selection:bg-[#264f78] focus-visible:ring-1 focus-visible:ring-inset focus-visible:ring-accent-dim"
        style={{ fontFamily: CODE_FONT_FAMILY, fontSize: CODE_FONT_SIZE, lineHeight: `${LINE_HEIGHT}px` }}
        onScroll={(e) => setScroll({ lines, top: e.currentTarget.scrollTop })}
        onKeyDown={onKeyDown}
        onCopy={onCopy}
        onContextMenu={onContextMenu}
      >
        <div className="flex min-w-full" style={{ height: rowCount * LINE_HEIGHT }}>
          <div className="group sticky left-0 z-10 shrink-0 select-none bg-bg" style={{ width: `calc(${digits + 1}ch + 22px)` }} aria-hidden>
            {shown.map((row) => {
              const line = lineAt(row);
              const folded = ends?.has(line) ?? false;
              return (
                <div key={line} className="absolute right-0 flex items-center text-[#3d4b59]" style={{ top: row * LINE_HEIGHT, height: LINE_HEIGHT }}>
                  {line + 1}
                  {opensBlock(lines, line) ? (
                    <span
                      data-fold={line}
                      className={cx("w-[18px] cursor-pointer pl-1 text-muted", !folded && "opacity-0 group-hover:opacity-100")}
                      onMouseDown={(e) => e.preventDefault()}
                      onClick={() => toggleFold(line)}
                    >
                      {folded ? FOLDED_MARK : OPEN_MARK}
                    </span>
                  ) : (
                    <span className="w-[18px]" />
                  )}
                </div>
              );
            })}
          </div>
          <div ref={body} className="view-lines selectable relative flex-1 pl-2 pr-6">
            {shown.map((row) => {
              const line = lineAt(row);
              return <Line key={line} line={line} row={row} text={lines.line(line)} folded={ends?.has(line) ?? false} />;
            })}
          </div>
        </div>
      </div>
      {menu && (
        <ContextMenu
          x={menu.x}
          y={menu.y}
          onClose={() => setMenu(null)}
          items={[
            {
              label: t("common.copy"),
              icon: <Copy size={14} />,
              disabled: !menu.selection,
              onClick: () => void copyText(textBetween(lines, ...menu.selection!)).catch(() => {}),
            },
            { label: t("common.selectAll"), icon: <TextSelect size={14} />, onClick: selectEverything },
          ]}
        />
      )}
    </>
  );
}

// A guide at every level of indentation (two columns).
const guides = { backgroundImage: `linear-gradient(to right, ${INDENT_GUIDE_COLOR} 1px, transparent 1px)`, backgroundSize: "2ch 100%" };

const Line = memo(function Line({ line, row, text, folded }: { line: number; row: number; text: string; folded: boolean }) {
  const indent = indentOf(text);
  // As in the editor, a very long line (a large string or binary value) is shown cut; a copy still takes all of it.
  const cut = text.length > LONG_LINE;
  const shown = cut ? text.slice(0, LONG_LINE) : text;
  return (
    <div
      data-line={line}
      className={cx(
        "absolute whitespace-pre",
        (folded || cut) && "after:ml-1 after:rounded after:bg-panel2 after:px-1 after:text-muted",
        folded ? "after:content-['⋯']" : cut && "after:content-['…']",
      )}
      style={{ top: row * LINE_HEIGHT, height: LINE_HEIGHT }}
    >
      {indent > 0 && <span style={guides}>{shown.slice(0, indent)}</span>}
      {highlightLine(shown.slice(indent), bracketsOpenAt(text)).map((t, i) =>
        t.color ? (
          <span key={i} style={{ color: t.color }}>
            {t.text}
          </span>
        ) : (
          t.text
        ),
      )}
    </div>
  );
});

function binarySearch(rows: Int32Array, line: number): number {
  let lo = 0;
  let hi = rows.length - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (rows[mid] === line) return mid;
    if (rows[mid] < line) lo = mid + 1;
    else hi = mid - 1;
  }
  return -1;
}

function lineOfNode(node: Node | null): number | null {
  const el = node instanceof Element ? node : node?.parentElement;
  const line = el?.closest<HTMLElement>("[data-line]")?.dataset.line;
  return line === undefined ? null : Number(line);
}

/** Where a selection end lies in the text; null outside the view's lines. */
function positionOf(box: HTMLElement, node: Node, offset: number, lines: Lines): Position | null {
  if (node === box) {
    // Between two lines: the start of the next one, or the end of the last.
    const next = box.children[offset] as HTMLElement | undefined;
    if (next) return { line: Number(next.dataset.line), col: 0 };
    const last = lineOfNode(box.lastElementChild);
    return last === null ? null : { line: last, col: lines.line(last).length };
  }
  const line = lineOfNode(node);
  if (line === null || !box.contains(node)) return null;
  const el = box.querySelector(`[data-line="${line}"]`)!;
  const before = document.createRange();
  before.selectNodeContents(el);
  before.setEnd(node, offset);
  return { line, col: before.toString().length };
}

/** The page's selection as text positions, when both its ends lie in the view. */
function selectionIn(box: HTMLElement | null, lines: Lines): [Position, Position] | null {
  const sel = document.getSelection();
  if (!box || !sel || sel.isCollapsed || !sel.anchorNode || !sel.focusNode) return null;
  const a = positionOf(box, sel.anchorNode, sel.anchorOffset, lines);
  const b = positionOf(box, sel.focusNode, sel.focusOffset, lines);
  return a && b ? [a, b] : null;
}

/** The full editor at the view's place, with the selection carried over (else the caret on the top line), running the action. */
function takeOver(editor: Editor, { top, selection, action }: Handover): void {
  editor.setScrollTop(editor.getTopForLineNumber(top + 1));
  const [a, b] = selection ? [...selection].sort((p, q) => p.line - q.line || p.col - q.col) : [{ line: top, col: 0 }, { line: top, col: 0 }];
  editor.setSelection({ startLineNumber: a.line + 1, startColumn: a.col + 1, endLineNumber: b.line + 1, endColumn: b.col + 1 });
  editor.focus();
  void editor.getAction(action)?.run();
}
