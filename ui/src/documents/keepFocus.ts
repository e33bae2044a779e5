import { useLayoutEffect, useRef, type RefObject } from "react";

/**
 * Keeps the focus among the documents when the page under it shrinks (a delete, a refresh): the
 * document now at the focused one's place, or the new last one, takes it instead of the page's body.
 * `place` names an item's index; `at` finds the focusable item of an index.
 */
export function useFocusKept(scroll: RefObject<HTMLElement | null>, docs: readonly unknown[], place: string, at: (index: number) => string): void {
  // Read while rendering: the commit that follows may remove the focused item.
  const before = useRef<number | null>(null);
  const active = document.activeElement;
  const root = scroll.current;
  const item = root && active && root.contains(active) ? active.closest<HTMLElement>(`[${place}]`) : null;
  before.current = item ? Number(item.getAttribute(place)) : null;

  useLayoutEffect(() => {
    const was = before.current;
    const active = document.activeElement;
    if (was === null || docs.length === 0 || (active && active !== document.body)) return;
    scroll.current?.querySelector<HTMLElement>(at(Math.min(was, docs.length - 1)))?.focus({ preventScroll: true });
  }, [docs]); // eslint-disable-line react-hooks/exhaustive-deps
}
