import { useEffect, useRef } from "react";
import { pushEscape } from "./escapeStack";

// A panel docked in the page sits below every dialog.
export const PANEL_LAYER = 30;
export const DIALOG_LAYER = 50;
export const MENU_LAYER = 70;

/** Calls the handler on Esc while mounted, when this is the topmost layer. */
export function useEscape(handler: () => void, level: number = DIALOG_LAYER): void {
  const ref = useRef(handler);
  ref.current = handler;
  useEffect(() => pushEscape(() => ref.current(), level), [level]);
}

/** Closes a popover on Esc while it is shown: render it inside the popover. */
export function OnEscape({ onClose, level = MENU_LAYER }: { onClose: () => void; level?: number }): null {
  useEscape(onClose, level);
  return null;
}
