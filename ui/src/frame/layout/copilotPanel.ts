import { useSyncExternalStore } from "react";
import { create } from "zustand";
import { storage } from "../store/storage";

export const COPILOT_MIN_WIDTH = 300;
export const COPILOT_MAX_WIDTH = 900;
export const COPILOT_DEFAULT_WIDTH = 400;
const OPEN_KEY = "qndx.copilot.open";
const WIDTH_KEY = "qndx.copilot.width";

/** At least 300, at most the smaller of 900 and 60 % of the window; the upper bound wins when they cross. */
export function clampCopilotWidth(width: number, windowWidth: number): number {
  const upper = Math.min(COPILOT_MAX_WIDTH, windowWidth * 0.6);
  return Math.round(Math.min(upper, Math.max(COPILOT_MIN_WIDTH, width)));
}

function storedWidth(): number {
  // A stored width is clamped on read so that a corrupt value cannot break the layout.
  const w = storage.get<unknown>(WIDTH_KEY, COPILOT_DEFAULT_WIDTH);
  if (typeof w !== "number" || !Number.isFinite(w)) return COPILOT_DEFAULT_WIDTH;
  return clampCopilotWidth(w, window.innerWidth);
}

interface CopilotPanelState {
  open: boolean;
  width: number;
  pendingPrompt: string | null;
  setOpen: (open: boolean) => void;
  setWidth: (width: number) => void;
  askCopilot: (prompt: string) => void;
  takePrompt: () => string | null;
}

export const useCopilotPanel = create<CopilotPanelState>()((set, get) => ({
  open: storage.get<unknown>(OPEN_KEY, false) === true,
  width: storedWidth(),
  pendingPrompt: null,
  setOpen: (open) => {
    storage.set(OPEN_KEY, open);
    set({ open });
  },
  setWidth: (width) => {
    storage.set(WIDTH_KEY, width);
    set({ width });
  },
  askCopilot: (prompt) => {
    storage.set(OPEN_KEY, true);
    set({ open: true, pendingPrompt: prompt });
  },
  takePrompt: () => {
    const p = get().pendingPrompt;
    if (p !== null) set({ pendingPrompt: null });
    return p;
  },
}));

function subscribeResize(onChange: () => void): () => void {
  window.addEventListener("resize", onChange);
  return () => window.removeEventListener("resize", onChange);
}
const innerWidth = () => window.innerWidth;

/**
 * The width the panel takes: the stored width held within its bounds for the window as it is
 * now. The stored width stays the user's choice, so the panel grows back with the window.
 */
export function useCopilotWidth(): number {
  const width = useCopilotPanel((s) => s.width);
  const windowWidth = useSyncExternalStore(subscribeResize, innerWidth, innerWidth);
  return clampCopilotWidth(width, windowWidth);
}
