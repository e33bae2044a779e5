import { useEffect } from "react";

// The window hosts one page for the whole session: reloading it or walking its history would
// throw away every open tab, editor and connection view. Editors and the terminal still see
// these keys (Ctrl+R reaches the shell's history search); only the web view's own action is off.
export function isReloadOrHistoryKey(e: KeyboardEvent): boolean {
  const key = e.key;
  if (key === "F5" || key === "BrowserRefresh" || key === "BrowserBack" || key === "BrowserForward") return true;
  if ((e.ctrlKey || e.metaKey) && !e.altKey && key.toLowerCase() === "r") return true;
  return e.altKey && !e.ctrlKey && !e.metaKey && (key === "ArrowLeft" || key === "ArrowRight");
}

/** Suppresses the default action of reload and history keys anywhere in the page. */
export function usePageKeys(): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (isReloadOrHistoryKey(e)) e.preventDefault();
    };
    // Capture: a component that stops the event must not let the web view act on it.
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);
}
