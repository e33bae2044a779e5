import { create } from "zustand";

/** Bumped when something other than the connection screen changed the saved list (a restore). */
export const useSavedListVersion = create<{ version: number; bump: () => void }>()((set) => ({
  version: 0,
  bump: () => set((s) => ({ version: s.version + 1 })),
}));
