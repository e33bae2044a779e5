import { invoke } from "../bridge";
import type { VaultInfo } from "./types";

export const vaultApi = {
  status: () => invoke<VaultInfo>("vault_status"),
  create: (password: string, remember: boolean) => invoke<VaultInfo>("vault_create", { password, remember }),
  unlock: (password: string, remember: boolean) => invoke<VaultInfo>("vault_unlock", { password, remember }),
  lock: () => invoke<VaultInfo>("vault_lock"),
  authorize: (password: string) => invoke<VaultInfo>("vault_authorize", { password }),
  changePassword: (current: string, next: string) =>
    invoke<VaultInfo>("vault_change_password", { current, new: next }),
  revealConnection: (id: string) => invoke<string | null>("vault_reveal_connection", { id }),
  backup: (password: string, path: string) => invoke<number>("vault_backup", { password, path }),
  restore: <R = unknown>(password: string, path: string, remember: boolean) =>
    invoke<R>("vault_restore", { password, path, remember }),
};
