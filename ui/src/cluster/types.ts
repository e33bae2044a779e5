import type { AppError } from "../frame/errors";

export interface ServerFacts {
  topology: string;
  host: string | null;
  setName: string | null;
  isWritablePrimary: boolean;
  isSecondary: boolean;
  version: string | null;
  gitVersion: string | null;
  modules: string[];
  process: string | null;
  uptimeSecs: number | null;
  storageEngine: string | null;
  connectionsCurrent: number | null;
  connectionsAvailable: number | null;
  connectionsActive: number | null;
  residentMb: number | null;
  os: string | null;
  cpuCores: number | null;
  memSizeMb: number | null;
  serverStatusError: AppError | null;
}

export interface DbSize {
  name: string;
  sizeOnDisk: number;
  empty: boolean;
  dataSize: number | null;
  storageSize: number | null;
  indexSize: number | null;
  collections: number | null;
  objects: number | null;
  error: AppError | null;
}

export interface ClusterOverview {
  server: ServerFacts;
  databases: DbSize[];
  totals: Record<"sizeOnDisk" | "dataSize" | "storageSize" | "indexSize" | "collections" | "objects", number> | null;
  fsUsedSize: number | null;
  fsTotalSize: number | null;
  databasesPartial: boolean;
  databasesError?: AppError | null;
  fetchedAtMs: number;
}

export interface ReplMember {
  name: string;
  health: number | null;
  stateStr: string;
  isSelf: boolean;
  uptimeSecs: number | null;
  optimeTs: string | null;
  optimeTerm: number | null;
  optimeDateMs: number | null;
  lagSecs: number | null;
  lastHeartbeatMs: number | null;
  pingMs: number | null;
  syncSourceHost: string | null;
  configVersion: number | null;
  configTerm: number | null;
  electionDateMs: number | null;
  infoMessage: string | null;
  lastHeartbeatMessage: string | null;
  priority: number | null;
  votes: number | null;
  hidden: boolean;
  secondaryDelaySecs: number | null;
}

export interface ShardInfo {
  id: string;
  host: string;
  state: number | null;
  draining: boolean;
}

export interface ReplStatus {
  kind: "replicaSet" | "mongos" | "standalone" | "uninitialized" | string;
  setName: string | null;
  dateMs: number | null;
  term: number | null;
  majorityVoteCount: number | null;
  writeMajorityCount: number | null;
  lastElectionDateMs: number | null;
  lastElectionReason: string | null;
  primary: string | null;
  lagReference: string | null;
  maxLagSecs: number | null;
  members: ReplMember[];
  shards: ShardInfo[] | null;
  balancerMode: string | null;
  partialError: AppError | null;
  message: string | null;
  raw: unknown;
  fetchedAtMs: number;
  elapsedMs: number;
}
