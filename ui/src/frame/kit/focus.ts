// Keyboard focus inside the floating layers of the kit: what Tab can reach in a panel, and the
// trap that keeps Tab inside the topmost open dialog.

const CANDIDATES =
  'a[href], button, input, select, textarea, iframe, [tabindex], [contenteditable]:not([contenteditable="false"])';

function shown(el: HTMLElement, root: HTMLElement): boolean {
  for (let e: HTMLElement | null = el; e && e !== root; e = e.parentElement) {
    if (e.hidden || e.inert) return false;
    const style = getComputedStyle(e);
    if (style.display === "none" || style.visibility === "hidden") return false;
  }
  return true;
}

/** The elements of root that Tab stops at, in document order. */
export function tabStops(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(CANDIDATES)].filter(
    (el) =>
      el.tabIndex >= 0 &&
      !(el as HTMLButtonElement).disabled &&
      !(el instanceof HTMLInputElement && el.type === "hidden") &&
      shown(el, root),
  );
}

const dialogs: HTMLElement[] = [];
let installed = false;

/** Tab or Shift+Tab. With Shift, WebKitGTK gets the key ISO_Left_Tab and names it "Unidentified". */
export function isTabKey(e: { key: string; code?: string }): boolean {
  return e.key === "Tab" || e.code === "Tab";
}

function onKeyDown(e: KeyboardEvent) {
  // An editor that takes Tab itself (it indents) has already claimed the key.
  if (!isTabKey(e) || e.defaultPrevented || e.ctrlKey || e.altKey || e.metaKey) return;
  const panel = dialogs[dialogs.length - 1];
  if (!panel) return;
  const stops = tabStops(panel);
  const active = document.activeElement;
  const first = stops[0];
  const last = stops[stops.length - 1];
  let next: HTMLElement | undefined;
  if (!first) next = panel;
  else if (!(active instanceof HTMLElement) || !panel.contains(active) || active === panel)
    next = e.shiftKey ? last : first;
  else if (!e.shiftKey && active === last) next = first;
  else if (e.shiftKey && active === first) next = last;
  if (next) {
    e.preventDefault();
    // Moved by the keyboard, so the focus ring shows where the browser supports asking for it.
    next.focus({ focusVisible: true } as FocusOptions);
  }
}

/** Keeps Tab and Shift+Tab inside the panel while it is the topmost dialog. */
export function trapTab(panel: HTMLElement): () => void {
  if (!installed) {
    installed = true;
    window.addEventListener("keydown", onKeyDown);
  }
  dialogs.push(panel);
  return () => {
    const i = dialogs.lastIndexOf(panel);
    if (i >= 0) dialogs.splice(i, 1);
  };
}

/** A key press that belongs to an input method's composition (a candidate being chosen). */
export function isComposing(e: { isComposing?: boolean; keyCode?: number; nativeEvent?: { isComposing?: boolean } }): boolean {
  // WebKit reports the key that ends a composition with keyCode 229 and isComposing false.
  return e.isComposing === true || e.nativeEvent?.isComposing === true || e.keyCode === 229;
}
