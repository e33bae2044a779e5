import { useEffect } from "react";
import { isComposing } from "../kit/focus";
import { useCopilotPanel } from "./copilotPanel";

/** Ctrl+I or Meta+I (Shift allowed) toggles the copilot panel, wherever the focus is. */
export function useCopilotShortcut(): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.key.toLowerCase() !== "i" || isComposing(e)) return;
      e.preventDefault();
      // The code editor binds Ctrl+I to its suggestions and stops the event: take it first.
      e.stopPropagation();
      const s = useCopilotPanel.getState();
      s.setOpen(!s.open);
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);
}
