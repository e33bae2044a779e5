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

/** Stores `content` under the tab and part name while a tab id is given; again when its JSON text changes. */
export function usePublishViewPart(tabId: string | null, part: string, content: unknown): void {
  const text = useMemo(() => JSON.stringify(content ?? null), [content]);
  useEffect(() => {
    if (!tabId) return;
    useViewContext.getState().setPart(tabId, part, JSON.parse(text));
  }, [tabId, part, text]);
}
