import { create } from "zustand";
import { updateClient } from "../frame/client/updateClient";
import type { UpdateStatus } from "../frame/client/types";
import { readText, writeText } from "../frame/store/storage";

export const SKIPPED_KEY = "update.skippedVersion";
export const FIRST_CHECK_MS = 5000;
export const CHECK_EVERY_MS = 43_200_000;

interface UpdateState {
  status: UpdateStatus | null;
  checking: boolean;
  /** The failure of the last manual check, as it came; worded where it is shown. */
  error: unknown;
  skipped: string | null;
  check: (manual: boolean) => Promise<void>;
  skip: () => void;
}

export const useUpdateStore = create<UpdateState>()((set, get) => ({
  status: null,
  checking: false,
  error: null,
  skipped: readText(SKIPPED_KEY),
  check: async (manual) => {
    if (get().checking) return;
    set(manual ? { checking: true, error: null } : { checking: true });
    try {
      const status = await updateClient.check();
      set({ status });
    } catch (e) {
      if (manual) set({ error: e ?? "" });
    } finally {
      set({ checking: false });
    }
  },
  skip: () => {
    const latest = get().status?.latest;
    if (!latest) return;
    writeText(SKIPPED_KEY, latest);
    set({ skipped: latest });
  },
}));
