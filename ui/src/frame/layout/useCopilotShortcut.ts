import { useEffect } from "react";
import { useCopilotPanel } from "./copilotPanel";

/** Ctrl+I or Meta+I (Shift allowed) toggles the copilot panel. */
export function useCopilotShortcut(): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "i") {
        e.preventDefault();
        const s = useCopilotPanel.getState();
        s.setOpen(!s.open);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
}
