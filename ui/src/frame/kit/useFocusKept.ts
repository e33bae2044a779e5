import { useEffect, useRef, type RefObject } from "react";

/**
 * A focused item of a list that goes away (a drop, a removal, a reload) hands the focus to the item
 * now at its place, or to the new last one, instead of leaving it on the page's body. `item` selects
 * the list's items; `target`, when given, the element of an item that takes the focus. The list's
 * element may come and go with the screen's state: the watch follows it.
 */
export function useFocusKept(list: RefObject<HTMLElement | null>, item: string, target?: string): void {
  const watched = useRef<{ el: HTMLElement; stop: () => void } | null>(null);
  useEffect(() => {
    const el = list.current;
    if (watched.current?.el === el) return;
    watched.current?.stop();
    watched.current = el ? { el, stop: keepFocus(el, item, target) } : null;
  });
  useEffect(
    () => () => {
      watched.current?.stop();
      watched.current = null;
    },
    [],
  );
}

function keepFocus(el: HTMLElement, item: string, target?: string): () => void {
  const items = () => [...el.querySelectorAll<HTMLElement>(item)];
  // The focused item's place while the focus is in the list. A removed element sends no focusout.
  let at: number | null = null;
  const onIn = (e: FocusEvent) => {
    const row = (e.target as Element).closest<HTMLElement>(item);
    at = row && el.contains(row) ? items().indexOf(row) : null;
  };
  const onOut = (e: FocusEvent) => {
    if (!(e.relatedTarget instanceof Node && el.contains(e.relatedTarget))) at = null;
  };
  const watch = new MutationObserver(() => {
    const active = document.activeElement;
    if (at === null || (active && active !== document.body)) return;
    const all = items();
    if (all.length === 0) return;
    const row = all[Math.min(at, all.length - 1)];
    (target ? row.querySelector<HTMLElement>(target) : row)?.focus({ focusVisible: true } as FocusOptions);
  });
  el.addEventListener("focusin", onIn);
  el.addEventListener("focusout", onOut);
  watch.observe(el, { childList: true, subtree: true });
  return () => {
    el.removeEventListener("focusin", onIn);
    el.removeEventListener("focusout", onOut);
    watch.disconnect();
  };
}
