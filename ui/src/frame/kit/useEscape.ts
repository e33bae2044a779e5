import { useEffect, useRef } from "react";
import { pushEscape } from "./escapeStack";

// A popover or panel of the page lies under every dialog.
export const PANEL_LAYER = 30;
export const DIALOG_LAYER = 50;
export const MENU_LAYER = 70;

/** Calls the handler on Esc while mounted, when this is the topmost layer. */
export function useEscape(handler: () => void, level: number = DIALOG_LAYER): void {
  const ref = useRef(handler);
  ref.current = handler;
  useEffect(() => pushEscape(() => ref.current(), level), [level]);
}

/** Closes a popover or panel of the page on Esc while it is shown: render it inside. It lies under any dialog. */
export function OnEscape({ onClose, level = PANEL_LAYER }: { onClose: () => void; level?: number }): null {
  useEscape(onClose, level);
  return null;
}
