import { invoke } from "../bridge";

export const clusterClient = {
  overview: <R = unknown>(connId: string, includeDatabases?: boolean) =>
    invoke<R>("cluster_overview", { connId, includeDatabases: includeDatabases ?? true }),
  replStatus: <R = unknown>(connId: string) => invoke<R>("cluster_repl_status", { connId }),
};
