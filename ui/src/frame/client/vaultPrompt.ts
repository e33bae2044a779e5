import { create } from "zustand";
import { isAppError } from "../errors/isAppError";
import { vaultApi } from "./vaultApi";
import type { VaultInfo, VaultStatus } from "./types";

export type VaultPromptMode = "create" | "unlock" | "authorize" | "change" | "backup" | "restore";

interface VaultPromptState {
  status: VaultStatus | null;
  request: { mode: VaultPromptMode; resolve: (ok: boolean) => void } | null;
  setInfo: (info: VaultInfo) => void;
  refresh: () => Promise<void>;
  ask: (mode: VaultPromptMode) => Promise<boolean>;
  finish: (result: boolean) => void;
}

// Numbers every status answer in the order it was asked for, so that a slow refresh cannot
// overwrite what a later vault command or refresh reported.
let statusTurn = 0;

/** The one vault prompt of the page, watched by the vault dialog. */
export const useVaultPrompt = create<VaultPromptState>()((set, get) => ({
  status: null,
  request: null,
  setInfo: (info) => {
    statusTurn++;
    set({ status: info.status });
  },
  refresh: async () => {
    const turn = ++statusTurn;
    try {
      const info = await vaultApi.status();
      if (turn === statusTurn) set({ status: info.status });
    } catch {
      /* keep the last known status */
    }
  },
  ask: (mode) => {
    get().request?.resolve(false);
    return new Promise<boolean>((resolve) => set({ request: { mode, resolve } }));
  },
  finish: (result) => {
    const req = get().request;
    set({ request: null });
    req?.resolve(result);
  },
}));

export function isVaultError(e: unknown): boolean {
  return isAppError(e) && (e.code === "vault.locked" || e.code === "vault.missing");
}

/** Runs a call; when it fails for a locked or missing vault, prompts once and repeats it once. */
export async function withVault<R>(call: () => Promise<R>): Promise<R> {
  try {
    return await call();
  } catch (first) {
    if (!isVaultError(first)) throw first;
    const mode = isAppError(first) && first.code === "vault.missing" ? "create" : "unlock";
    const ok = await useVaultPrompt.getState().ask(mode);
    if (!ok) throw first;
    return call();
  }
}
