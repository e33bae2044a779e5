import { useEffect } from "react";
import { aiClient } from "../frame/client/aiClient";
import { useLanguage } from "../frame/i18n";
import { useAppStore } from "../frame/store";
import { useViewContext } from "./viewContext";
import { buildView } from "./viewModel";

/** Quiet time after the last change before the view goes to the back end. */
export const PUBLISH_DELAY_MS = 250;

const NO_PARTS: Record<string, unknown> = {};

/**
 * Keeps the back end's copy of what the window shows up to date, so the assistant and MCP clients
 * know the screen in focus. One for the whole window; renders nothing.
 */
export function ViewContextPublisher() {
  const tabs = useAppStore((s) => s.tabs);
  const activeTabId = useAppStore((s) => s.activeTabId);
  const connections = useAppStore((s) => s.connections);
  const connectionScreen = useAppStore((s) => s.showConnect || s.connections.length === 0);
  // Only the active tab's parts are sent, so the other tabs' publishing does not restart the timer.
  const activeParts = useViewContext((s) => (activeTabId ? s.parts[activeTabId] : undefined) ?? NO_PARTS);
  const lang = useLanguage();

  useEffect(() => {
    const view = buildView({
      tabs,
      activeTabId,
      connections,
      connectionScreen,
      parts: activeTabId ? { [activeTabId]: activeParts } : {},
      lang,
      now: new Date(),
    });
    const timer = setTimeout(() => {
      // A failed publish keeps the previous view in the back end; the next change sends again.
      try {
        aiClient.setView(view).catch(() => {});
      } catch {
        // The bridge may be unavailable outside the desktop window.
      }
    }, PUBLISH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [tabs, activeTabId, connections, connectionScreen, activeParts, lang]);

  return null;
}
