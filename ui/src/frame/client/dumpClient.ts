import { invoke } from "../bridge";

export const dumpClient = {
  dumpStart: <R = unknown>(request: unknown) => invoke<R>("dump_start", { request }),
  restoreInspect: <R = unknown>(path: string) => invoke<R>("restore_inspect", { path }),
  restoreStart: <R = unknown>(request: unknown) => invoke<R>("restore_start", { request }),
};
