import { useEffect, useMemo } from "react";
import { create } from "zustand";

// What each tab shows, by part name, for the assistant and the MCP endpoint to read.
interface ViewContextState {
  parts: Record<string, Record<string, unknown>>;
  setPart: (tabId: string, part: string, content: unknown) => void;
  dropPart: (tabId: string, part: string) => void;
}

export const useViewContext = create<ViewContextState>()((set) => ({
  parts: {},
  setPart: (tabId, part, content) =>
    set((s) => ({ parts: { ...s.parts, [tabId]: { ...s.parts[tabId], [part]: content } } })),
  dropPart: (tabId, part) =>
    set((s) => {
      if (!s.parts[tabId]) return s;
      const rest = { ...s.parts[tabId] };
      delete rest[part];
      return { parts: { ...s.parts, [tabId]: rest } };
    }),
}));

/**
 * A screen's hook: stores `content` as the tab's part while a tab id is given, again whenever its JSON
 * text changes, and removes the part when the screen goes away (or moves to another tab or part).
 */
export function usePublishViewPart(tabId: string | null | undefined, part: string, content: unknown): void {
  const text = useMemo(() => JSON.stringify(content ?? null), [content]);
  useEffect(() => {
    if (!tabId) return;
    useViewContext.getState().setPart(tabId, part, JSON.parse(text));
  }, [tabId, part, text]);
  useEffect(() => {
    if (!tabId) return;
    return () => useViewContext.getState().dropPart(tabId, part);
  }, [tabId, part]);
}
