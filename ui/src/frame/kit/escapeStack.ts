import { isComposing } from "./focus";

// Esc answers only the topmost open layer: a context menu (level 70) above any
// dialog (level 50), above a popover or panel of the page (level 30); among equals, the one opened last. An Esc that cancels an
// input method's candidates is the input method's.

type Entry = { onEscape: () => void; level: number };
const stack: Entry[] = [];
let installed = false;

function onKeyDown(e: KeyboardEvent) {
  if (e.key !== "Escape" || stack.length === 0 || isComposing(e)) return;
  let top = stack[0];
  for (const entry of stack) if (entry.level >= top.level) top = entry;
  top.onEscape();
}

export function pushEscape(onEscape: () => void, level: number): () => void {
  if (!installed) {
    installed = true;
    window.addEventListener("keydown", onKeyDown);
  }
  const entry: Entry = { onEscape, level };
  stack.push(entry);
  return () => {
    const i = stack.indexOf(entry);
    if (i >= 0) stack.splice(i, 1);
  };
}
