// Shapes the frame itself reads; feature screens declare their own result types.

/** How screens name a collection. */
export interface CollectionTarget {
  connId: string;
  db: string;
  coll: string;
}

export interface ServerDescription {
  version?: string;
  topology?: string;
  hosts?: string[];
  setName?: string | null;
}

export interface ConnectResult {
  connId: string;
  name: string;
  server: ServerDescription;
  /** The colour it is shown in: the saved entry's, or the one chosen before connecting. */
  color?: string | null;
}

export type VaultStatus = "missing" | "locked" | "unlocked";

export interface VaultInfo {
  status: VaultStatus;
  [key: string]: unknown;
}

export interface JobProgress {
  jobId: string;
  processed: number;
  total: number | null;
  failed: number;
  [key: string]: unknown;
}

export interface UpdateStatus {
  current: string;
  latest: string;
  available: boolean;
}

export type Unlisten = () => Promise<void>;
