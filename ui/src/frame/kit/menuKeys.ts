import type { KeyboardEvent } from "react";

/** Moves the focus between the enabled items of a menu with the arrow keys, Home and End. */
export function moveMenuFocus(menu: HTMLElement, e: KeyboardEvent): void {
  const items = [...menu.querySelectorAll<HTMLElement>('[role^="menuitem"]')].filter(
    (el) => !(el as HTMLButtonElement).disabled,
  );
  if (items.length === 0) return;
  const at = items.indexOf(document.activeElement as HTMLElement);
  let next: number;
  switch (e.key) {
    case "ArrowDown":
      next = at < 0 ? 0 : (at + 1) % items.length;
      break;
    case "ArrowUp":
      next = at < 0 ? items.length - 1 : (at - 1 + items.length) % items.length;
      break;
    case "Home":
      next = 0;
      break;
    case "End":
      next = items.length - 1;
      break;
    default:
      return;
  }
  e.preventDefault();
  // Moved by the keyboard: the item shows its focus style where the browser lets us ask for it.
  items[next].focus({ focusVisible: true } as FocusOptions);
}
