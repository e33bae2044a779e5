// Esc answers only the topmost open dialog or menu: each registers on open,
// and one window listener hands the key to the last one registered.

type Entry = { onEscape: () => void };
const stack: Entry[] = [];
let installed = false;

function onKeyDown(e: KeyboardEvent) {
  if (e.key !== "Escape" || stack.length === 0) return;
  stack[stack.length - 1].onEscape();
}

export function pushEscape(onEscape: () => void): () => void {
  if (!installed) {
    installed = true;
    window.addEventListener("keydown", onKeyDown);
  }
  const entry: Entry = { onEscape };
  stack.push(entry);
  return () => {
    const i = stack.indexOf(entry);
    if (i >= 0) stack.splice(i, 1);
  };
}
