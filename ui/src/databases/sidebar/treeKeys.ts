// The keyboard of the sidebar tree: one focusable row at a time (roving tab stop), arrow keys to
// walk, open and close, Enter to open, the context-menu key or Shift+F10 for the row's menu.
import { useEffect, type KeyboardEvent } from "react";
import { create } from "zustand";

/** Which row holds the tree's tab stop; null until a row was focused. */
export const useTreeFocus = create<{ key: string | null }>()(() => ({ key: null }));

const items = (tree: Element) => [...tree.querySelectorAll<HTMLElement>('[role="treeitem"]')];
const focus = (el: HTMLElement | undefined) => el?.focus({ focusVisible: true } as FocusOptions);
const level = (el: HTMLElement) => Number(el.getAttribute("aria-level") ?? 1);

export interface TreeRow {
  key: string;
  level: number;
  /** Open or closed for a row with children; absent for a leaf. */
  expanded?: boolean;
  selected?: boolean;
  /** Absent when the row cannot be opened or closed by the user (a leaf, or held open). */
  onToggle?: (open: boolean) => void;
  onActivate: () => void;
  /** Opens the row's menu at a point on the screen. */
  onMenu: (x: number, y: number) => void;
}

/** The props that make an element a row of the tree. */
export function treeRowProps(row: TreeRow, hasStop: boolean) {
  return {
    role: "treeitem",
    "aria-level": row.level,
    "aria-expanded": row.expanded,
    "aria-selected": row.selected ?? false,
    tabIndex: hasStop ? 0 : -1,
    "data-tree-key": row.key,
    onFocus: (e: { target: EventTarget; currentTarget: EventTarget }) => {
      if (e.target === e.currentTarget) useTreeFocus.setState({ key: row.key });
    },
    onContextMenu: (e: { preventDefault: () => void; clientX: number; clientY: number }) => {
      e.preventDefault();
      row.onMenu(e.clientX, e.clientY);
    },
    onKeyDown: (e: KeyboardEvent<HTMLElement>) => onRowKey(e, row),
  };
}

function onRowKey(e: KeyboardEvent<HTMLElement>, row: TreeRow) {
  // Keys typed into a row's own buttons are theirs.
  if (e.target !== e.currentTarget || e.altKey || e.ctrlKey || e.metaKey) return;
  const el = e.currentTarget;
  const tree = el.closest('[role="tree"]');
  if (!tree) return;
  const all = items(tree);
  const at = all.indexOf(el);
  switch (e.key) {
    case "ArrowDown":
      focus(all[at + 1]);
      break;
    case "ArrowUp":
      focus(all[at - 1]);
      break;
    case "Home":
      focus(all[0]);
      break;
    case "End":
      focus(all[all.length - 1]);
      break;
    case "ArrowRight":
      if (row.expanded === false) row.onToggle?.(true);
      else if (row.expanded && all[at + 1] && level(all[at + 1]) > row.level) focus(all[at + 1]);
      break;
    case "ArrowLeft":
      // A row held open (it has no onToggle then) goes on to its parent, as a closed one does.
      if (row.expanded && row.onToggle) row.onToggle(false);
      else focus(all.slice(0, at).reverse().find((x) => level(x) < row.level));
      break;
    case "Enter":
      row.onActivate();
      break;
    case "ContextMenu":
    case "F10": {
      if (e.key === "F10" && !e.shiftKey) return;
      const r = el.getBoundingClientRect();
      row.onMenu(r.left + 24, r.bottom);
      break;
    }
    default:
      return;
  }
  e.preventDefault();
}

/**
 * Whether the row holds the tab stop (the first row holds it until one is focused); a row that goes
 * away, or is not drawn (`drawn` false), hands it back.
 */
export function useTreeStop(key: string, first = false, drawn = true): boolean {
  const stop = useTreeFocus((s) => s.key === key || (first && s.key === null));
  useEffect(() => {
    const release = () => {
      if (useTreeFocus.getState().key === key) useTreeFocus.setState({ key: null });
    };
    if (!drawn) release();
    return release;
  }, [key, drawn]);
  return stop;
}
